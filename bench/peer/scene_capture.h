// What the demo's frame is made of, read back through the public Direct3D 8
// interface from a running demo: both vertex buffers, the vertex shader's
// constants and the two images, so another renderer can draw the same frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CapturedVertex {
  float x, y, z, u, v;
};

struct CapturedImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes a texel
};

struct CapturedScene {
  std::vector<CapturedVertex> grass;   // triangle list
  std::vector<CapturedVertex> ground;  // triangle fan
  float constants[20][4] = {};
  CapturedImage grassImage, groundImage;
};

// Reads the scene of the demo running on g_pDevice (after at least one
// frame). False, with a reason in *why, when something cannot be read.
bool CaptureScene(CapturedScene* out, std::string* why);
