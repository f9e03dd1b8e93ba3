// Watches the system's network addresses and routes (netlink, on the engine
// thread's event loop) and calls back once a burst of changes has settled.
#pragma once

namespace vorovedu {

struct NetWatch;
using net_changed_h = void(void *arg);

// 0, or an errno when the kernel's route messages cannot be had (the engine
// then runs without the watch).
int net_watch_start(NetWatch **out, net_changed_h *changed, void *arg);
void net_watch_stop(NetWatch *watch);

}  // namespace vorovedu
