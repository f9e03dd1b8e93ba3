// The small always-on-top call window (tray thread only) and the two things its
// clicks reach in the rest of the tray module.
#pragma once

#include <cstdint>
#include <string>

namespace systray_internal {

// One call as shown: a copy handed to the tray thread, never shared.
struct CallShown {
    int kind = 0;       // 0 hidden, 1 incoming, 2 in progress
    std::string line;   // caller line
    std::string info;   // line name (incoming) or timer (in progress)
};

// Tray thread only.
void mini_window_create();
void mini_window_refresh(const CallShown &call);
void mini_window_destroy();

// The front's side, reached through the host table the module was started
// with; called on the tray thread.
void show_main_now();
void run_action(std::uint32_t code);
// Records whether a tray host is present (tray thread).
void set_host_present(bool present);

}  // namespace systray_internal
