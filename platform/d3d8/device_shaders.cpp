// Shader objects of the device: creation (validated and compiled once),
// binding, deletion and the constant registers.
#include <cstring>
#include <vector>

#include "../common/trace.h"
#include "../shader/ps_machine.h"
#include "../shader/vs_machine.h"
#include "device.h"
#include "draw_state_translate.h"

namespace d3d8 {

namespace {

// How many DWORDs may be read at p: up to the end of a known D3DX buffer, or
// the longest stream any valid shader can take.
size_t WordsAvailable(const DWORD* p, size_t fallbackWords) {
  // The extent comes in bytes and the division rounds down, so a partial DWORD at the end is not
  // counted: 10 bytes give 2 words.
  return MemoryExtentFrom(p, fallbackWords * sizeof(DWORD)) / sizeof(DWORD);
}

// Puts object in the first slot a deleted shader left (inUse false), or in a
// new one; returns its index. Handles stay small and are reused like this.
template <typename T, typename InUse>
size_t PlaceInFreeSlot(std::vector<T>* slots, T object, InUse inUse) {
  size_t index = 0;
  while (index < slots->size() && inUse((*slots)[index])) ++index;
  if (index == slots->size())
    slots->push_back(std::move(object));
  else
    (*slots)[index] = std::move(object);
  return index;
}

// Registers reg .. reg + count - 1 of a file of constant registers, or null
// when data is missing or they are not all in it.
template <size_t kRegisters>
float* ConstantRange(float (&file)[kRegisters][4], DWORD reg, DWORD count, const void* data) {
  if (!data || reg >= kRegisters || count > kRegisters - reg) return nullptr;
  return file[reg];
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* declaration, const DWORD* function,
                                   DWORD* handle, DWORD usage) {
  if (!handle || !declaration) return D3DERR_INVALIDCALL;
  *handle = 0;
  if (usage & ~static_cast<DWORD>(D3DUSAGE_SOFTWAREPROCESSING)) return D3DERR_INVALIDCALL;
  auto decl = std::make_unique<shader::VertexDeclaration>();
  HRESULT hr = shader::ParseVertexDeclaration(
      declaration, WordsAvailable(declaration, shader::kMaxShaderWords), decl.get());
  if (FAILED(hr)) return hr;
  // A null function selects fixed-function processing with this declaration,
  // which is not offered: every vertex shader here is programmable.
  if (!function) return D3DERR_INVALIDCALL;
  shader::VertexProgramPtr program;
  hr = shader::CompileVertexProgram(function, WordsAvailable(function, shader::kMaxShaderWords),
                                    &program);
  if (FAILED(hr)) return hr;

  VertexShaderObject object;
  object.program = std::move(program);
  object.declaration = std::move(decl);
  const size_t index = PlaceInFreeSlot(&vertexShaders_, std::move(object),
                                       [](const VertexShaderObject& o) { return !!o.program; });
  *handle = static_cast<DWORD>(index << 1) | 1;
  return D3D_OK;
}

// Gives null for FVF codes, indices past the table and deleted slots. The pointer leads into the
// vector, so creating another shader may invalidate it; look it up again rather than keep it.
const VertexShaderObject* Device::vertexShader(DWORD handle) const {
  if (!IsShaderHandle(handle)) return nullptr;
  size_t index = handle >> 1;
  if (index >= vertexShaders_.size() || !vertexShaders_[index].program) return nullptr;
  return &vertexShaders_[index];
}

// The handle is checked before any state changes, so a refused call leaves the old binding. Handle
// 0 is accepted as an FVF code here, and it is the draw that refuses it.
HRESULT Device::SetVertexShader(DWORD handle) {
  if (IsShaderHandle(handle)) {
    const VertexShaderObject* object = vertexShader(handle);
    if (!object) return D3DERR_INVALIDCALL;
    // Constants a declaration carries are loaded as its shader is set.
    const shader::VertexDeclaration& decl = *object->declaration;
    // This runs even when the same handle is set again, which restores the declaration's constants
    // over values written since.
    for (int i = 0; i < decl.constantCount; ++i)
      std::memcpy(state_.vsConstants[decl.constants[i].reg], decl.constants[i].value,
                  sizeof decl.constants[i].value);
  } else if (handle & ~static_cast<DWORD>(0xFFFF)) {
    return D3DERR_INVALIDCALL;  // not an FVF code
  }
  // Comparing handles is enough even though numbers are reused: deleting the bound shader sets the
  // binding to 0, so a new shader with the same number still counts as a change.
  if (state_.vertexShader != handle) MarkDirty(kDirtyVertices);
  state_.vertexShader = handle;
  return D3D_OK;
}

HRESULT Device::GetVertexShader(DWORD* handle) {
  if (!handle) return D3DERR_INVALIDCALL;
  *handle = state_.vertexShader;
  return D3D_OK;
}

// The slot is emptied but not erased, because erasing it would shift the indices behind every
// later handle.
HRESULT Device::DeleteVertexShader(DWORD handle) {
  if (!vertexShader(handle)) return D3DERR_INVALIDCALL;
  PlatformTrace("DeleteVertexShader");
  VertexShaderObject& object = vertexShaders_[handle >> 1];
  object.program.reset();
  object.declaration.reset();
  // draw_ still points at the program just released. Marking the group makes the next draw replace
  // that pointer before the GPU uses it.
  if (state_.vertexShader == handle) {
    state_.vertexShader = 0;
    MarkDirty(kDirtyVertices);
  }
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstant(DWORD reg, const void* data, DWORD count) {
  float* registers = ConstantRange(state_.vsConstants, reg, count, data);
  if (!registers) return D3DERR_INVALIDCALL;
  std::memcpy(registers, data, count * 4 * sizeof(float));
  for (DWORD r = reg; r < reg + count; ++r) vsConstantsWritten_[r >> 5] |= 1u << (r & 31);
  return D3D_OK;
}

HRESULT Device::GetVertexShaderConstant(DWORD reg, void* data, DWORD count) {
  const float* registers = ConstantRange(state_.vsConstants, reg, count, data);
  if (!registers) return D3DERR_INVALIDCALL;
  std::memcpy(data, registers, count * 4 * sizeof(float));
  return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, DWORD* handle) {
  if (!handle || !function) return D3DERR_INVALIDCALL;
  *handle = 0;
  shader::PixelProgramPtr program;
  HRESULT hr = shader::CompilePixelProgram(
      function, WordsAvailable(function, shader::kMaxShaderWords), &program);
  if (FAILED(hr)) return hr;
  const size_t index = PlaceInFreeSlot(&pixelShaders_, std::move(program),
                                       [](const shader::PixelProgramPtr& p) { return !!p; });
  *handle = static_cast<DWORD>(index + 1);
  return D3D_OK;
}

// A deleted slot holds a null pointer, so it yields null just like handle 0 or one past the table.
const shader::PixelProgram* Device::pixelShader(DWORD handle) const {
  if (handle == 0 || handle > pixelShaders_.size()) return nullptr;
  return pixelShaders_[handle - 1].get();
}

// Handle 0 needs no lookup: it unbinds the pixel shader and returns drawing to the texture stages.
HRESULT Device::SetPixelShader(DWORD handle) {
  if (handle != 0 && !pixelShader(handle)) return D3DERR_INVALIDCALL;
  if (state_.pixelShader != handle) MarkDirty(kDirtyPixel);
  state_.pixelShader = handle;
  return D3D_OK;
}

HRESULT Device::GetPixelShader(DWORD* handle) {
  if (!handle) return D3DERR_INVALIDCALL;
  *handle = state_.pixelShader;
  return D3D_OK;
}

HRESULT Device::DeletePixelShader(DWORD handle) {
  if (!pixelShader(handle)) return D3DERR_INVALIDCALL;
  PlatformTrace("DeletePixelShader");
  pixelShaders_[handle - 1].reset();
  // As with vertex shaders, draw_ may still point at the released program, so the binding falls
  // back to 0 and the group is translated again before the next draw.
  if (state_.pixelShader == handle) {
    state_.pixelShader = 0;
    MarkDirty(kDirtyPixel);
  }
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstant(DWORD reg, const void* data, DWORD count) {
  float* registers = ConstantRange(state_.psConstants, reg, count, data);
  if (!registers) return D3DERR_INVALIDCALL;
  std::memcpy(registers, data, count * 4 * sizeof(float));
  return D3D_OK;
}

HRESULT Device::GetPixelShaderConstant(DWORD reg, void* data, DWORD count) {
  const float* registers = ConstantRange(state_.psConstants, reg, count, data);
  if (!registers) return D3DERR_INVALIDCALL;
  std::memcpy(data, registers, count * 4 * sizeof(float));
  return D3D_OK;
}

}  // namespace d3d8
