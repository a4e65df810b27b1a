// A thread with a stack of a chosen size (the standard thread leaves the size
// to the system). A thread that cannot be started ends the process.
#pragma once

#include <cstddef>
#include <functional>

namespace varnix::platform {

class Thread {
 public:
  Thread() = default;
  ~Thread();  // joins a thread that was not joined
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void start(std::size_t stack_bytes, std::function<void()> body);
  bool joinable() const { return started_; }
  void join();

 private:
  static void* run(void* self);
  std::function<void()> body_;
  unsigned long handle_ = 0;
  bool started_ = false;
};

}  // namespace varnix::platform
