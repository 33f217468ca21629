// The grass field's generator and builder.
#pragma once

#include <windows.h>

#include "grass_vertex.h"

extern const GrassVertex BladeTemplate[6];
extern DWORD RandomState;

// The next draw of the fixed-seed generator, 0 to 32767.
int NextRandom();
// Creates g_pGrassVB and fills it with GrassBladeCount blades.
void BuildGrassField();
