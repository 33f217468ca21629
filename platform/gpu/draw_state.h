// Everything a draw reads, in the GPU's own terms: where the vertices come
// from, the viewport, rasterization, the texture samplers and stages or the
// pixel program, and the output merge with its targets. Whoever drives the
// GPU fills these records; the GPU reads them and nothing else.
#pragma once

#include <cstdint>

#include "../shader/limits.h"

namespace shader {
struct VertexProgram;
struct PixelProgram;
}  // namespace shader

namespace gpu {

class AlphaTables;

enum class Primitive : uint8_t { kTriangleList, kTriangleStrip, kTriangleFan };

// value <func> reference
enum class Compare : uint8_t {
  kNever, kLess, kEqual, kLessEqual, kGreater, kNotEqual, kGreaterEqual, kAlways
};

// Which screen-space winding is dropped.
enum class Cull : uint8_t { kNone, kClockwise, kCounterClockwise };

enum class BlendFactor : uint8_t {
  kZero, kOne, kSrcColor, kInvSrcColor, kSrcAlpha, kInvSrcAlpha,
  kDestAlpha, kInvDestAlpha, kDestColor, kInvDestColor, kSrcAlphaSat
};

enum class BlendOp : uint8_t { kAdd, kSubtract, kRevSubtract, kMin, kMax };

enum class ColorFormat : uint8_t { kX8R8G8B8, kA8R8G8B8, kR5G6B5 };

enum class Address : uint8_t { kWrap, kMirror, kClamp, kBorder, kMirrorOnce };

enum class Filter : uint8_t { kPoint, kLinear };
enum class MipFilter : uint8_t { kNone, kPoint, kLinear };

// The texture stages' operations; kUnsupported passes its first argument.
enum class StageOp : uint8_t {
  kDisable, kSelectArg1, kSelectArg2, kModulate, kModulate2x, kModulate4x, kAdd,
  kAddSigned, kAddSigned2x, kSubtract, kAddSmooth, kBlendDiffuseAlpha, kBlendTextureAlpha,
  kBlendFactorAlpha, kBlendTextureAlphaPm, kBlendCurrentAlpha, kModulateAlphaAddColor,
  kModulateColorAddAlpha, kModulateInvAlphaAddColor, kModulateInvColorAddAlpha, kDotProduct3,
  kMultiplyAdd, kLerp, kUnsupported
};

enum class StageSource : uint8_t { kDiffuse, kCurrent, kTexture, kFactor, kSpecular, kTemp };

struct StageArg {
  StageSource source = StageSource::kCurrent;
  bool complement = false;      // 1 - x
  bool alphaReplicate = false;  // every channel reads alpha
};

// How a declared vertex element is stored.
enum class AttributeFormat : uint8_t {
  kFloat1, kFloat2, kFloat3, kFloat4, kColor, kUByte4, kShort2, kShort4
};

// ---- Resources ----------------------------------------------------------------

struct ColorTarget {
  uint8_t* bits = nullptr;
  int width = 0, height = 0;
  int pitch = 0;  // bytes
  ColorFormat format = ColorFormat::kX8R8G8B8;
};

struct DepthTarget {
  uint16_t* values = nullptr;  // null: no depth buffer
  int width = 0, height = 0;
  int pitch = 0;  // values per row
};

// What the sampler reads: every level as 32-bit A8R8G8B8 texels.
struct TextureLevelView {
  const uint32_t* texels;
  int width;
  int height;
  int pitchTexels;
};

struct TextureView {
  static constexpr int kMaxLevels = 14;
  int levelCount = 0;
  bool hasAlpha = true;  // false: alpha reads as 1 whatever the texels hold
  TextureLevelView levels[kMaxLevels];
  // Which texels pass the alpha test, per level, for rejecting blocks without
  // sampling them; null when the owner keeps none. The owner drops a level's
  // table whenever its texels change.
  AlphaTables* alphaTables = nullptr;
};

struct VertexStream {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // bytes
  uint32_t stride = 0;
};

// ---- The records of a draw ---------------------------------------------------

// Where a fixed-function vertex keeps its parts: the position first (x, y, z,
// or x, y, z, 1/w already on screen), then at these byte offsets, -1 when
// absent.
struct FixedVertexLayout {
  uint32_t size = 0;  // bytes one vertex takes; 0: unusable
  bool pretransformed = false;
  int pointSizeOffset = -1, diffuseOffset = -1, specularOffset = -1;
  int texcoordSets = 0;
  uint16_t texcoordOffset[shader::kTexcoordSets] = {};
  uint8_t texcoordFloats[shader::kTexcoordSets] = {};
};

struct VertexElement {
  uint8_t stream;
  uint8_t reg;  // input register v0..v15
  AttributeFormat format;
  uint16_t offset;  // bytes from the start of the vertex in its stream
};

// The caller has checked that every vertex a draw reads lies inside its
// stream.
struct VertexSource {
  VertexStream streams[shader::kVertexStreams];
  // Programmable: the program, its constants and the declared elements.
  const shader::VertexProgram* program = nullptr;
  const float (*constants)[4] = nullptr;
  VertexElement elements[shader::kVertexInputRegisters];
  int elementCount = 0;
  // Fixed function (no program): stream 0 in this layout, transformed by
  // world x view x projection (rows of row vectors).
  FixedVertexLayout fixed;
  float transform[4][4] = {};
};

struct Viewport {
  uint32_t x = 0, y = 0, width = 0, height = 0;
  float minZ = 0.0f, maxZ = 1.0f;
};

struct RasterState {
  Cull cull = Cull::kCounterClockwise;
};

struct SamplerState {
  const TextureView* view = nullptr;  // null: no texture bound
  Address addressU = Address::kWrap, addressV = Address::kWrap;
  Filter magFilter = Filter::kPoint, minFilter = Filter::kPoint;
  MipFilter mipFilter = MipFilter::kNone;
  uint32_t maxMipLevel = 0;
  float lodBias = 0.0f;
  uint32_t border = 0;  // A8R8G8B8
};

struct TextureStage {
  StageOp colorOp, alphaOp;
  StageArg colorArg[3], alphaArg[3];  // arguments 0, 1 and 2
  bool resultToTemp;                  // else CURRENT
  int texcoordSet;
  bool textured;  // a texture is bound at this stage
};

// The fixed-function stages, used when no pixel program is set.
struct TextureStages {
  int count = 0;  // stages before the first disabled colour operation
  TextureStage stage[shader::kTextureStages];
  float factor[4] = {};  // r, g, b, a
  bool specularAdd = false;
};

struct PixelProgramState {
  const shader::PixelProgram* program = nullptr;  // null: the texture stages
  const float (*constants)[4] = nullptr;
  float bumpEnvMat[shader::kTextureStages][4] = {};  // per stage: 00, 01, 10, 11
  float bumpEnvLScale[shader::kTextureStages] = {};
  float bumpEnvLOffset[shader::kTextureStages] = {};
};

struct MergeState {
  bool alphaTest = false;
  Compare alphaFunc = Compare::kAlways;
  uint32_t alphaRef = 0;  // 0..255
  bool depthTest = false;  // only with a depth target
  bool depthWrite = false;
  Compare depthFunc = Compare::kLessEqual;
  bool blend = false;  // off as well for ONE, ZERO, ADD
  BlendFactor srcBlend = BlendFactor::kOne, destBlend = BlendFactor::kZero;
  BlendOp blendOp = BlendOp::kAdd;
  uint32_t colorWriteMask = 0xF;  // bit 0 red .. bit 3 alpha
  ColorTarget color;
  DepthTarget depth;
};

struct DrawState {
  VertexSource vertices;
  Viewport viewport;
  RasterState raster;
  SamplerState samplers[shader::kTextureStages];
  TextureStages stages;
  PixelProgramState pixel;
  MergeState merge;
};

}  // namespace gpu
