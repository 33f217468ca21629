// Drawing: the call is checked against what Direct3D allows and what the
// bound streams hold, the state groups changed since the last draw are
// translated, and the GPU draws.
#include <cstdint>
#include <new>

#include "../common/diagnostics.h"
#include "../gpu/gpu.h"
#include "../shader/shader.h"
#include "device.h"
#include "draw_state_translate.h"

namespace d3d8 {

namespace {

// The cap bounds the vertex count as well: a list of 1 << 24 triangles needs 3 << 24 = 50,331,648
// vertices, which fits easily in 32 bits.
constexpr UINT kMaxDrawPrimitives = 1u << 24;

HRESULT Refuse(const char* why) {
  PlatformDiagnostic("DrawPrimitive: %s", why);
  return D3DERR_INVALIDCALL;
}

// Whether vertices [first, first + count) of a stream, each reading `bytes`
// bytes from its start, lie inside the buffer.
bool RangeFits(const DeviceState::Stream& s, UINT first, UINT count, UINT bytes) {
  // The last vertex needs only its own bytes, not a whole stride: first 10, count 3, stride 32 and
  // 24 bytes end at 12 * 32 + 24 = 408. The count must be at least 1, or the subtraction would
  // step back before the first vertex; DrawPrimitive returns early for zero primitives.
  uint64_t end = (static_cast<uint64_t>(first) + count - 1) * s.stride + bytes;
  return end <= s.buffer->size();
}

}  // namespace

// Relies on TranslateDirtyGroups having run for this draw, because the size of an FVF vertex is
// read from draw_ and not from the Direct3D state.
const char* Device::CheckVertexSource(UINT first, UINT count) const {
  if (IsShaderHandle(state_.vertexShader)) {
    const VertexShaderObject* vs = vertexShader(state_.vertexShader);
    if (!vs || !vs->program || !vs->declaration) return "no vertex shader bound";
    const shader::VertexDeclaration& decl = *vs->declaration;
    for (int i = 0; i < decl.elementCount; ++i) {
      const shader::VertexElement& e = decl.elements[i];
      if (e.stream >= shader::kVertexStreams) return "declaration names a stream out of range";
      const DeviceState::Stream& s = state_.streams[e.stream];
      if (!s.buffer) return "a declared stream has no vertex buffer";
      if (s.buffer->locked()) return "a vertex buffer is locked";
      const int size = shader::DeclarationTypeBytes(e.type);
      if (size == 0) return "declaration has an unknown element type";
      // Each element is measured by its own end, so elements of one declaration may come from
      // different streams with different strides.
      if (!RangeFits(s, first, count, e.offset + static_cast<UINT>(size)))
        return "draw reads past the end of a vertex buffer";
    }
    return nullptr;
  }
  // TranslateVertices clears the fixed layout before filling it, so a code that FvfLayout rejects
  // shows up here as size 0.
  const UINT size = draw_.vertices.fixed.size;
  if (state_.vertexShader == 0 || size == 0) return "no vertex shader or usable FVF code set";
  const DeviceState::Stream& s = state_.streams[0];
  if (!s.buffer) return "stream 0 has no vertex buffer";
  if (s.buffer->locked()) return "the vertex buffer is locked";
  if (s.stride < size) return "stream stride is smaller than the FVF vertex";
  if (!RangeFits(s, first, count, size)) return "draw reads past the end of the vertex buffer";
  return nullptr;
}

// Brings draw_ up to date with state_, group by group; clean groups keep what an earlier draw
// translated.
void Device::TranslateDirtyGroups() {
  const uint32_t dirty = dirty_;
  if (dirty & kDirtyVertices)
    TranslateVertices(state_, vertexShader(state_.vertexShader), &draw_.vertices);
  if (dirty & kDirtyTransform) TranslateTransform(state_, &draw_.vertices);
  if (dirty & kDirtyViewport) draw_.viewport = TranslateViewport(state_.viewport);
  if (dirty & kDirtyRaster) draw_.raster = TranslateRaster(state_);
  if (dirty & kDirtySamplers) TranslateSamplers(state_, draw_.samplers);
  if (dirty & kDirtyStages) TranslateStages(state_, &draw_.stages);
  if (dirty & kDirtyPixel) TranslatePixel(state_, pixelShader(state_.pixelShader), &draw_.pixel);
  if (dirty & kDirtyMerge) draw_.merge = TranslateMerge(state_, colorTarget(), depthTarget());
  // dirty_ is cleared only after all groups are through, so a translation cut short by an
  // exception is repeated by the next draw.
  lastTranslated_ = dirty;
  dirty_ = 0;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  // Only triangles are drawn; the demo draws nothing else.
  gpu::Primitive primitive;
  if (!TranslatePrimitive(type, &primitive))
    return Refuse("only triangle lists, strips and fans are drawn");
  if (primitiveCount == 0) return D3D_OK;
  if (primitiveCount > kMaxDrawPrimitives) return Refuse("too many primitives");
  const UINT vertexCount = gpu::VertexCountFor(primitive, primitiveCount);
  if (static_cast<uint64_t>(startVertex) + vertexCount > 0xFFFFFFFFull)
    return Refuse("vertex range overflows");
  try {
    // Translation has to come before the check, which reads the new layout. If the draw is then
    // refused, the translated groups stay valid and need no second pass.
    TranslateDirtyGroups();
    if (const char* why = CheckVertexSource(startVertex, vertexCount)) return Refuse(why);
    gpu_->Draw(draw_, primitive, startVertex, primitiveCount);
  } catch (const std::bad_alloc&) {
    return OutOfMemory("DrawPrimitive");  // what the draw had done of its pixels stays
  }
  return D3D_OK;
}

}  // namespace d3d8
