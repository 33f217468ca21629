// Puts the demo's statics back as a new process has them, so every benchmark
// run draws the same field at the same moment.
#pragma once

#include "scene/grass_field.h"

extern FLOAT AnimationTime;
extern DWORD NextAnimationTick;

inline void ResetSceneStatics() {
  RandomState = 1;
  AnimationTime = 1.0f;
  NextAnimationTick = 0;
}
