#include "scene.h"

// The frame counter and its text come with the overlay.
void DrawFrameRate() {}
