#pragma once
// Keeps the calling thread (and the threads it starts meanwhile) on one of
// the processors it may run on, for as long as the object lives: code that
// sizes its thread count by the usable processors then works alone. Header
// only, so that benchmarks can use it without the test library.
#include <sched.h>

namespace kestrix::testutil {

class OneProcessor {
 public:
  OneProcessor() {
    ::sched_getaffinity(0, sizeof saved_, &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &saved_)) {
        CPU_SET(i, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
  ~OneProcessor() { ::sched_setaffinity(0, sizeof saved_, &saved_); }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_;
};

}  // namespace kestrix::testutil
