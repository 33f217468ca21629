/*
 * Keeps one process-wide atomic count, so objects may be made and destroyed on any thread.
 */
#include "live_objects.h"

#include <atomic>

namespace {
std::atomic<int> g_liveObjects{0};
}

int PlatformLiveObjects() { return g_liveObjects; }
void PlatformObjectCreated() { ++g_liveObjects; }
void PlatformObjectDestroyed() { --g_liveObjects; }
