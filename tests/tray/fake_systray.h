// A recording stand-in for the tray module (fake_systray.cpp).
#pragma once

#include <string>
#include <vector>

#include "systray.h"

struct FakeSystray {
    struct NotifyCall {
        int kind;
        std::string peer, name, info;
        bool operator==(const NotifyCall &) const = default;
    };
    std::vector<NotifyCall> calls;
};
extern FakeSystray FAKE_SYSTRAY;
