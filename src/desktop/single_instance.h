// One windowed phone per user session. The running phone owns a well-known name
// on the session bus; a later start finds the name taken, hands its arguments to
// the owner and leaves. Without a session bus, a lock file in the user's runtime
// folder keeps the rule (the arguments cannot be handed over then).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _GDBusConnection;

namespace norvo {

// The name, object and interface the running phone serves on the session bus.
inline constexpr const char *PHONE_BUS_NAME = "ca.norvotelecom.Phone";
inline constexpr const char *PHONE_OBJECT_PATH = "/ca/norvotelecom/Phone";
inline constexpr const char *PHONE_INTERFACE = "ca.norvotelecom.Phone";
// The lock file's name inside $XDG_RUNTIME_DIR.
inline constexpr const char *PHONE_LOCK_NAME = "norvo-telecom.lock";

// What the launcher gave a start or an activation to raise the window with:
// the X11 startup notification id (DESKTOP_STARTUP_ID, platform data
// "desktop-startup-id") and the Wayland activation token
// (XDG_ACTIVATION_TOKEN, "activation-token"). Empty when none was given.
struct Activation {
    std::string startup_id;
    std::string token;
    bool operator==(const Activation &) const = default;
};

// One later start or activation: its arguments, read like a command line
// (program path excluded), and how to raise the window for it.
struct HandedStart {
    std::vector<std::string> args;
    Activation activation;
    bool operator==(const HandedStart &) const = default;
};

// The arguments later starts handed over, waiting for the window's thread.
class HandedArguments {
public:
    // Any thread: queues one start and wakes the window's thread.
    void push(HandedStart start);
    // Window's thread: everything queued so far, oldest first.
    std::vector<HandedStart> take();
    // How to wake the window's thread; set once the window exists.
    void set_wake(std::function<void()> wake);

private:
    std::mutex lock_;
    std::vector<HandedStart> queue_;
    std::function<void()> wake_;
};

class PhoneService;

struct PhoneClaim {
    enum class Outcome {
        First,          // this process is the phone: `service` keeps the name and the lock
        HandedOver,     // a running phone took the arguments
        AlreadyRunning, // a running phone holds the lock, and no bus carries the arguments
        Failed,         // a phone holds the name but never took the arguments
    };
    Outcome outcome = Outcome::Failed;
    std::shared_ptr<PhoneService> service;   // First only; kept for the process's life
    std::shared_ptr<HandedArguments> handed; // First only: where later starts' arguments arrive
    std::string message;                      // French, for AlreadyRunning and Failed
};

// Claims the phone for this session, or hands `args` (program path excluded) to
// the phone already running, with this process's DESKTOP_STARTUP_ID and
// XDG_ACTIVATION_TOKEN so that the running phone can raise its window.
PhoneClaim claim_phone(const std::vector<std::string> &args);

// The session bus address to use, or empty when there is none: the environment's
// address, else the user bus socket in $XDG_RUNTIME_DIR. Never starts a bus.
std::string session_bus_address();

// A new private connection to the session bus, or nullptr when there is none.
// The caller owns it (g_object_unref); GDBusConnection from <gio/gio.h>.
_GDBusConnection *open_session_bus();

}  // namespace norvo
