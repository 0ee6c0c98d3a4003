#pragma once
// A new thread is queued on its starter's processor and often waits there
// for the starter's time slice (3 to 5 ms seen) while other processors
// idle. Barred from that processor, it is placed elsewhere before it first
// runs; once running it takes back the whole set.
#include <pthread.h>
#include <sched.h>

namespace kestrix {

// Fills all with the processors the calling thread may use (an empty set
// when they cannot be read) and, when there are others than the one it
// runs on, sets attr to start a thread off that one: true then.
bool StartAwayFromHere(pthread_attr_t& attr, cpu_set_t& all);

// On the new thread: free to run on all again.
void RunAnywhere(const cpu_set_t& all);

}  // namespace kestrix
