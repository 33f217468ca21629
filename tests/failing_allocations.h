// Exhausted memory on demand: this test program replaces operator new so that
// a chosen allocation fails (throws std::bad_alloc, or returns null for the
// nothrow form), as it would with the address space used up.
#pragma once

#include <functional>

// Runs body with the C++ allocations it makes failing from the nth on
// (counting from 1), as memory runs out. Returns whether any failed, and in
// *outstanding the allocations body left unfreed.
bool RunWithAllocationFailing(int nth, const std::function<void()>& body, long* outstanding);

// The same for a stretch a test marks itself (from a hook on the program's
// events, say): allocations on any thread fail from the nth after Start on
// until Stop, which returns how many failed.
void StartFailingAllocations(long nth);
long StopFailingAllocations();
