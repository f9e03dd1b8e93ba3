// The only way the rest of the program reaches the SIP engine: starts it on its
// own thread, turns its callback into typed events on a queue, and wraps every
// command behind functions taking ordinary UTF-8 texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/channel.h"
#include "provisioning/sip_account.h"
#include "quality/quality.h"

namespace norvo {

// A watched colleague's busy lamp; Unknown when nothing live is known (show
// the stored status).
enum class PresenceState { Unknown, Available, Ringing, Busy };

// Who calls a ringing colleague, and the early dialog a pickup replaces (tags
// named from the colleague's side). Empty when the server did not say.
struct PresenceCaller {
    std::string name, uri, target, call_id, local_tag, remote_tag;
    bool operator==(const PresenceCaller &) const = default;
};

struct SipEvent {
    struct Registering { unsigned line; std::string msg; };
    struct Registered { unsigned line; std::string msg; };
    struct RegisterFailed { unsigned line; std::string err; };
    struct CallIncoming { std::string call; unsigned line; std::string peer; std::string name; };
    struct CallOutgoing { std::string call; unsigned line; std::string peer; std::string name; };
    struct CallRinging { std::string call; };
    struct CallEstablished { std::string call; unsigned line; std::string peer; std::string codec_info; };
    struct CallClosed { std::string call; std::string reason; };
    struct MediaEncrypted { std::string info; };
    struct TransferFailed { std::string reason; };
    struct CallQuality { std::string call; QualityFigures figures; };
    struct Log { std::string text; };
    // Whether the calls have working audio: "" when they do, else a French reason.
    struct AudioStatus { std::string problem; };
    // About one call: a hold or resume the far end refused (the call stays as
    // it was; detail = the reason), or the far end transferring us (detail =
    // the target's URI; the call to it follows as CallOutgoing).
    struct CallNotice {
        enum class What { HoldRefused, ResumeRefused, TransferRequested };
        std::string call;
        What what;
        std::string detail;
    };

    // A watched number's lamp changed (number exactly as given to watch()).
    struct Presence {
        std::string number;
        PresenceState state;
        PresenceCaller caller;  // Ringing only
    };

    std::variant<Registering, Registered, RegisterFailed, CallIncoming, CallOutgoing, CallRinging,
                 CallEstablished, CallClosed, MediaEncrypted, TransferFailed, CallQuality, Log, AudioStatus,
                 CallNotice, Presence>
        kind;
};

struct AudioDevice {
    std::string id;    // what is saved and handed back to set_audio_devices
    std::string name;  // shown to the user; the id when the device has no description

    bool operator==(const AudioDevice &) const = default;
};

using SipEventReceiver = Channel<SipEvent>::Receiver;

// Starts the engine thread with lines[0]; further lines are added 350 ms later by
// a short-lived thread. Replaces the event queue: the receiver returned by a
// previous start gets nothing more. Engine failures arrive as RegisterFailed.
SipEventReceiver start_engine(std::string ca_file, std::vector<SipAccount> lines, const std::string &playback,
                              const std::string &capture);
void stop_engine();
// Waits until no engine thread runs (a stopping engine has sent its BYEs and
// un-REGISTERs and closed), at most `limit`; true when none runs.
bool wait_engine_stopped(std::chrono::milliseconds limit);

void add_line(unsigned line, const SipAccount &account);
void select_line(int line);
void reregister();
void dial(std::string_view target);
void answer(std::string_view call);
void hangup(std::string_view call);
void set_hold(std::string_view call, bool hold);
void set_mute(bool mute);
void transfer(std::string_view call, std::string_view target);
void attended_transfer(std::string_view call, std::string_view consult_call);
void conference();
// Replaces the numbers whose lamps the active line watches (at most 50 used;
// empty stops); each gets Presence Unknown at once, then its live state.
void watch(const std::vector<std::string> &numbers);
// Picks up a watched colleague's ringing call; the call arrives as any
// outgoing call, a failure as a Log in French.
void pickup(std::string_view number);
// The event text of kind 21 read back (exposed for tests).
SipEvent::Presence parse_presence(std::string number, std::string_view extra);
void send_dtmf(std::string_view call, char32_t key);
void set_audio_devices(std::string_view playback, std::string_view capture);
// Echo cancellation, noise suppression and high-pass filter of the microphone:
// for the next start and for the running engine (on by default).
void set_audio_processing(bool on);

// Enumerates on a worker thread and waits for it; any failure gives an empty list.
std::vector<AudioDevice> list_devices(bool capture);
std::vector<AudioDevice> list_input_devices();
std::vector<AudioDevice> list_output_devices();

// Takes effect at the next start.
void set_user_agent(std::string_view agent);

// Installs the function run on the engine thread for every incoming call, before
// its event is queued. Only the first installation counts.
void set_incoming_hook(std::function<void()> hook);

// 64 lower-case hexadecimal digits, or "" when the engine module fails.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// HMAC of "user@domain:ts" keyed by key, as the provider's web services expect.
std::string sms_auth_token(std::string_view user, std::string_view domain, std::int64_t ts, std::string_view key);

namespace sip_detail {
// The engine callback, exposed for tests.
void on_c_event(int kind, int line, const char *call_id, const char *text, const char *extra);
}

}  // namespace norvo
