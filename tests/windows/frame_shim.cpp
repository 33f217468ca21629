// Linked into a test build of grass.exe only: the demo's clock becomes
// scripted (1000 ms, then 16 ms more for every frame presented, as
// grass-capture --start 1000 --step 16 runs it), its back buffer is the Linux
// build's client area (584 x 561) and lockable, and frames 1, 2 and 150 are
// written as PPM files into the folder named by GRASS_FRAMES_DIR. After frame
// 150 the demo is told to quit.
//
// Definitions here of GetTickCount's import pointer and of Direct3DCreate8
// stand before the system's import libraries. Present and CreateDevice are
// reached through the objects' vtables.
#include <windows.h>
#include <d3d8.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kStartTick = 1000, kTickStep = 16;
constexpr UINT kWidth = 584, kHeight = 561;
constexpr int kLastFrame = 150;

int g_presented = 0;

DWORD WINAPI ScriptedTickCount() { return kStartTick + kTickStep * static_cast<DWORD>(g_presented); }

// The vtable slot of a virtual member function, from GCC's representation
// of a pointer to one: one more than the slot's byte offset.
template <class Member>
size_t VtableSlot(Member member) {
  struct {
    uintptr_t ptr;
    ptrdiff_t adjust;
  } rep;
  static_assert(sizeof rep == sizeof member, "a GCC pointer to member function");
  std::memcpy(&rep, &member, sizeof rep);
  return (rep.ptr - 1) / sizeof(void*);
}

// Puts hook in slot of object's vtable; returns what was there.
void* Patch(void* object, size_t slot, void* hook) {
  void** table = *static_cast<void***>(object);
  DWORD old;
  VirtualProtect(&table[slot], sizeof(void*), PAGE_READWRITE, &old);
  void* previous = table[slot];
  table[slot] = hook;
  VirtualProtect(&table[slot], sizeof(void*), old, &old);
  return previous;
}

using PresentFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice8*, const RECT*, const RECT*, HWND,
                                              const RGNDATA*);
using CreateDeviceFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3D8*, UINT, D3DDEVTYPE, HWND, DWORD,
                                                   D3DPRESENT_PARAMETERS*, IDirect3DDevice8**);
PresentFn g_present = nullptr;
CreateDeviceFn g_createDevice = nullptr;

void SaveFrame(IDirect3DDevice8* device, int frame) {
  const char* dir = std::getenv("GRASS_FRAMES_DIR");
  if (!dir) return;
  IDirect3DSurface8* surface = nullptr;
  if (FAILED(device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &surface))) return;
  D3DLOCKED_RECT locked;
  if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%04d.ppm", frame);
    if (FILE* f = std::fopen((std::string(dir) + name).c_str(), "wb")) {
      std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
      for (UINT y = 0; y < kHeight; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
        for (UINT x = 0; x < kWidth; ++x) {
          const uint8_t rgb[3] = {row[4 * x + 2], row[4 * x + 1], row[4 * x]};
          std::fwrite(rgb, 1, 3, f);
        }
      }
      std::fclose(f);
    }
    surface->UnlockRect();
  }
  surface->Release();
}

HRESULT STDMETHODCALLTYPE CapturingPresent(IDirect3DDevice8* device, const RECT* source,
                                           const RECT* dest, HWND window, const RGNDATA* dirty) {
  int frame = g_presented + 1;
  if (frame == 1 || frame == 2 || frame == kLastFrame) SaveFrame(device, frame);
  HRESULT hr = g_present(device, source, dest, window, dirty);
  g_presented = frame;
  if (frame == kLastFrame) PostQuitMessage(0);
  return hr;
}

HRESULT STDMETHODCALLTYPE SizedCreateDevice(IDirect3D8* d3d, UINT adapter, D3DDEVTYPE type,
                                            HWND window, DWORD flags,
                                            D3DPRESENT_PARAMETERS* params,
                                            IDirect3DDevice8** device) {
  D3DPRESENT_PARAMETERS sized = *params;
  sized.BackBufferWidth = kWidth;
  sized.BackBufferHeight = kHeight;
  sized.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  HRESULT hr = g_createDevice(d3d, adapter, type, window, flags, &sized, device);
  if (SUCCEEDED(hr) && !g_present)
    g_present = reinterpret_cast<PresentFn>(Patch(
        *device, VtableSlot(&IDirect3DDevice8::Present), reinterpret_cast<void*>(CapturingPresent)));
  return hr;
}

}  // namespace

// The demo calls this one directly: defined here, it stands before the import
// library's, and the system's is found at run time.
IDirect3D8* WINAPI Direct3DCreate8(UINT version) {
  using CreateFn = IDirect3D8*(WINAPI*)(UINT);
  HMODULE d3d8 = LoadLibraryA("d3d8.dll");
  auto create = d3d8 ? reinterpret_cast<CreateFn>(
                           reinterpret_cast<void*>(GetProcAddress(d3d8, "Direct3DCreate8")))
                     : nullptr;
  IDirect3D8* d3d = create ? create(version) : nullptr;
  if (d3d && !g_createDevice)
    g_createDevice = reinterpret_cast<CreateDeviceFn>(Patch(
        d3d, VtableSlot(&IDirect3D8::CreateDevice), reinterpret_cast<void*>(SizedCreateDevice)));
  return d3d;
}

// kernel32's functions are declared as imports, so the demo's calls go
// through this pointer. On 32-bit Windows its symbol carries the stdcall
// decoration and the leading underscore of C names.
#if defined(__i386__)
#define GRASS_TICK_IMPORT "__imp__GetTickCount@0"
#else
#define GRASS_TICK_IMPORT "__imp_GetTickCount"
#endif
extern "C" {
DWORD(WINAPI* g_tickImport)() __asm__(GRASS_TICK_IMPORT) = ScriptedTickCount;
}
