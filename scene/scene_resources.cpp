#include "scene.h"

// Textures, pipeline state, camera, buffers and shaders come with the scene resources.
int InitScene() { return 1; }

// Releases what InitScene made; nothing yet.
void ReleaseScene() {}
