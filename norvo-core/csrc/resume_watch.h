// Notices that the machine woke from sleep: logind's PrepareForSleep(false)
// on the system bus, and, where there is no logind, a jump of the clocks that
// count suspended time against the monotonic clock. Before the machine
// sleeps (PrepareForSleep(true)) it says so, to the holder of logind's delay
// inhibitor taken here. Engine thread only.
#pragma once

namespace vorovedu {

struct ResumeWatch;
using resumed_h = void(void *arg);
using sleeping_h = void(void *arg);

// Always succeeds but for memory: without a system bus only the clock check
// runs. `bus_watched` tells which.
int resume_watch_start(ResumeWatch **out, resumed_h *resumed, sleeping_h *sleeping,
		       void *arg, bool *bus_watched);
// Asks logind for a delay inhibitor unless one is held or asked for already
// (nothing without a system bus); the answer comes in later.
void resume_watch_hold_sleep(ResumeWatch *watch);
// Releases the inhibitor, if any: the machine may sleep now.
void resume_watch_let_sleep(ResumeWatch *watch);
void resume_watch_stop(ResumeWatch *watch);

}  // namespace vorovedu
