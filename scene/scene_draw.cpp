#include "scene.h"

// The ground and grass draws come with the drawing work.
void DrawScene() {}
