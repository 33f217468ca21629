; Grass blade sway: four waves travel across the field; each blade bends
; more towards its tip. Inputs v0 = position, v7 = texture coordinates
; (v7.y is 1 at the root, 0.01 at the tip).
vs.1.1                      ; vertex shader, version 1.1

; Phase of each of the four waves (one per lane) at this vertex and time
mov r1, c1.x                ; the clock in all four lanes
mul r0, r1, c16             ; clock times each wave's speed
mul r0, r0, c0.w            ; run the waves twice as fast
mad r0, c14, v0.x, r0       ; plus the wave numbers along x times x
mad r0, c15, v0.y, r0       ; plus the wave numbers along y times y
add r0, r0, c13             ; plus each wave's phase offset

; Range reduction into [-pi, pi): frac(p / 2pi + 1/2) * 2pi - pi
rcp r1.x, c17.w             ; 1 / 2pi
mad r0, r0, r1.x, c0.y      ; phase in turns, shifted half a turn
frc r2.xy, r0               ; fraction of waves 1 and 2
frc r3.xy, r0.zwzw          ; fraction of waves 3 and 4
mov r2.zw, r3.xyxy          ; gather all four fractions
mad r2, r2, c17.w, -c17.z   ; back to radians in [-pi, pi)

; Fold into [-pi/2, pi/2] with sin(x) = sin(pi - x) = sin(-pi - x)
add r3, c17.z, -r2          ; pi - x
min r2, r2, r3              ; fold the top quarter down
add r3, -c17.z, -r2         ; -pi - x
max r2, r2, r3              ; fold the bottom quarter up

; Sine as x + x^3 (a + x^2 (b + x^2 (c + d x^2))) with c8 = (a, b, c, d)
mul r3, r2, r2              ; x^2
mad r4, r3, c8.w, c8.z      ; c + d x^2
mad r4, r4, r3, c8.y        ; b + x^2 (...)
mad r4, r4, r3, c8.x        ; a + x^2 (...)
mul r4, r4, r3              ; x^2 (...)
mad r4, r4, r2, r2          ; sine of each wave

; Sway: amplitude-weighted sum of the waves, along x and along y
dp4 r5.x, r4, c18           ; wind along x
dp4 r5.y, r4, c19           ; wind along y
mul r5.x, r5.x, c11.x       ; scale of the x sway
mul r5.y, r5.y, c12.x       ; scale of the y sway

; Bend: nothing at the root, most at the tip
add r6.x, c0.z, -v7.y       ; h = 1 - v: 0 at the root, 0.99 at the tip
mul r6.y, r6.x, r6.x        ; h^2, a curved blade
mul r6.y, r6.y, c10.x       ; overall sway gain
mul r5.xy, r5.xy, r6.y      ; displacement in x and y
mov r5.zw, c0.x             ; no displacement in z or w yet
dp3 r7.x, r5, r5            ; squared lean
mul r5.z, r7.x, c14.w       ; lower the leaning tip (+z is down) to keep its length

; Transform the displaced point to clip space
add r8.xyz, v0, r5          ; displaced position
mov r8.w, c0.z              ; w = 1
dp4 oPos.x, r8, c4          ; clip x
dp4 oPos.y, r8, c5          ; clip y
dp4 oPos.z, r8, c6          ; clip z
dp4 oPos.w, r8, c7          ; clip w

; Shade darker at the root, pass the texture coordinates
mul r9.xyz, r6.x, c11.y     ; 0.4 h
add oD0.xyz, r9, c16.y      ; 0.6 at the root up to 1 at the tip
mov oD0.w, c0.z             ; opaque
mov oT0.xy, v7              ; texture coordinates for stage 0
