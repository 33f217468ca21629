// The D3DX 8 utility library subset this program uses: matrix and vector
// maths, textures from image files (libpng, libjpeg), the shader assembler,
// and text drawn through the device with the system's fonts. It compiles over
// our windows.h and d3d8.h and over the Windows SDK's, and speaks to the
// device through the public interface only.
#pragma once

#include <d3d8.h>

// Gives application code value types for vectors and matrices, free functions that compute on them
// through pointers, and calls that turn files or memory into textures, shader code and fonts. The
// vector and matrix types are plain floats in a fixed order, so they can be handed over as float
// arrays. Creation calls report through an HRESULT and return their objects through a trailing
// pointer argument; those objects are reference counted and end with Release.
#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_PI ((FLOAT)3.141592654f)

// The values 1 to 5 are alternatives, not bits: LINEAR is 3, which is also NONE | POINT, so
// compare the low part for equality. The mirror and dither flags are separate bits from 16 up and
// may be added, as in TRIANGLE | DITHER = 0x00080004.
#define D3DX_FILTER_NONE (1 << 0)
#define D3DX_FILTER_POINT (2 << 0)
#define D3DX_FILTER_LINEAR (3 << 0)
#define D3DX_FILTER_TRIANGLE (4 << 0)
#define D3DX_FILTER_BOX (5 << 0)
#define D3DX_FILTER_MIRROR_U (1 << 16)
#define D3DX_FILTER_MIRROR_V (2 << 16)
#define D3DX_FILTER_DITHER (8 << 16)

#define D3DXASM_DEBUG (1 << 0)
#define D3DXASM_SKIPVALIDATION (1 << 1)

#ifndef _FACDD
// Guarded because the included Direct3D header may already define the facility and the macro built
// on it.
#define _FACDD 0x876
#endif
#ifndef MAKE_DDHRESULT
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#endif
// The severity bit makes these codes negative, so FAILED catches them: 2900 is 0xB54, which gives
// 0x88760B54.
#define D3DXERR_CANNOTMODIFYINDEXBUFFER MAKE_DDHRESULT(2900)
#define D3DXERR_INVALIDMESH MAKE_DDHRESULT(2901)
#define D3DXERR_CANNOTATTRSORT MAKE_DDHRESULT(2902)
#define D3DXERR_SKINNINGNOTSUPPORTED MAKE_DDHRESULT(2903)
#define D3DXERR_TOOMANYINFLUENCES MAKE_DDHRESULT(2904)
#define D3DXERR_INVALIDDATA MAKE_DDHRESULT(2905)

// ---- Maths -------------------------------------------------------------------

struct D3DXVECTOR2 {
  FLOAT x, y;
  // Defaulted, so a plain local variable holds indeterminate values, while empty braces give
  // zeros. The other vector types and the matrix behave the same way.
  D3DXVECTOR2() = default;
  D3DXVECTOR2(FLOAT fx, FLOAT fy) : x(fx), y(fy) {}
};

struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  // The fields belong to the base D3DVECTOR, so they cannot be named in an initialiser list and
  // are assigned in the body.
  D3DXVECTOR3(FLOAT fx, FLOAT fy, FLOAT fz) {
    x = fx;
    y = fy;
    z = fz;
  }
  D3DXVECTOR3 operator+(const D3DXVECTOR3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  D3DXVECTOR3 operator-(const D3DXVECTOR3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  D3DXVECTOR3 operator*(FLOAT f) const { return {x * f, y * f, z * f}; }
  D3DXVECTOR3 operator-() const { return {-x, -y, -z}; }
  // Exact comparison without a tolerance: 0 equals -0, a vector holding a NaN differs even from
  // itself, and results reached by different arithmetic may differ in the last bit.
  bool operator==(const D3DXVECTOR3& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct D3DXVECTOR4 {
  FLOAT x, y, z, w;
  D3DXVECTOR4() = default;
  D3DXVECTOR4(FLOAT fx, FLOAT fy, FLOAT fz, FLOAT fw) : x(fx), y(fy), z(fz), w(fw) {}
  // Lets the vector be passed where four floats are expected. It relies on x, y, z, w staying
  // adjacent and in this order, and the pointer is good only as long as the vector lives.
  operator FLOAT*() { return &x; }
  operator const FLOAT*() const { return &x; }
};

// Row-major 4x4 matrix; a point is a row vector multiplied on the left.
struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  // Not explicit on purpose of use: a plain D3DMATRIX converts by itself wherever a const
  // D3DXMATRIX reference is taken.
  D3DXMATRIX(const D3DMATRIX& mat) : D3DMATRIX(mat) {}
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23,
             FLOAT f24, FLOAT f31, FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42,
             FLOAT f43, FLOAT f44) {
    _11 = f11, _12 = f12, _13 = f13, _14 = f14;
    _21 = f21, _22 = f22, _23 = f23, _24 = f24;
    _31 = f31, _32 = f32, _33 = f33, _34 = f34;
    _41 = f41, _42 = f42, _43 = f43, _44 = f44;
  }
  // Indices count from 0 while the field names count from 1, so (3, 0) is _41, the x translation
  // under the row-vector rule. Both indices must be below 4; nothing here checks them.
  FLOAT& operator()(UINT row, UINT col) { return m[row][col]; }
  FLOAT operator()(UINT row, UINT col) const { return m[row][col]; }
  operator FLOAT*() { return &_11; }
  operator const FLOAT*() const { return &_11; }
};

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* pOut);
// Order matters: the result is M1 times M2, so with row vectors M1 acts on the point first. World,
// view and projection are therefore multiplied in that order.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1,
                                      const D3DXMATRIX* pM2);
D3DXMATRIX* WINAPI D3DXMatrixTranspose(D3DXMATRIX* pOut, const D3DXMATRIX* pM);
D3DXMATRIX* WINAPI D3DXMatrixRotationZ(D3DXMATRIX* pOut, FLOAT Angle);
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* pOut, FLOAT x, FLOAT y, FLOAT z);
D3DXMATRIX* WINAPI D3DXMatrixScaling(D3DXMATRIX* pOut, FLOAT sx, FLOAT sy, FLOAT sz);
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye,
                                      const D3DXVECTOR3* pAt, const D3DXVECTOR3* pUp);
// fovy is the full vertical angle in radians. After the divide by w, depth runs from 0 at zn to 1
// at zf, so zn must not be 0 and must differ from zf.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, FLOAT fovy, FLOAT Aspect,
                                              FLOAT zn, FLOAT zf);
// Treats the input as a point with w = 1, so translation applies, and leaves the divide by w to
// the caller.
D3DXVECTOR4* WINAPI D3DXVec3Transform(D3DXVECTOR4* pOut, const D3DXVECTOR3* pV,
                                      const D3DXMATRIX* pM);
D3DXVECTOR3* WINAPI D3DXVec3Normalize(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV);
D3DXVECTOR3* WINAPI D3DXVec3Cross(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                  const D3DXVECTOR3* pV2);
FLOAT WINAPI D3DXVec3Dot(const D3DXVECTOR3* pV1, const D3DXVECTOR3* pV2);
FLOAT WINAPI D3DXVec3Length(const D3DXVECTOR3* pV);
D3DXVECTOR3* WINAPI D3DXVec3Subtract(D3DXVECTOR3* pOut, const D3DXVECTOR3* pV1,
                                     const D3DXVECTOR3* pV2);

// ---- Buffers -------------------------------------------------------------------

struct ID3DXBuffer : public IUnknown {
  // The bytes belong to the buffer object, so the pointer must not be used after the last Release.
  virtual LPVOID STDMETHODCALLTYPE GetBufferPointer() = 0;
  virtual DWORD STDMETHODCALLTYPE GetBufferSize() = 0;
};
typedef ID3DXBuffer* LPD3DXBUFFER;

HRESULT WINAPI D3DXCreateBuffer(DWORD NumBytes, LPD3DXBUFFER* ppBuffer);

// ---- Textures --------------------------------------------------------------------

enum D3DXIMAGE_FILEFORMAT : DWORD {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4
};

struct D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE8 pDevice, LPCSTR pSrcFile,
                                          LPDIRECT3DTEXTURE8* ppTexture);
// The extended form adds control over size, format, pool and filtering. D3DX_DEFAULT asks for a
// default size or filter, and a ColorKey of 0 turns colour keying off.
HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE8 pDevice, LPCSTR pSrcFile,
                                            UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                            D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                            DWORD MipFilter, D3DCOLOR ColorKey,
                                            D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
                                            LPDIRECT3DTEXTURE8* ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE8 pDevice, LPCVOID pSrcData,
                                                 UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE8* ppTexture);
HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(
    LPDIRECT3DDEVICE8 pDevice, LPCVOID pSrcData, UINT SrcDataSize, UINT Width, UINT Height,
    UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
    D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY* pPalette,
    LPDIRECT3DTEXTURE8* ppTexture);
// The plain names map to the char versions. The in-memory loaders take no path, so they need no
// such pair.
#define D3DXCreateTextureFromFile D3DXCreateTextureFromFileA
#define D3DXCreateTextureFromFileEx D3DXCreateTextureFromFileExA

// ---- Shader assembly ----------------------------------------------------------

HRESULT WINAPI D3DXAssembleShader(LPCVOID pSrcData, UINT SrcDataLen, DWORD Flags,
                                  LPD3DXBUFFER* ppConstants, LPD3DXBUFFER* ppCompiledShader,
                                  LPD3DXBUFFER* ppCompilationErrors);
// Constants, code and error text come back in separate buffers, and the caller releases those it
// receives.
HRESULT WINAPI D3DXAssembleShaderFromFileA(LPCSTR pSrcFile, DWORD Flags,
                                           LPD3DXBUFFER* ppConstants,
                                           LPD3DXBUFFER* ppCompiledShader,
                                           LPD3DXBUFFER* ppCompilationErrors);
#define D3DXAssembleShaderFromFile D3DXAssembleShaderFromFileA

// ---- Fonts ---------------------------------------------------------------------

struct ID3DXFont : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPDIRECT3DDEVICE8* ppDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLogFont(LOGFONTA* pLogFont) = 0;
  virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
  // A Count of -1 means the string ends at its null. With DT_CALCRECT in Format the call measures
  // into pRect instead of drawing.
  virtual INT STDMETHODCALLTYPE DrawTextA(LPCSTR pString, INT Count, LPRECT pRect,
                                          DWORD Format, D3DCOLOR Color) = 0;
  virtual HRESULT STDMETHODCALLTYPE End() = 0;
};
typedef ID3DXFont* LPD3DXFONT;

HRESULT WINAPI D3DXCreateFontIndirect(LPDIRECT3DDEVICE8 pDevice, const LOGFONTA* pLogFont,
                                      LPD3DXFONT* ppFont);
