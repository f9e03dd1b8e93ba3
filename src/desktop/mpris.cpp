// The media-player object: its state and commands cross between the window's
// thread and a bus thread of its own through one locked record, so that a
// media key is answered at once however busy the window is.
#include "desktop/mpris.h"

#include <gio/gio.h>

#include <mutex>
#include <thread>
#include <utility>

#include "app/norvo_app.h"
#include "desktop/bus_loop.h"
#include "desktop/single_instance.h"

namespace norvo {

namespace {

// The order of the two interfaces is part of the code: serve() registers interfaces[0] and
// interfaces[1] of the parsed node and keeps their ids at the same places in objects. Every
// property is declared read-only, which is why VTABLE can leave its setter null.
constexpr const char *INTERFACES_XML = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition">
      <arg name="TrackId" type="o" direction="in"/>
      <arg name="Position" type="x" direction="in"/>
    </method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

constexpr const char *PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
// One fixed path stands for whichever call is shown, so going from one call to another changes the
// title but not the track id.
constexpr const char *CALL_TRACK = "/ca/norvotelecom/Phone/call";
constexpr const char *NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

const char *playback_status(PlayerState::Status status)
{
    switch (status) {
    case PlayerState::Status::NoCall: return "Stopped";
    case PlayerState::Status::Ringing: return "Paused";  // Play answers
    case PlayerState::Status::InCall: return "Playing";
    case PlayerState::Status::OnHold: return "Paused";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers
    // that check enum switches can point out a status added later.
    return "Stopped";
}

// The call's state in the words of the call workspace.
const char *status_words(PlayerState::Status status)
{
    switch (status) {
    case PlayerState::Status::NoCall: return "";
    case PlayerState::Status::Ringing: return "Appel entrant";
    case PlayerState::Status::InCall: return "En cours";
    case PlayerState::Status::OnHold: return "En attente";
    }
    return "";
}

// Builds a new dictionary at each request. A ringing call from "Alice" gives CALL_TRACK, the title
// "Alice" and the artist list ["Appel entrant"]; with no call only the NO_TRACK id is present, so
// no old title stays behind.
GVariant *metadata(const PlayerState &state)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    const bool call = state.status != PlayerState::Status::NoCall;
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(call ? CALL_TRACK : NO_TRACK));
    if (call) {
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(state.title.c_str()));
        // The list ends with nullptr because the length -1 below makes GLib count up to it.
        const char *artist[] = {status_words(state.status), nullptr};
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artist, -1));
    }
    return g_variant_builder_end(&builder);
}

// Both on_get_property and show_pending read their values here, so a property that is asked for
// and one that is announced cannot disagree for the same state. The result is a fresh floating
// variant, which the caller's GLib function takes over.
GVariant *player_property(const PlayerState &state, const char *name)
{
    const std::string_view n(name);
    const bool call = state.status != PlayerState::Status::NoCall;
    if (n == "PlaybackStatus") return g_variant_new_string(playback_status(state.status));
    if (n == "Metadata") return metadata(state);
    if (n == "Rate" || n == "Volume" || n == "MinimumRate" || n == "MaximumRate") return g_variant_new_double(1.0);
    if (n == "Position") return g_variant_new_int64(0);
    // True in the two states where Play has something to do: answer the ringing call or resume the
    // held one. During a running call it is false.
    if (n == "CanPlay")
        return g_variant_new_boolean(state.status == PlayerState::Status::Ringing ||
                                     state.status == PlayerState::Status::OnHold);
    // PlayPause is offered only with CanPause; it is the key that matters.
    if (n == "CanPause") return g_variant_new_boolean(call);
    if (n == "CanControl") return g_variant_new_boolean(true);
    return g_variant_new_boolean(false);  // CanGoNext, CanGoPrevious, CanSeek
}

GVariant *root_property(const char *name)
{
    const std::string_view n(name);
    if (n == "Identity") return g_variant_new_string("Norvo Télécom");
    if (n == "DesktopEntry") return g_variant_new_string("norvo-telecom");
    if (n == "CanRaise") return g_variant_new_boolean(true);
    // A null pointer with length 0 makes an empty string array, the type the XML declares for both
    // properties.
    if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
    return g_variant_new_boolean(false);  // CanQuit, HasTrackList
}

// nullopt is not an error for the caller on the bus: on_method_call queues nothing and still sends
// a normal reply.
std::optional<PlayerCommand> command_named(std::string_view method)
{
    if (method == "PlayPause") return PlayerCommand::PlayPause;
    if (method == "Play") return PlayerCommand::Play;
    if (method == "Pause") return PlayerCommand::Pause;
    if (method == "Stop") return PlayerCommand::Stop;
    if (method == "Raise") return PlayerCommand::Raise;
    return std::nullopt;  // Quit (CanQuit is false), Next, Previous, Seek, SetPosition, OpenUri: no effect
}

}  // namespace

class MediaPlayerService {
public:
    // Set before serve() starts the thread and not changed afterwards, so the bus thread calls it
    // without the lock. It must hold a callable, since on_method_call does not test it.
    std::function<void()> wake;
    GDBusConnection *bus = nullptr;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    // Registration ids, in the order of the XML's interfaces; 0 means not registered.
    guint objects[2] = {0, 0};
    std::thread thread;

    // Window's thread only.
    PlayerState published;

    // Bus thread only: what the object serves, and the name's owner id.
    PlayerState served;
    // 0 means no name is held; show_pending uses it as the flag for whether to take or release the
    // name. The destructor reads it too, but only after the bus thread has stopped.
    guint name_owner = 0;

    // Both threads.
    std::mutex lock;
    // A single slot, not a queue: if two states are published before the bus thread looks, the
    // newer one replaces the older and both wake-ups serve the newer.
    PlayerState pending;
    std::vector<PlayerCommand> commands;

    // The loop is stopped first, so no callback is using the fields while they are released. Each
    // step tests its own field because start_media_player also drops objects that were only partly
    // set up: when a registration fails, for example, the context exists but the loop does not.
    ~MediaPlayerService()
    {
        if (loop)
            stop_bus_loop(loop, context, thread);
        if (bus) {
            if (name_owner)
                g_bus_unown_name(name_owner);
            for (const guint id : objects)
                if (id)
                    g_dbus_connection_unregister_object(bus, id);
            // Closing is possible because open_session_bus() made this connection for this object
            // alone.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (context)
            g_main_context_unref(context);
    }

    bool serve();
    void show_pending();
};

namespace {

void on_method_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method, GVariant *,
                    GDBusMethodInvocation *invocation, gpointer user_data)
{
    auto &player = *static_cast<MediaPlayerService *>(user_data);
    if (const std::optional<PlayerCommand> command = command_named(method)) {
        {
            // The guard's block ends before wake(), so the callback runs without the lock and the
            // window's thread can fetch the command at once.
            std::lock_guard guard(player.lock);
            player.commands.push_back(*command);
        }
        player.wake();
    }
    // Null stands for an empty reply, which fits since none of the declared methods has an output
    // argument. It means the command was queued, not that the call has already been answered or
    // ended.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant *on_get_property(GDBusConnection *, const gchar *, const gchar *, const gchar *interface,
                          const gchar *name, GError **, gpointer user_data)
{
    // No lock is needed: served is written by show_pending on this same thread.
    const auto &player = *static_cast<MediaPlayerService *>(user_data);
    if (g_strcmp0(interface, PLAYER_INTERFACE) == 0)
        return player_property(player.served, name);
    return root_property(name);
}

const GDBusInterfaceVTable VTABLE = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

bool MediaPlayerService::serve()
{
    context = g_main_context_new();
    // GDBus delivers an object's calls to the context that is the thread's default when the object
    // is registered. Without this push they would go to the caller's own context rather than to
    // the bus thread.
    g_main_context_push_thread_default(context);
    if (GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(INTERFACES_XML, nullptr)) {
        for (int i = 0; i < 2; ++i)
            objects[i] = g_dbus_connection_register_object(bus, PLAYER_OBJECT_PATH, node->interfaces[i], &VTABLE,
                                                           this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    // Popped before the failure return below, so the calling thread gets its former default
    // context back on both paths.
    g_main_context_pop_thread_default(context);
    if (!objects[0] || !objects[1])
        return false;
    // The thread starts last, once the context, the objects and the loop it relies on are in
    // place.
    loop = g_main_loop_new(context, FALSE);
    thread = start_bus_loop(loop, context);
    return true;
}

// Bus thread: serves the newest state, takes or gives up the name, and tells
// the desktop's media controls what changed.
void MediaPlayerService::show_pending()
{
    {
        // Only the copy is made under the lock; the bus work below uses served, so it never holds
        // up the window's thread.
        std::lock_guard guard(lock);
        served = pending;
    }
    const bool call = served.status != PlayerState::Status::NoCall;
    // Only the edges act: going from a running call to a held one keeps the name, and a second
    // state without a call releases nothing.
    if (call && !name_owner) {
        name_owner = g_bus_own_name_on_connection(bus, PLAYER_BUS_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                                  nullptr, nullptr, nullptr);
    } else if (!call && name_owner) {
        g_bus_unown_name(name_owner);
        name_owner = 0;
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    // These four are the properties whose value player_property derives from the state; the others
    // are constants. A new property that depends on the state must be added here, or media
    // controls will not hear of its changes.
    for (const char *name : {"PlaybackStatus", "Metadata", "CanPlay", "CanPause"})
        g_variant_builder_add(&changed, "{sv}", name, player_property(served, name));
    g_dbus_connection_emit_signal(bus, nullptr, PLAYER_OBJECT_PATH, "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", PLAYER_INTERFACE, &changed, nullptr), nullptr);
}

PlayerState player_state(const CallManager &calls)
{
    if (const std::optional<std::string> incoming = calls.incoming_id()) {
        // The leg may be missing for the id; the state is then still Ringing, with an empty title.
        const CallLeg *leg = calls.leg(*incoming);
        return {PlayerState::Status::Ringing, leg ? leg->peer : std::string{}};
    }
    const std::optional<std::string> focused = calls.focused_id();
    const CallLeg *leg = focused ? calls.leg(*focused) : nullptr;
    // Also covers a focused id that has no leg, so a call is shown as long as one exists.
    if (!leg && !calls.legs.empty())
        leg = &calls.legs.front();
    if (!leg)
        return {};
    return {leg->on_hold ? PlayerState::Status::OnHold : PlayerState::Status::InCall, leg->peer};
}

// A ringing call takes precedence over the current one. With "a" ringing and "b" focused,
// PlayPause and Play answer "a" and Stop refuses "a"; "b" is not named in the action. With nothing
// ringing, PlayPause hangs up "b" even when it is on hold; only Play resumes it.
std::optional<CallAction> call_action_for(const CallManager &calls, PlayerCommand command)
{
    const std::optional<std::string> incoming = calls.incoming_id();
    std::optional<std::string> current = calls.focused_id();
    if (!current && !calls.legs.empty())
        current = calls.legs.front().id;
    switch (command) {
    case PlayerCommand::PlayPause:
        if (incoming)
            return CallAction{CallAction::Answer{*incoming}};
        if (current)
            return CallAction{CallAction::Hangup{*current}};
        return std::nullopt;
    case PlayerCommand::Play:
        if (incoming)
            return CallAction{CallAction::Answer{*incoming}};
        if (const CallLeg *leg = current ? calls.leg(*current) : nullptr; leg && leg->on_hold)
            return CallAction{CallAction::Resume{*current}};
        return std::nullopt;
    case PlayerCommand::Stop:
        if (incoming)
            return CallAction{CallAction::Hangup{*incoming}};
        if (current)
            return CallAction{CallAction::Hangup{*current}};
        return std::nullopt;
    // Raise concerns the window and not the calls: take_player_commands reports it through its
    // return value.
    case PlayerCommand::Pause:
    case PlayerCommand::Raise:
        return std::nullopt;
    }
    return std::nullopt;
}

std::shared_ptr<MediaPlayerService> start_media_player(std::function<void()> wake)
{
    auto player = std::make_shared<MediaPlayerService>();
    player->wake = std::move(wake);
    player->bus = open_session_bus();
    // On failure the only reference goes away here, and the destructor releases whatever had been
    // opened.
    if (!player->bus || !player->serve())
        return nullptr;
    return player;
}

void publish_player_state(MediaPlayerService &player, const PlayerState &state)
{
    // published starts as NoCall, so nothing is sent to the bus thread before the first call
    // appears.
    if (state == player.published)
        return;
    player.published = state;
    {
        std::lock_guard guard(player.lock);
        player.pending = state;
    }
    // Hands the work to the bus thread's context, since served and name_owner belong to that
    // thread. The callback carries a plain pointer, so the service must live until its loop has
    // stopped, which its destructor sees to.
    g_main_context_invoke(
        player.context,
        [](gpointer p) -> gboolean {
            static_cast<MediaPlayerService *>(p)->show_pending();
            return G_SOURCE_REMOVE;
        },
        &player);
}

bool take_player_commands(MediaPlayerService &player, NorvoApp &app)
{
    std::vector<PlayerCommand> commands;
    {
        std::lock_guard guard(player.lock);
        // Empties the queue in one step, so the actions below run without the lock and commands
        // arriving meanwhile wait for the next pass.
        commands = std::exchange(player.commands, {});
    }
    bool raise = false;
    // The action is looked up inside the loop because each command must be judged by the calls as
    // the one before left them. Pause followed by Raise changes no call and returns true.
    for (const PlayerCommand command : commands) {
        raise = raise || command == PlayerCommand::Raise;
        if (const std::optional<CallAction> action = call_action_for(app.calls, command))
            handle_call_effects(app, app.calls.apply(*action));
    }
    return raise;
}

}  // namespace norvo
