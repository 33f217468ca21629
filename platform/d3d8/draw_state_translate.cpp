// Direct3D's values in the GPU's terms. Values Direct3D does not define map
// to what the GPU does for them: unknown compare functions always pass,
// unknown blend factors are ONE, unknown address modes wrap, and filters
// beyond linear filter linearly.
#include "draw_state_translate.h"

#include <cstring>

#include "../common/float_bits.h"
#include "../common/color.h"
#include "../shader/shader.h"

namespace d3d8 {

namespace {

// Serves both the alpha test and the depth test; D3DCMP_ALWAYS itself takes the default branch.
gpu::Compare TranslateCompare(DWORD func) {
  switch (func) {
    case D3DCMP_NEVER: return gpu::Compare::kNever;
    case D3DCMP_LESS: return gpu::Compare::kLess;
    case D3DCMP_EQUAL: return gpu::Compare::kEqual;
    case D3DCMP_LESSEQUAL: return gpu::Compare::kLessEqual;
    case D3DCMP_GREATER: return gpu::Compare::kGreater;
    case D3DCMP_NOTEQUAL: return gpu::Compare::kNotEqual;
    case D3DCMP_GREATEREQUAL: return gpu::Compare::kGreaterEqual;
    default: return gpu::Compare::kAlways;
  }
}

// D3DBLEND_ONE has no case of its own and goes through the default. TranslateMerge compares the
// results with kOne and kZero to find blends it can leave out.
gpu::BlendFactor TranslateBlend(DWORD blend) {
  switch (blend) {
    case D3DBLEND_ZERO: return gpu::BlendFactor::kZero;
    case D3DBLEND_SRCCOLOR: return gpu::BlendFactor::kSrcColor;
    case D3DBLEND_INVSRCCOLOR: return gpu::BlendFactor::kInvSrcColor;
    case D3DBLEND_SRCALPHA: return gpu::BlendFactor::kSrcAlpha;
    case D3DBLEND_INVSRCALPHA: return gpu::BlendFactor::kInvSrcAlpha;
    case D3DBLEND_DESTALPHA: return gpu::BlendFactor::kDestAlpha;
    case D3DBLEND_INVDESTALPHA: return gpu::BlendFactor::kInvDestAlpha;
    case D3DBLEND_DESTCOLOR: return gpu::BlendFactor::kDestColor;
    case D3DBLEND_INVDESTCOLOR: return gpu::BlendFactor::kInvDestColor;
    case D3DBLEND_SRCALPHASAT: return gpu::BlendFactor::kSrcAlphaSat;
    default: return gpu::BlendFactor::kOne;
  }
}

// D3DBLENDOP_ADD and undefined values share the default.
gpu::BlendOp TranslateBlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return gpu::BlendOp::kSubtract;
    case D3DBLENDOP_REVSUBTRACT: return gpu::BlendOp::kRevSubtract;
    case D3DBLENDOP_MIN: return gpu::BlendOp::kMin;
    case D3DBLENDOP_MAX: return gpu::BlendOp::kMax;
    default: return gpu::BlendOp::kAdd;
  }
}

gpu::Address TranslateAddress(DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: return gpu::Address::kMirror;
    case D3DTADDRESS_CLAMP: return gpu::Address::kClamp;
    case D3DTADDRESS_BORDER: return gpu::Address::kBorder;
    case D3DTADDRESS_MIRRORONCE: return gpu::Address::kMirrorOnce;
    default: return gpu::Address::kWrap;
  }
}

// For magnification and minification, where NONE has no meaning of its own and is taken as point
// sampling. Anisotropic filtering becomes linear.
gpu::Filter TranslateFilter(DWORD filter) {
  return filter == D3DTEXF_NONE || filter == D3DTEXF_POINT ? gpu::Filter::kPoint
                                                           : gpu::Filter::kLinear;
}

// Kept apart from TranslateFilter because NONE matters between mip levels: it turns mipmapping
// off, which differs from picking the nearest level.
gpu::MipFilter TranslateMipFilter(DWORD filter) {
  switch (filter) {
    case D3DTEXF_NONE: return gpu::MipFilter::kNone;
    case D3DTEXF_POINT: return gpu::MipFilter::kPoint;
    default: return gpu::MipFilter::kLinear;
  }
}

// The table is indexed by op - 1, so its order must follow Direct3D's numbering without gaps:
// D3DTOP_MODULATE is 4 and finds kModulate at index 3. An operation that is not built keeps its
// place as kUnsupported, or those after it would shift.
gpu::StageOp TranslateStageOp(DWORD op) {
  // D3DTOP_DISABLE (1) to D3DTOP_LERP (26), with the operations not built in
  // between.
  static const gpu::StageOp kOps[] = {
      gpu::StageOp::kDisable, gpu::StageOp::kSelectArg1, gpu::StageOp::kSelectArg2,
      gpu::StageOp::kModulate, gpu::StageOp::kModulate2x, gpu::StageOp::kModulate4x,
      gpu::StageOp::kAdd, gpu::StageOp::kAddSigned, gpu::StageOp::kAddSigned2x,
      gpu::StageOp::kSubtract, gpu::StageOp::kAddSmooth, gpu::StageOp::kBlendDiffuseAlpha,
      gpu::StageOp::kBlendTextureAlpha, gpu::StageOp::kBlendFactorAlpha,
      gpu::StageOp::kBlendTextureAlphaPm, gpu::StageOp::kBlendCurrentAlpha,
      gpu::StageOp::kUnsupported,  // PREMODULATE
      gpu::StageOp::kModulateAlphaAddColor, gpu::StageOp::kModulateColorAddAlpha,
      gpu::StageOp::kModulateInvAlphaAddColor, gpu::StageOp::kModulateInvColorAddAlpha,
      gpu::StageOp::kUnsupported, gpu::StageOp::kUnsupported,  // BUMPENVMAP(LUMINANCE)
      gpu::StageOp::kDotProduct3, gpu::StageOp::kMultiplyAdd, gpu::StageOp::kLerp};
  constexpr DWORD kCount = sizeof kOps / sizeof kOps[0];
  // With 26 entries, D3DTOP_LERP gives 25 and is the last one accepted; 0 and values from 27 up
  // become kUnsupported.
  return op >= D3DTOP_DISABLE && op - D3DTOP_DISABLE < kCount ? kOps[op - D3DTOP_DISABLE]
                                                              : gpu::StageOp::kUnsupported;
}

// An argument is a source in the low bits with modifier flags above it, so the source is masked
// out first. D3DTA_TEXTURE | D3DTA_COMPLEMENT is 0x12: the mask leaves 2, the texture, and the
// flag sets complement. D3DTA_TFACTOR takes the default branch.
gpu::StageArg TranslateStageArg(DWORD arg) {
  gpu::StageArg a;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: a.source = gpu::StageSource::kDiffuse; break;
    case D3DTA_CURRENT: a.source = gpu::StageSource::kCurrent; break;
    case D3DTA_TEXTURE: a.source = gpu::StageSource::kTexture; break;
    case D3DTA_SPECULAR: a.source = gpu::StageSource::kSpecular; break;
    case D3DTA_TEMP: a.source = gpu::StageSource::kTemp; break;
    default: a.source = gpu::StageSource::kFactor; break;
  }
  a.complement = (arg & D3DTA_COMPLEMENT) != 0;
  a.alphaReplicate = (arg & D3DTA_ALPHAREPLICATE) != 0;
  return a;
}

// Returns false for a type without a GPU format and then leaves *out as it was; TranslateVertices
// uses the result to decide whether the element counts.
bool TranslateAttribute(uint8_t type, gpu::AttributeFormat* out) {
  switch (type) {
    case D3DVSDT_FLOAT1: *out = gpu::AttributeFormat::kFloat1; return true;
    case D3DVSDT_FLOAT2: *out = gpu::AttributeFormat::kFloat2; return true;
    case D3DVSDT_FLOAT3: *out = gpu::AttributeFormat::kFloat3; return true;
    case D3DVSDT_FLOAT4: *out = gpu::AttributeFormat::kFloat4; return true;
    case D3DVSDT_D3DCOLOR: *out = gpu::AttributeFormat::kColor; return true;
    case D3DVSDT_UBYTE4: *out = gpu::AttributeFormat::kUByte4; return true;
    case D3DVSDT_SHORT2: *out = gpu::AttributeFormat::kShort2; return true;
    case D3DVSDT_SHORT4: *out = gpu::AttributeFormat::kShort4; return true;
    default: return false;
  }
}

// The texture a stage samples, or null when none is bound or it has no texels.
const gpu::TextureView* BoundView(const DeviceState& state, int stage) {
  // The returned pointer refers to the view inside the texture object, so it is good only while
  // that texture lives; the device's reference keeps it alive while it is bound.
  const Texture* t = state.textures[stage];
  if (t && t->view().levelCount > 0 && t->view().levels[0].texels) return &t->view();
  return nullptr;
}

// Computes a * b in Direct3D's row-vector order, so a is applied first. The result is written
// while the inputs are still being read, so out must not be a or b.
void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a.m[r][k] * b.m[k][c];
      out->m[r][c] = sum;
    }
}

gpu::ColorFormat TranslateColorFormat(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return gpu::ColorFormat::kA8R8G8B8;
    case D3DFMT_R5G6B5: return gpu::ColorFormat::kR5G6B5;
    default: return gpu::ColorFormat::kX8R8G8B8;
  }
}

}  // namespace

// The group returned is the one whose Translate function reads the state. When one of those
// functions starts to read another render state, it needs a case here too, or its group is not
// reported as changed.
uint32_t RenderStateGroups(D3DRENDERSTATETYPE state) {
  switch (state) {
    case D3DRS_CULLMODE: return kDirtyRaster;
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_SPECULARENABLE: return kDirtyStages;
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAFUNC:
    case D3DRS_ALPHAREF:
    case D3DRS_ZENABLE:
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ZFUNC:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
    case D3DRS_BLENDOP:
    case D3DRS_COLORWRITEENABLE: return kDirtyMerge;
    default: return 0;  // not drawn with
  }
}

// The same pairing for stage states: TranslateStages, TranslateSamplers and TranslatePixel read
// the three sets of cases. A type that none of them reads gives 0.
uint32_t StageStateGroups(D3DTEXTURESTAGESTATETYPE type) {
  switch (type) {
    case D3DTSS_COLOROP:
    case D3DTSS_COLORARG0:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAOP:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_RESULTARG:
    case D3DTSS_TEXCOORDINDEX: return kDirtyStages;
    case D3DTSS_ADDRESSU:
    case D3DTSS_ADDRESSV:
    case D3DTSS_MAGFILTER:
    case D3DTSS_MINFILTER:
    case D3DTSS_MIPFILTER:
    case D3DTSS_MAXMIPLEVEL:
    case D3DTSS_MIPMAPLODBIAS:
    case D3DTSS_BORDERCOLOR: return kDirtySamplers;
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET: return kDirtyPixel;
    default: return 0;
  }
}

// Adds up the vertex in the fixed order of FVF fields: position, blend weights, normal, point
// size, diffuse, specular, texture coordinates. D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 puts its
// coordinates at 12 + 12 = 24 and has size 32. On failure *out is left untouched.
bool FvfLayout(DWORD fvf, gpu::FixedVertexLayout* out) {
  gpu::FixedVertexLayout l;
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  uint32_t size = 0;
  if (position == D3DFVF_XYZ) {
    size = 12;
  } else if (position == D3DFVF_XYZRHW) {
    size = 16;
    // Position and reciprocal w take four floats, and the vertices are already in screen space.
    l.pretransformed = true;
  } else if (position >= D3DFVF_XYZB1) {
    // The position codes go up in steps of 2 from D3DFVF_XYZRHW (4), so the division gives the
    // number of weights: D3DFVF_XYZB1 (6) has one and 16 bytes, D3DFVF_XYZB5 (14) has five and 32
    // bytes.
    size = 12 + 4 * ((position - D3DFVF_XYZRHW) / 2);  // the blend weights
  } else {
    return false;  // no position
  }
  // The normal takes up space, but its offset is not recorded.
  if (fvf & D3DFVF_NORMAL) size += 12;
  // Records where a field starts and then moves past it, so the calls must stay in FVF order. A
  // field that is absent keeps the layout's default offset.
  auto take = [&size](int* offset, uint32_t bytes) {
    *offset = static_cast<int>(size);
    size += bytes;
  };
  if (fvf & D3DFVF_PSIZE) take(&l.pointSizeOffset, 4);
  if (fvf & D3DFVF_DIFFUSE) take(&l.diffuseOffset, 4);
  if (fvf & D3DFVF_SPECULAR) take(&l.specularOffset, 4);
  const DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  // The count field can hold up to 15, but the code has size bits for just eight sets. This must
  // be refused before the loop writes per-set entries and shifts by 16 + 2 * i.
  if (sets > shader::kTexcoordSets) return false;
  static const uint8_t kSetFloats[4] = {2, 3, 4, 1};  // by the two size bits of each set
  for (DWORD i = 0; i < sets; ++i) {
    l.texcoordOffset[i] = static_cast<uint16_t>(size);
    // Zero bits mean two floats, which is why the table starts with 2. Bits 01 give three floats,
    // so the next set starts 12 bytes further on.
    l.texcoordFloats[i] = kSetFloats[(fvf >> (16 + 2 * i)) & 3];
    size += 4u * l.texcoordFloats[i];
  }
  l.texcoordSets = static_cast<int>(sets);
  l.size = size;
  *out = l;
  return true;
}

// Points and lines return false, which makes DrawPrimitive refuse the call.
bool TranslatePrimitive(D3DPRIMITIVETYPE type, gpu::Primitive* out) {
  switch (type) {
    case D3DPT_TRIANGLELIST: *out = gpu::Primitive::kTriangleList; return true;
    case D3DPT_TRIANGLESTRIP: *out = gpu::Primitive::kTriangleStrip; return true;
    case D3DPT_TRIANGLEFAN: *out = gpu::Primitive::kTriangleFan; return true;
    default: return false;
  }
}

// Fills in everything the vertex stage reads except the transform, which is a group of its own and
// must not be reset here. A null vs means that the state holds an FVF code or no usable shader.
void TranslateVertices(const DeviceState& state, const VertexShaderObject* vs,
                       gpu::VertexSource* out) {
  for (int i = 0; i < shader::kVertexStreams; ++i) {
    const DeviceState::Stream& s = state.streams[i];
    // An unbound stream gets a null pointer and size 0. CheckVertexSource looks at the bound
    // buffers themselves before the GPU draws from these copies.
    out->streams[i] = {s.buffer ? s.buffer->data() : nullptr, s.buffer ? s.buffer->size() : 0u,
                       s.stride};
  }
  out->program = vs ? vs->program.get() : nullptr;
  // This points at the device's own registers, so SetVertexShaderConstant needs no dirty group:
  // the next draw sees the new values through the pointer.
  out->constants = state.vsConstants;
  out->elementCount = 0;
  // Clearing the layout first keeps an old FVF size from outliving a switch to a shader or to a
  // code that cannot be used.
  out->fixed = gpu::FixedVertexLayout{};
  if (!vs) {
    // The result can be ignored, because a rejected code leaves size 0 and CheckVertexSource
    // refuses the draw for it.
    FvfLayout(state.vertexShader, &out->fixed);
    return;
  }
  if (!vs->declaration) return;
  const shader::VertexDeclaration& decl = *vs->declaration;
  for (int i = 0; i < decl.elementCount; ++i) {
    const shader::VertexElement& e = decl.elements[i];
    gpu::VertexElement& g = out->elements[out->elementCount];
    // The slot is filled before the type is known to be usable. If it is not, the count stays and
    // the next element overwrites the slot.
    g = {e.stream, e.reg, gpu::AttributeFormat::kFloat1, e.offset};
    // The declaration's parser admits no other types.
    if (TranslateAttribute(e.type, &g.format)) ++out->elementCount;
  }
}

// Combines the three matrices once per change, in the order world, view, projection, so that a
// vertex needs a single multiplication.
void TranslateTransform(const DeviceState& state, gpu::VertexSource* out) {
  D3DMATRIX wv, wvp;
  Multiply(state.world, state.view, &wv);
  Multiply(wv, state.projection, &wvp);
  std::memcpy(out->transform, wvp.m, sizeof out->transform);
}

gpu::Viewport TranslateViewport(const D3DVIEWPORT8& v) {
  return {v.X, v.Y, v.Width, v.Height, v.MinZ, v.MaxZ};
}

// D3DCULL_NONE and undefined values both leave triangles of either winding in place.
gpu::RasterState TranslateRaster(const DeviceState& state) {
  gpu::RasterState r;
  switch (state.renderStates[D3DRS_CULLMODE]) {
    case D3DCULL_CW: r.cull = gpu::Cull::kClockwise; break;
    case D3DCULL_CCW: r.cull = gpu::Cull::kCounterClockwise; break;
    default: r.cull = gpu::Cull::kNone; break;
  }
  return r;
}

// Writes each field of all the samplers shown, with or without a texture; a null view tells the
// GPU that the stage has nothing to sample.
void TranslateSamplers(const DeviceState& state, gpu::SamplerState out[shader::kTextureStages]) {
  for (int i = 0; i < shader::kTextureStages; ++i) {
    const DWORD* ts = state.stageStates[i];
    gpu::SamplerState& s = out[i];
    s.view = BoundView(state, i);
    s.addressU = TranslateAddress(ts[D3DTSS_ADDRESSU]);
    s.addressV = TranslateAddress(ts[D3DTSS_ADDRESSV]);
    s.magFilter = TranslateFilter(ts[D3DTSS_MAGFILTER]);
    s.minFilter = TranslateFilter(ts[D3DTSS_MINFILTER]);
    s.mipFilter = TranslateMipFilter(ts[D3DTSS_MIPFILTER]);
    s.maxMipLevel = ts[D3DTSS_MAXMIPLEVEL];
    // Direct3D passes this float as the bits of a DWORD: 0xBF000000 is a bias of -0.5, not a large
    // integer.
    s.lodBias = BitsToFloat(ts[D3DTSS_MIPMAPLODBIAS]);
    // Only a NaN is unequal to itself. It is replaced by no bias, so it cannot spread into the
    // choice of mip level.
    if (!(s.lodBias == s.lodBias)) s.lodBias = 0.0f;
    s.border = ts[D3DTSS_BORDERCOLOR];
  }
}

void TranslateStages(const DeviceState& state, gpu::TextureStages* out) {
  gpu::TextureStages& fs = *out;
  // Starting from defaults removes stages left over from a longer chain, since the loop may stop
  // before it reaches them.
  fs = gpu::TextureStages{};
  for (int s = 0; s < shader::kTextureStages; ++s) {
    const DWORD* ts = state.stageStates[s];
    // The first stage with its colour operation disabled ends the chain, whatever later stages
    // hold. With stages 0 and 1 active and stage 2 disabled, count ends as 2; with stage 0
    // disabled it stays at its default.
    if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    gpu::TextureStage& st = fs.stage[s];
    st.colorOp = TranslateStageOp(ts[D3DTSS_COLOROP]);
    st.alphaOp = TranslateStageOp(ts[D3DTSS_ALPHAOP]);
    const D3DTEXTURESTAGESTATETYPE colorArgs[3] = {D3DTSS_COLORARG0, D3DTSS_COLORARG1,
                                                   D3DTSS_COLORARG2};
    const D3DTEXTURESTAGESTATETYPE alphaArgs[3] = {D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1,
                                                   D3DTSS_ALPHAARG2};
    // Argument 0 is the third operand, used by operations such as D3DTOP_MULTIPLYADD and
    // D3DTOP_LERP; it is translated for every operation.
    for (int a = 0; a < 3; ++a) {
      st.colorArg[a] = TranslateStageArg(ts[colorArgs[a]]);
      st.alphaArg[a] = TranslateStageArg(ts[alphaArgs[a]]);
    }
    st.resultToTemp = ts[D3DTSS_RESULTARG] == D3DTA_TEMP;
    // The low bits hold the set, 0 to 7. The upper word can carry coordinate generation flags,
    // which the mask drops: 0x00010001 gives set 1.
    st.texcoordSet = static_cast<int>(ts[D3DTSS_TEXCOORDINDEX] & 7);
    // This depends on the bound texture, just as the sampler's view does, so a change of texture
    // concerns both the stage group and the sampler group.
    st.textured = BoundView(state, s) != nullptr;
    fs.count = s + 1;
  }
  UnpackArgb(state.renderStates[D3DRS_TEXTUREFACTOR], fs.factor);
  fs.specularAdd = state.renderStates[D3DRS_SPECULARENABLE] != 0;
}

// A null program stands for the fixed-function stages, which is what pixelShader returns for
// handle 0.
void TranslatePixel(const DeviceState& state, const shader::PixelProgram* program,
                    gpu::PixelProgramState* out) {
  out->program = program;
  // A pointer to the live registers, as for the vertex constants, so SetPixelShaderConstant marks
  // nothing dirty.
  out->constants = state.psConstants;
  for (int s = 0; s < shader::kTextureStages; ++s) {
    const DWORD* ts = state.stageStates[s];
    // The matrix is stored row by row as 00, 01, 10, 11. These states, like the scale and offset
    // below, hold floats as DWORD bits.
    out->bumpEnvMat[s][0] = BitsToFloat(ts[D3DTSS_BUMPENVMAT00]);
    out->bumpEnvMat[s][1] = BitsToFloat(ts[D3DTSS_BUMPENVMAT01]);
    out->bumpEnvMat[s][2] = BitsToFloat(ts[D3DTSS_BUMPENVMAT10]);
    out->bumpEnvMat[s][3] = BitsToFloat(ts[D3DTSS_BUMPENVMAT11]);
    out->bumpEnvLScale[s] = BitsToFloat(ts[D3DTSS_BUMPENVLSCALE]);
    out->bumpEnvLOffset[s] = BitsToFloat(ts[D3DTSS_BUMPENVLOFFSET]);
  }
}

// The pitch keeps its unit: bytes for colour here, but values per row for depth in
// TranslateDepthTarget.
gpu::ColorTarget TranslateColorTarget(const ColorBuffer& color) {
  return {color.bits, color.width, color.height, color.pitch, TranslateColorFormat(color.format)};
}

gpu::DepthTarget TranslateDepthTarget(const DepthBuffer& depth) {
  return {depth.values, depth.width, depth.height, depth.pitch};
}

// The targets are part of this group, so it has to be translated again when the buffers move or
// change size, not just when a render state changes.
gpu::MergeState TranslateMerge(const DeviceState& state, const ColorBuffer& color,
                               const DepthBuffer& depth) {
  const DWORD* rs = state.renderStates;
  gpu::MergeState m;
  m.color = TranslateColorTarget(color);
  m.depth = TranslateDepthTarget(depth);
  m.alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
  m.alphaFunc = TranslateCompare(rs[D3DRS_ALPHAFUNC]);
  // Only the low eight bits count, as alpha is compared on a scale of 0 to 255: 0x180 acts as
  // 0x80.
  m.alphaRef = rs[D3DRS_ALPHAREF] & 0xFF;
  // Without a depth buffer the test is off whatever the state says, so the null pointer is not
  // used for it. D3DZB_USEW counts as on.
  m.depthTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE && depth.values != nullptr;
  // As in Direct3D, turning the depth test off also stops depth writes. A program that wants to
  // write without comparing keeps it on with D3DCMP_ALWAYS.
  m.depthWrite = m.depthTest && rs[D3DRS_ZWRITEENABLE] != 0;
  m.depthFunc = TranslateCompare(rs[D3DRS_ZFUNC]);
  // The factors and the operation are translated before blend is decided, because that decision
  // compares the translated values.
  m.srcBlend = TranslateBlend(rs[D3DRS_SRCBLEND]);
  m.destBlend = TranslateBlend(rs[D3DRS_DESTBLEND]);
  m.blendOp = TranslateBlendOp(rs[D3DRS_BLENDOP]);
  // Blending ONE, ZERO by ADD writes the source as it is.
  m.blend = rs[D3DRS_ALPHABLENDENABLE] != 0 &&
            !(m.srcBlend == gpu::BlendFactor::kOne && m.destBlend == gpu::BlendFactor::kZero &&
              m.blendOp == gpu::BlendOp::kAdd);
  // One bit for each channel: red 1, green 2, blue 4, alpha 8. A value of 7 leaves the stored
  // alpha alone.
  m.colorWriteMask = rs[D3DRS_COLORWRITEENABLE] & 0xF;
  return m;
}

}  // namespace d3d8
