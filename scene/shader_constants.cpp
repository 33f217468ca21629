#include "scene.h"

// The animation clock and the constant uploads come with the drawing work.
void UpdateShaderConstants() {}
