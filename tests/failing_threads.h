// Threads the system will not start, on demand: this test program stands in
// for pthread_create, so that once armed, every creation after the first few
// fails with EAGAIN as it does when stacks no longer fit.
#pragma once

// Lets `allowed` more threads start, then fails the rest until disarmed.
void FailThreadsAfter(int allowed);
void AllowAllThreads();
