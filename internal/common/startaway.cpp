/*
 * Reads the caller's processor set and derives a start mask that leaves out the processor it runs
 * on; the new thread later takes back the full set.
 */
#include "internal/common/startaway.h"

namespace kestrix {

bool StartAwayFromHere(pthread_attr_t& attr, cpu_set_t& all) {
  CPU_ZERO(&all);
  if (::sched_getaffinity(0, sizeof all, &all) != 0) {
    CPU_ZERO(&all);
    return false;
  }
  const int here = ::sched_getcpu();
  // With a single processor, clearing it would leave an empty mask.
  if (here < 0 || !CPU_ISSET(here, &all) || CPU_COUNT(&all) < 2) return false;
  cpu_set_t others = all;
  CPU_CLR(here, &others);
  return ::pthread_attr_setaffinity_np(&attr, sizeof others, &others) == 0;
}

void RunAnywhere(const cpu_set_t& all) { (void)::pthread_setaffinity_np(::pthread_self(), sizeof all, &all); }

}  // namespace kestrix
