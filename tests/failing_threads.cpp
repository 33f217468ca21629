/*
 * Defines pthread_create for the program and forwards each call to the system's own, unless a
 * countdown set beforehand has reached zero.
 */
#include "failing_threads.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>

namespace {

std::atomic<int> g_allowed{-1};  // negative: every thread starts

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

void FailThreadsAfter(int allowed) { g_allowed = allowed; }
void AllowAllThreads() { g_allowed = -1; }

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  // RTLD_NEXT looks past this definition; calling pthread_create by name would recurse.
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  int left = g_allowed.load();
  if (left == 0) return EAGAIN;
  // After FailThreadsAfter(2), successive calls see 2, 1, then 0.
  if (left > 0) --g_allowed;
  return real(thread, attr, start, arg);
}
