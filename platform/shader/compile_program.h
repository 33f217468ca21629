// What both compilers do around their own translation of a token stream.
#pragma once

#include <new>

#include "../common/diagnostics.h"
#include "tokens.h"

namespace shader {

// Fills *out with translate(decoded stream), cleared first: a stream that is
// not a valid program is reported under the name of the call that was given
// it, and memory running out is an error code rather than an exception.
template <typename ProgramPtr, typename Translate>
HRESULT CompileProgram(const char* call, bool pixel, const DWORD* tokens, size_t maxWords,
                       ProgramPtr* out, Translate translate) {
  if (!out) return D3DERR_INVALIDCALL;
  out->reset();
  try {
    DecodedProgram decoded;
    const char* reason = nullptr;
    if (!DecodeProgram(tokens, maxWords, pixel, &decoded, &reason)) {
      PlatformDiagnostic("%s: %s", call, reason);
      return D3DERR_INVALIDCALL;
    }
    *out = translate(decoded);
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace shader
