// Observation of platform events (messages sent, objects destroyed, failed
// calls) for tests and tools. With no sink installed, as in the shipped
// program, tracing costs one pointer test.
#pragma once

using PlatformTraceSink = void (*)(const char* event);

void SetPlatformTraceSink(PlatformTraceSink sink);
void PlatformTrace(const char* event);
