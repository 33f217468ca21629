/*
 * Passes each event to the single installed sink, if there is one.
 */
#include "trace.h"

namespace {
PlatformTraceSink g_sink = nullptr;
}

void SetPlatformTraceSink(PlatformTraceSink sink) { g_sink = sink; }

void PlatformTrace(const char* event) {
  if (g_sink) g_sink(event);
}
