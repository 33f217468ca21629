// The one vertex record of both vertex buffers, and how it reaches the grass
// vertex shader.
#pragma once

#include <d3d8.h>

// A position and one set of texture coordinates: 20 bytes.
struct GrassVertex {
  FLOAT x, y, z;
  FLOAT u, v;
};

#define D3DFVF_GRASSVERTEX (D3DFVF_XYZ | D3DFVF_TEX1)

// Stream 0: the position into v0, the texture coordinates into v7.
extern const DWORD GrassVertexDecl[4];
