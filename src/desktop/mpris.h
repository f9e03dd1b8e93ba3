// The phone as a media player on the session bus (MPRIS 2) while a call rings
// or is in progress, so that a headset's or keyboard's play/pause key and the
// desktop's media controls answer and end calls. The name
// org.mpris.MediaPlayer2.norvo_telecom is owned only while a call exists;
// /org/mpris/MediaPlayer2 serves org.mpris.MediaPlayer2 and its Player.
//
//   PlayPause  answers the ringing call, else hangs up the call in progress
//              (what the call workspace's "Répondre" and "Raccrocher" do)
//   Play       answers the ringing call, or resumes the call on hold
//   Stop       refuses the ringing call, else hangs up the call in progress
//   Pause      does nothing: programs pause every player when something else
//              happens (another player starting, a mobile phone ringing), and
//              that must not hold or end a call
//   Raise      shows the window
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/calls.h"

namespace norvo {

struct NorvoApp;

inline constexpr const char *PLAYER_BUS_NAME = "org.mpris.MediaPlayer2.norvo_telecom";
inline constexpr const char *PLAYER_OBJECT_PATH = "/org/mpris/MediaPlayer2";

// What the player shows: the call its controls act on.
struct PlayerState {
    enum class Status { NoCall, Ringing, InCall, OnHold };
    Status status = Status::NoCall;
    std::string title;  // that call's peer
    bool operator==(const PlayerState &) const = default;
};

enum class PlayerCommand { PlayPause, Play, Pause, Stop, Raise };

// The ringing incoming call first, else the focused call (the first call when
// none is focused).
PlayerState player_state(const CallManager &calls);

// What a command does to the calls; nullopt when nothing (Pause, Raise, or no
// call the command applies to).
std::optional<CallAction> call_action_for(const CallManager &calls, PlayerCommand command);

class MediaPlayerService;

// Connects to the session bus and serves the player object (no name owned
// yet) on a thread of its own; `wake` is called from that thread when a
// command arrives. nullptr without a session bus.
std::shared_ptr<MediaPlayerService> start_media_player(std::function<void()> wake);

// Window's thread, every frame: owns the name while the state has a call and
// releases it when none is left, and tells the desktop what changed. Cheap
// when nothing did.
void publish_player_state(MediaPlayerService &player, const PlayerState &state);

// Window's thread: carries out the commands received since the last frame, as
// the call workspace's buttons do. Returns whether the window is to be raised.
bool take_player_commands(MediaPlayerService &player, NorvoApp &app);

}  // namespace norvo
