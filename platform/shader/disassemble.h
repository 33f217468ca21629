// Disassembly of vs.1.x / ps.1.x token streams, one line of text per token,
// for tools and test diagnostics.
#pragma once

#include <d3d8.h>

#include <cstddef>
#include <string>
#include <vector>

namespace shader {

// Describes each of the count words; malformed input gives "?" lines rather
// than failing. lines gets exactly count entries.
void DisassembleWords(const DWORD* tokens, size_t count, std::vector<std::string>* lines);

}  // namespace shader
