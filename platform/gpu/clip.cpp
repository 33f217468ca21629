// Homogeneous clipping against 0 <= z <= w (so w > 0) and a wide guard band
// in x and y, then the viewport transform. What lies in the guard band but
// off the viewport is left to the scissor.
#include <cmath>
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

constexpr int kPlanes = 7;
constexpr int kMaxPolygon = 3 + kPlanes + 2;

struct ClipVertex {
  float p[4];
  float v[VaryingLayout::kMax];
};

float Distance(int plane, const float* p, float guard) {
  switch (plane) {
    case 0: return p[2];                   // near: z >= 0
    case 1: return p[3] - p[2];            // far: z <= w
    case 2: return p[3] - 1e-6f;           // w > 0, for projections that leave z alone
    case 3: return guard * p[3] + p[0];    // x >= -guard w
    case 4: return guard * p[3] - p[0];    // x <= guard w
    case 5: return guard * p[3] + p[1];    // y >= -guard w
    default: return guard * p[3] - p[1];   // y <= guard w
  }
}

void Lerp(const ClipVertex& a, const ClipVertex& b, float t, int n, ClipVertex* out) {
  for (int c = 0; c < 4; ++c) out->p[c] = a.p[c] + t * (b.p[c] - a.p[c]);
  for (int k = 0; k < n; ++k) out->v[k] = a.v[k] + t * (b.v[k] - a.v[k]);
}

void Load(const VertexOutput& o, const VaryingLayout& layout, ClipVertex* out) {
  std::memcpy(out->p, o.position, sizeof(out->p));
  const float* f = reinterpret_cast<const float*>(&o);
  for (int k = 0; k < layout.count; ++k) {
    float x = f[layout.source[k]];
    if (layout.isColor[k]) x = Clamp01(x);
    if (!(x == x)) x = 0.0f;
    out->v[k] = x;
  }
}

void ToScreen(const ClipVertex& c, const ScreenTransform& vp, int n, ScreenVertex* out) {
  float invW = 1.0f / c.p[3];
  out->x = vp.x + (c.p[0] * invW + 1.0f) * 0.5f * vp.width;
  out->y = vp.y + (1.0f - c.p[1] * invW) * 0.5f * vp.height;
  out->z = vp.minZ + c.p[2] * invW * (vp.maxZ - vp.minZ);
  out->invW = invW;
  std::memcpy(out->v, c.v, sizeof(float) * n);
}

// One clipping pass: the polygon's part where distance >= 0, into out;
// returns its vertex count.
template <class DistanceFn>
int ClipPass(const ClipVertex* poly, int count, DistanceFn distance, int n, ClipVertex* out) {
  int m = 0;
  for (int i = 0; i < count; ++i) {
    const ClipVertex& a = poly[i];
    const ClipVertex& b = poly[(i + 1) % count];
    float da = distance(a), db = distance(b);
    if (da >= 0.0f) out[m++] = a;
    if ((da >= 0.0f) != (db >= 0.0f)) {
      // Always interpolate from the inside vertex, so an edge shared by two
      // triangles is cut at the same point whichever way they walk it.
      if (da >= 0.0f)
        Lerp(a, b, da / (da - db), n, &out[m++]);
      else
        Lerp(b, a, db / (db - da), n, &out[m++]);
    }
  }
  return m;
}

bool Finite(const float* p) {
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
         std::isfinite(p[3]);
}

}  // namespace

void ClipTriangle(const VertexOutput* tri[3], const ScreenTransform& vp,
                  const VaryingLayout& layout, std::vector<ScreenVertex>* out) {
  const int n = layout.count;
  for (int i = 0; i < 3; ++i)
    if (!Finite(tri[i]->position)) return;
  unsigned outside[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int pl = 0; pl < kPlanes; ++pl)
      if (Distance(pl, tri[i]->position, vp.guard) < 0.0f) outside[i] |= 1u << pl;
  if (outside[0] & outside[1] & outside[2]) return;  // wholly outside one plane

  ClipVertex bufA[kMaxPolygon], bufB[kMaxPolygon];
  ClipVertex* poly = bufA;
  ClipVertex* next = bufB;
  int count = 3;
  for (int i = 0; i < 3; ++i) Load(*tri[i], layout, &poly[i]);

  unsigned crossing = outside[0] | outside[1] | outside[2];
  for (int pl = 0; pl < kPlanes && count >= 3; ++pl) {
    if (!(crossing & (1u << pl))) continue;
    count = ClipPass(
        poly, count, [&](const ClipVertex& c) { return Distance(pl, c.p, vp.guard); }, n, next);
    ClipVertex* t = poly;
    poly = next;
    next = t;
  }
  if (count < 3) return;
  ScreenVertex s[kMaxPolygon];
  for (int i = 0; i < count; ++i) ToScreen(poly[i], vp, n, &s[i]);
  for (int i = 1; i + 1 < count; ++i) {
    out->push_back(s[0]);
    out->push_back(s[i]);
    out->push_back(s[i + 1]);
  }
}

void PassTransformedTriangle(const VertexOutput* tri[3], const VaryingLayout& layout,
                             std::vector<ScreenVertex>* out) {
  const int n = layout.count;
  ClipVertex poly[kMaxPolygon], next[kMaxPolygon];
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    const float* p = tri[i]->position;
    if (!Finite(p)) return;
    Load(*tri[i], layout, &poly[i]);
    // A reciprocal w of 0 or less has no perspective to correct for.
    if (!(poly[i].p[3] > 0.0f)) poly[i].p[3] = 1.0f;
    inside = inside && std::fabs(p[0]) <= kGuardBandPixels && std::fabs(p[1]) <= kGuardBandPixels;
  }
  int count = 3;
  if (!inside) {
    // Cut to the guard band in screen space. Attributes over w and 1/w are
    // what is linear on screen, so those are what get blended.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < n; ++k) poly[i].v[k] *= poly[i].p[3];
    for (int plane = 0; plane < 4 && count >= 3; ++plane) {
      auto distance = [plane](const ClipVertex& c) {
        float g = kGuardBandPixels;
        switch (plane) {
          case 0: return g + c.p[0];
          case 1: return g - c.p[0];
          case 2: return g + c.p[1];
          default: return g - c.p[1];
        }
      };
      count = ClipPass(poly, count, distance, n, next);
      std::memcpy(poly, next, sizeof(ClipVertex) * count);
    }
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < n; ++k) poly[i].v[k] /= poly[i].p[3];
  }
  if (count < 3) return;
  ScreenVertex s[kMaxPolygon];
  for (int i = 0; i < count; ++i) {
    s[i].x = poly[i].p[0];
    s[i].y = poly[i].p[1];
    s[i].z = poly[i].p[2];
    s[i].invW = poly[i].p[3];
    std::memcpy(s[i].v, poly[i].v, sizeof(float) * n);
  }
  for (int i = 1; i + 1 < count; ++i) {
    out->push_back(s[0]);
    out->push_back(s[i]);
    out->push_back(s[i + 1]);
  }
}

}  // namespace gpu
