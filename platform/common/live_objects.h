// A count of the platform's live COM objects (Direct3D objects, resources,
// D3DX buffers and fonts), so tests can prove a clean shutdown.
#pragma once

int PlatformLiveObjects();
void PlatformObjectCreated();
void PlatformObjectDestroyed();
