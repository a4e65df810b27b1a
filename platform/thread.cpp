/*
 * Runs a stored std::function on a pthread with the requested stack size, through the static run
 * trampoline. The handle is kept as unsigned long, which the static_assert checks is wide enough.
 * Any failing pthread call aborts the process.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <cstdlib>
#include <utility>

namespace varnix::platform {

static_assert(sizeof(unsigned long) >= sizeof(pthread_t));

Thread::~Thread() {
  if (started_) join();
}

void* Thread::run(void* self) {
  // The Thread object must outlive the body; the destructor joins to keep that true.
  static_cast<Thread*>(self)->body_();
  return nullptr;
}

void Thread::start(std::size_t stack_bytes, std::function<void()> body) {
  body_ = std::move(body);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) std::abort();
  if (pthread_attr_setstacksize(&attributes, stack_bytes) != 0) std::abort();
  pthread_t handle;
  if (pthread_create(&handle, &attributes, &Thread::run, this) != 0) std::abort();
  pthread_attr_destroy(&attributes);
  handle_ = static_cast<unsigned long>(handle);
  started_ = true;
}

void Thread::join() {
  if (!started_) return;
  if (pthread_join(static_cast<pthread_t>(handle_), nullptr) != 0) std::abort();
  started_ = false;
}

}  // namespace varnix::platform
