// What every object of the Direct3D stand-in shares: reference counting,
// the count of live objects tests read, and the memory extents of buffers.
#pragma once

#include <windows.h>

#include <cstddef>

#include "../common/com_object.h"

namespace d3d8 {

// Objects of the platform alive right now (Direct3D objects, devices,
// resources, D3DX buffers and fonts).
int LiveObjectCount();

// Blocks of memory whose size the platform knows (D3DX buffers). The device
// is handed bare token pointers; when one lies in a known block, it reads no
// further than the block's end. Returns the bytes from p to the end of its
// block, or fallback when p is in no known block.
void RegisterMemoryExtent(const void* begin, size_t bytes);
void UnregisterMemoryExtent(const void* begin);
size_t MemoryExtentFrom(const void* p, size_t fallback);

// Direct3D's objects count their references as D3DX's do.
template <class Interface>
using RefCounted = ComObject<Interface>;

}  // namespace d3d8
