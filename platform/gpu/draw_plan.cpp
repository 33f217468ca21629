// What a draw decides once, before its first vertex is set up: the
// attributes the pixel stage reads and which of them hold one value over the
// draw, the vector width, the merge routine, early and hierarchical depth,
// what the alpha table can decide before sampling, and whether the blocks
// take the modulate path. The stages read the plan and decide none of it
// again.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "../common/color.h"
#include "pipeline.h"

namespace gpu {

namespace {

uint16_t FloatOffset(size_t bytes) { return static_cast<uint16_t>(bytes / sizeof(float)); }

void AddVarying(VaryingLayout* l, size_t sourceBytes, size_t targetBytes, bool color) {
  l->source[l->count] = FloatOffset(sourceBytes);
  l->target[l->count] = FloatOffset(targetBytes);
  l->isColor[l->count] = color;
  ++l->count;
}

void AddColor(VaryingLayout* l, size_t sourceBytes, size_t targetBytes) {
  for (int c = 0; c < 4; ++c)
    AddVarying(l, sourceBytes + c * sizeof(float), targetBytes + c * kBlockPixels * 4, true);
}

void AddTexcoord(VaryingLayout* l, int set, int components) {
  for (int c = 0; c < components; ++c)
    AddVarying(
        l, offsetof(VertexOutput, texcoord) + (set * 4 + c) * sizeof(float),
        offsetof(shader::PixelInput, texcoord) + (set * 4 + c) * kBlockPixels * sizeof(float),
        false);
}

void AddDiffuse(VaryingLayout* l) {
  AddColor(l, offsetof(VertexOutput, diffuse), offsetof(shader::PixelInput, diffuse));
}

void AddSpecular(VaryingLayout* l) {
  AddColor(l, offsetof(VertexOutput, specular), offsetof(shader::PixelInput, specular));
}

// The attributes the pixel program or the texture stages read.
VaryingLayout PixelStageVaryings(const DrawJob& job) {
  VaryingLayout l;
  if (job.program) {
    if (job.programInfo.readsDiffuse) AddDiffuse(&l);
    if (job.programInfo.readsSpecular) AddSpecular(&l);
    for (int s = 0; s < shader::kTextureStages; ++s)
      if (job.programInfo.texcoordsRead & (1u << s)) AddTexcoord(&l, s, 4);
    return l;
  }
  AddDiffuse(&l);
  if (FixedStagesReadSpecular(job.stages)) AddSpecular(&l);
  const uint32_t sets = FixedStagesTexcoords(job.stages);
  for (int s = 0; s < shader::kTextureStages; ++s)
    if (sets & (1u << s)) AddTexcoord(&l, s, 2);
  return l;
}

// Moves the varyings that hold one value at all of the draw's vertices out of
// the interpolated layout: that value holds everywhere in between.
void SplitConstantVaryings(const VertexOutput& first, uint64_t sameFloats, DrawJob* job) {
  VaryingLayout& l = job->layout;
  VaryingLayout kept;
  job->constantCount = 0;
  for (int k = 0; k < l.count; ++k) {
    const float value = reinterpret_cast<const float*>(&first)[l.source[k]];
    if ((sameFloats >> l.source[k] & 1) && value == value) {
      job->constantTarget[job->constantCount] = l.target[k];
      job->constantValue[job->constantCount] = l.isColor[k] ? Clamp01(value) : value;
      ++job->constantCount;
    } else {
      kept.source[kept.count] = l.source[k];
      kept.target[kept.count] = l.target[k];
      kept.isColor[kept.count] = l.isColor[k];
      ++kept.count;
    }
  }
  l = kept;
}

// The varying that fills a float of the pixel input, or -1.
int VaryingFilling(const VaryingLayout& l, size_t targetBytes) {
  for (int k = 0; k < l.count; ++k)
    if (l.target[k] == FloatOffset(targetBytes)) return k;
  return -1;
}

// The varyings that fill a stage's texture coordinates u and v; false when
// either is held constant over the draw.
bool StageCoordinatePlanes(const DrawJob& job, int stage, int* u, int* v) {
  const size_t coordinates = offsetof(shader::PixelInput, texcoord) +
                             static_cast<size_t>(stage) * 4 * kBlockPixels * sizeof(float);
  *u = VaryingFilling(job.layout, coordinates);
  *v = VaryingFilling(job.layout, coordinates + kBlockPixels * sizeof(float));
  return *u >= 0 && *v >= 0;
}

// Whether bilinear filtering of the level wraps both ways on sides that are
// powers of two: where the lanes' coordinates, footprints and blend are the
// ones bilinear_lanes.h computes.
bool WrapsPowerOfTwo(const SamplerState& s, const TextureLevelView& level) {
  const auto powerOfTwo = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
  return s.addressU == Address::kWrap && s.addressV == Address::kWrap &&
         powerOfTwo(level.width) && powerOfTwo(level.height);
}

// Whether the sampler reads only the top level, bilinear, and wraps it both
// ways on sides that are powers of two.
bool WrappedBilinearPowerOfTwo(const SamplerState& s) {
  if (!s.view || s.view->levelCount < 1 || !s.view->levels[0].texels) return false;
  return s.magFilter == Filter::kLinear && s.minFilter == Filter::kLinear &&
         s.mipFilter == MipFilter::kNone && WrapsPowerOfTwo(s, s.view->levels[0]);
}

AlphaRejection PlanAlphaRejection(const DrawJob& job) {
  AlphaRejection a;
  const int stage = job.program ? job.programInfo.alphaStage : -1;
  const int threshold = AlphaThreshold(job.merge.alphaFunc, job.merge.alphaRef);
  if (!job.merge.alphaTest || stage < 0) return a;
  const SamplerState& s = job.samplers[stage];
  // Texels without alpha (or no texture) read as opaque: the test decides
  // alike for every pixel.
  if (!s.view || !s.view->hasAlpha) {
    float opaque[kBlockPixels] = {1.0f};
    a.alwaysPasses = AlphaTest(job.merge, opaque, 1u, false) != 0;
    return a;
  }
  // Without a mip filter only the top level is read.
  if (threshold < 0 || !s.view->alphaTables || s.mipFilter != MipFilter::kNone ||
      s.view->levelCount < 1 || !s.view->levels[0].texels)
    return a;
  if (!StageCoordinatePlanes(job, stage, &a.uPlane, &a.vPlane)) return a;
  const TextureLevelView& level = s.view->levels[0];
  a.table = &s.view->alphaTables->Get(level, 0, static_cast<uint32_t>(threshold));
  a.addressU = s.addressU;
  a.addressV = s.addressV;
  a.borderPasses = static_cast<int>(s.border >> 24) >= threshold;
  // Point sampling reads a texel of the bilinear footprint, so that one holds
  // for either filter.
  a.bilinear = s.magFilter == Filter::kLinear || s.minFilter == Filter::kLinear;
  a.width = level.width;
  a.height = level.height;
  a.perLane = WrappedBilinearPowerOfTwo(s);
  if (a.perLane) a.passing = PassingSums(job.merge.alphaFunc, job.merge.alphaRef);
  a.allPass = job.merge.alphaFunc != Compare::kEqual;
  return a;
}

// Whether the workers' pixel input holds the float at targetBytes for the
// whole draw.
bool ConstantFilling(const DrawJob& job, size_t targetBytes) {
  for (int k = 0; k < job.constantCount; ++k)
    if (job.constantTarget[k] == FloatOffset(targetBytes)) return true;
  return false;
}

ModulatePath PlanModulatePath(const DrawJob& job) {
  ModulatePath p;
  const int stage = job.program ? job.programInfo.modulateStage : -1;
  if (!job.plan.wide || stage < 0 || job.heat) return p;
  const SamplerState& s = job.samplers[stage];
  if (!WrappedBilinearPowerOfTwo(s)) return p;
  // The lanes that fail the alpha test must be known before sampling.
  const bool alphaKnown =
      !job.merge.alphaTest || job.plan.alpha.alwaysPasses || job.plan.alpha.perLane;
  if (!alphaKnown || !StageCoordinatePlanes(job, stage, &p.uPlane, &p.vPlane)) return p;
  for (int ch = 0; ch < 3; ++ch) {
    const size_t diffuse = offsetof(shader::PixelInput, diffuse) +
                           static_cast<size_t>(ch) * kBlockPixels * sizeof(float);
    p.diffusePlane[ch] = VaryingFilling(job.layout, diffuse);
    if (p.diffusePlane[ch] < 0 && !ConstantFilling(job, diffuse)) return p;
  }
  const TextureLevelView& level = s.view->levels[0];
  p.texels = level.texels;
  p.pitchTexels = level.pitchTexels;
  p.width = level.width;
  p.height = level.height;
  p.opaque = !s.view->hasAlpha;
  p.enabled = true;
  return p;
}

// Whether the last fragment to pass a pixel's depth test is the one its
// colour shows, whatever came before it.
ShadeOnce PlanShadeOnce(const DrawJob& job) {
  ShadeOnce s;
  const MergeState& m = job.merge;
  const bool lastWins = !m.blend && m.depthTest && m.depthWrite && m.depth.values &&
                        (m.depthFunc == Compare::kLess || m.depthFunc == Compare::kLessEqual);
  if (!job.plan.modulate.enabled || !job.plan.earlyDepth || !lastWins) return s;
  s.colorOnly = m;
  s.colorOnly.depthTest = false;
  s.colorOnly.depthWrite = false;
  s.merge = ChooseMergeRoutine(s.colorOnly, job.plan.wide);
  s.storeWide = job.plan.wide && WritesOpaque(s.colorOnly);
  s.enabled = true;
  return s;
}

}  // namespace

int AlphaThreshold(Compare func, uint32_t ref) {
  switch (func) {
    case Compare::kGreaterEqual:
    case Compare::kEqual: return static_cast<int>(ref);
    case Compare::kGreater: return static_cast<int>(ref) + 1;
    default: return -1;
  }
}

namespace {

VectorPath BestVectorPath() {
#if GRASS_HAS_AVX512
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    return VectorPath::kAvx512;
#endif
  return __builtin_cpu_supports("avx2") ? VectorPath::kAvx2 : VectorPath::kSse2;
}

std::atomic<VectorPath> g_vectorPath{BestVectorPath()};

}  // namespace

SamplerPlan PlanSampler(const SamplerState& s, bool wide) {
  SamplerPlan p;
  p.wide = wide;
  p.topLevelOnly = s.minFilter == s.magFilter && s.mipFilter == MipFilter::kNone;
  for (int i = 0; s.view && i < s.view->levelCount; ++i)
    if (WrapsPowerOfTwo(s, s.view->levels[i])) p.wrappedLevels |= 1u << i;
  return p;
}

VectorPath SetVectorPath(VectorPath wanted) {
  return g_vectorPath = std::min(wanted, BestVectorPath());
}
VectorPath CurrentVectorPath() { return g_vectorPath; }
bool WideVectors() { return g_vectorPath >= VectorPath::kAvx2; }

const char* VectorPathName(VectorPath path) {
  switch (path) {
    case VectorPath::kSse2: return "sse2";
    case VectorPath::kAvx2: return "avx2";
    case VectorPath::kAvx512: return "avx512";
  }
  return "?";
}

uint64_t SameFloats(const VertexOutput* v, size_t count) {
  constexpr size_t kFloats = sizeof(VertexOutput) / sizeof(uint32_t);
  static_assert(kFloats <= 64, "a bit for each float");
  uint32_t first[kFloats], differ[kFloats] = {};
  std::memcpy(first, v, sizeof first);
  for (size_t n = 1; n < count; ++n) {
    uint32_t u[kFloats];
    std::memcpy(u, v + n, sizeof u);
    for (size_t f = 0; f < kFloats; ++f) differ[f] |= u[f] ^ first[f];
  }
  uint64_t same = 0;
  for (size_t f = 0; f < kFloats; ++f) same |= uint64_t{differ[f] == 0} << f;
  return same;
}

void PlanDraw(const DrawState& state, const VertexOutput& first, uint64_t sameFloats,
              DrawJob* job) {
  std::copy(std::begin(state.samplers), std::end(state.samplers), job->samplers);
  job->merge = state.merge;
  job->stages = state.stages;
  job->program = state.pixel.program;
  if (job->program) {
    job->programInfo = shader::GetPixelProgramInfo(*job->program);
    job->context = MakePixelContext(state.pixel);
  }
  job->layout = PixelStageVaryings(*job);
  SplitConstantVaryings(first, sameFloats, job);
  DrawPlan& plan = job->plan;
  plan.wide = WideVectors();
  plan.blockWide = CurrentVectorPath() == VectorPath::kAvx512;
  plan.merge = ChooseMergeRoutine(job->merge, plan.wide);
  for (int i = 0; i < shader::kTextureStages; ++i)
    plan.sampling[i] = PlanSampler(job->samplers[i], plan.wide);
  plan.earlyDepth = !(job->program && job->programInfo.writesDepth);
  plan.hierarchicalDepth = plan.earlyDepth && job->merge.depthTest &&
                           (job->merge.depthFunc == Compare::kLess ||
                            job->merge.depthFunc == Compare::kLessEqual);
  const int alphaStage = job->program ? job->programInfo.alphaStage : -1;
  plan.modulateProgram = job->program && job->programInfo.modulateStage >= 0;
  plan.sampledFirst =
      alphaStage >= 0 && (job->merge.alphaTest || plan.modulateProgram) ? alphaStage : -1;
  plan.alpha = PlanAlphaRejection(*job);
  plan.modulate = PlanModulatePath(*job);
  plan.shadeOnce = PlanShadeOnce(*job);
}

}  // namespace gpu
