// Notices that the machine woke from sleep: logind's PrepareForSleep(false)
// on the system bus, and, where there is no logind, a jump of the clocks that
// count suspended time against the monotonic clock. Engine thread only.
#pragma once

namespace vorovedu {

struct ResumeWatch;
using resumed_h = void(void *arg);

// Always succeeds but for memory: without a system bus only the clock check
// runs. `bus_watched` tells which.
int resume_watch_start(ResumeWatch **out, resumed_h *resumed, void *arg,
		       bool *bus_watched);
void resume_watch_stop(ResumeWatch *watch);

}  // namespace vorovedu
