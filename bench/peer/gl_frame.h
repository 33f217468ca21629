// The demo's frame drawn by OpenGL ES 3 on whatever EGL's surfaceless
// platform provides (Mesa's llvmpipe when rendering in software): an
// offscreen framebuffer of the demo's size with RGBA8 colour and 16-bit depth,
// the demo's two shaders in GLSL, its constants, images and states.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene_capture.h"

class GlFrame {
 public:
  GlFrame();
  ~GlFrame();
  GlFrame(const GlFrame&) = delete;
  GlFrame& operator=(const GlFrame&) = delete;

  // A context of its own with the scene uploaded. The rasterizer's thread
  // count is read from the environment here (LP_NUM_THREADS for llvmpipe).
  // False, with a reason in *why, when any step fails.
  bool Open(const CapturedScene& scene, int width, int height, std::string* why);
  void Close();

  // Clear, ground, grass; returns when every pixel is written.
  void Draw();
  // The frame as 0x00RRGGBB, rows top to bottom.
  std::vector<uint32_t> Pixels() const;
  std::string Renderer() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
