// The notification-area module: one thread owns GTK and runs its loop; it holds
// the status icon (AppIndicator, a StatusNotifierItem or its XEmbed fallback)
// with its menu, sends the incoming-call notification (libnotify) and keeps the
// call window. Other threads only queue work onto that loop.
#include "systray.h"

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "indicator.h"
#include "mini_window.h"

namespace {

using systray_internal::CallShown;

constexpr const char *NOTIFY_APP = "Norvo Télécom";
constexpr const char *NOTIFY_SUMMARY = "📞 Norvo Télécom — Appel entrant";
constexpr int MAX_ICON_SIDE = 1024;
constexpr std::size_t INFO_MAX_BYTES = 127;
constexpr auto END_WAIT = std::chrono::seconds(2);

enum class TrayState { Idle, Running, Ended };

// Shared between threads.
std::atomic<TrayState> g_state{TrayState::Idle};
std::atomic<SystrayAction> g_callback{nullptr};
std::atomic<SystrayHost> g_host{SystrayHost::Unknown};
std::mutex g_main_lock;
SystrayMainWindow g_main_window;
std::mutex g_end_lock;
std::condition_variable g_end_cv;
bool g_loop_ended = false;
// The window's first frame, which the tray thread may wait for before GTK starts.
constexpr auto SHOWN_WAIT = std::chrono::seconds(3);
std::mutex g_shown_lock;
std::condition_variable g_shown_cv;
bool g_wait_for_shown = false;
bool g_shown = false;

// Tray thread only.
thread_local bool t_on_tray_thread = false;
bool g_notify_ready = false;

std::string valid_utf8(const std::string &text)
{
    gchar *valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

std::string cut_info(const char *info)
{
    std::string text = info ? info : "";
    if (text.size() > INFO_MAX_BYTES) {
        std::size_t end = INFO_MAX_BYTES;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

// True when the notification server reads markup in bodies: then every text
// from a peer must be escaped, or a caller named "Dufour & Fils <b>" would be
// shown bold, cut, or not at all.
bool server_reads_markup()
{
    bool markup = false;
    GList *caps = notify_get_server_caps();
    for (GList *c = caps; c; c = c->next)
        markup = markup || g_strcmp0(static_cast<const char *>(c->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

std::string markup_escaped(const std::string &text)
{
    gchar *escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out = escaped;
    g_free(escaped);
    return out;
}

void show_notification(const CallShown &call)
{
    if (!g_notify_ready)
        return;
    const std::string line = server_reads_markup() ? markup_escaped(call.line) : call.line;
    const std::string body = line + " vous appelle sur votre poste.";
    NotifyNotification *notification = notify_notification_new(NOTIFY_SUMMARY, body.c_str(), "call-start");
    GError *error = nullptr;
    // Without a session bus or a notification server this fails; the call
    // window still shows the call.
    if (!notify_notification_show(notification, &error))
        g_clear_error(&error);
    g_object_unref(notification);
}

// Removes the icon and the call window and leaves the loop (tray thread).
void end_on_tray_thread()
{
    systray_internal::indicator_hide();
    systray_internal::mini_window_destroy();
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void mark_loop_ended()
{
    {
        std::lock_guard lock(g_end_lock);
        g_loop_ended = true;
    }
    g_end_cv.notify_all();
}

void run_tray_thread(std::vector<std::uint8_t> rgba, int width, int height)
{
    t_on_tray_thread = true;
    {
        std::unique_lock lock(g_shown_lock);
        if (g_wait_for_shown)
            g_shown_cv.wait_for(lock, SHOWN_WAIT, [] { return g_shown; });
    }
    // Under a Wayland session the main window runs through XWayland; GTK follows
    // it onto X11 when XWayland is there, because only X11 lets the call window
    // keep its corner and stay above. With no X11 at all, GTK's own choice
    // (Wayland) stands and the call window becomes an ordinary window.
    gdk_set_allowed_backends(systray_detail::gdk_backends(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")));
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "Zone de notification indisponible : aucun affichage graphique.\n");
        g_host = SystrayHost::Absent;
        g_state = TrayState::Ended;
        mark_loop_ended();
        return;
    }
    // The shared session connection (null without a session bus).
    GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session)
        g_host = SystrayHost::Absent;
    g_notify_ready = notify_init(NOTIFY_APP);
    systray_internal::mini_window_create();
    systray_internal::indicator_create(std::move(rgba), width, height, session);
    gtk_main();
    systray_internal::indicator_destroy();
    if (g_notify_ready)
        notify_uninit();
    if (session)
        g_object_unref(session);
    mark_loop_ended();
}

gboolean show_main_idle(gpointer)
{
    systray_internal::show_main_now();
    return G_SOURCE_REMOVE;
}

gboolean show_call_idle(gpointer data)
{
    const auto *call = static_cast<const CallShown *>(data);
    if (call->kind == 1)
        show_notification(*call);
    systray_internal::mini_window_refresh(*call);
    return G_SOURCE_REMOVE;
}

void delete_call(gpointer data) { delete static_cast<CallShown *>(data); }

gboolean end_idle(gpointer)
{
    end_on_tray_thread();
    return G_SOURCE_REMOVE;
}

}  // namespace

namespace systray_internal {

void show_main_now()
{
    std::function<void()> show;
    {
        std::lock_guard lock(g_main_lock);
        show = g_main_window.show;
    }
    if (show)
        show();
}

void run_action(std::uint32_t code)
{
    if (SystrayAction action = g_callback.load())
        action(code);
}

void set_host_present(bool present) { g_host = present ? SystrayHost::Present : SystrayHost::Absent; }

}  // namespace systray_internal

void systray_defer_until_shown()
{
    std::lock_guard lock(g_shown_lock);
    g_wait_for_shown = true;
}

void systray_main_window_shown()
{
    {
        std::lock_guard lock(g_shown_lock);
        g_shown = true;
    }
    g_shown_cv.notify_all();
}

void systray_init(SystrayAction action, const std::uint8_t *rgba, int width, int height)
{
    TrayState expected = TrayState::Idle;
    if (!g_state.compare_exchange_strong(expected, TrayState::Running))
        return;
    g_callback = action;
    std::vector<std::uint8_t> pixels;
    if (rgba && width > 0 && height > 0 && width <= MAX_ICON_SIDE && height <= MAX_ICON_SIDE)
        pixels.assign(rgba, rgba + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // Never joined: the thread ends with its loop, or with the process.
    std::thread(run_tray_thread, std::move(pixels), width, height).detach();
}

void systray_set_main_window(SystrayMainWindow window)
{
    std::lock_guard lock(g_main_lock);
    g_main_window = std::move(window);
}

void systray_show_main()
{
    if (g_state == TrayState::Running)
        g_idle_add(show_main_idle, nullptr);
}

void systray_hide_main()
{
    std::function<void()> hide;
    {
        std::lock_guard lock(g_main_lock);
        hide = g_main_window.hide;
    }
    if (hide)
        hide();
}

void systray_notify_call(int kind, const char *peer, const char *name, const char *info)
{
    if (g_state != TrayState::Running)
        return;
    auto *call = new CallShown{kind, {}, {}};
    if (kind > 0) {
        call->line = valid_utf8(systray_detail::caller_line(peer, name));
        call->info = valid_utf8(cut_info(info));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, show_call_idle, call, delete_call);
}

SystrayHost systray_host() { return g_host.load(); }

void systray_destroy()
{
    if (g_state.exchange(TrayState::Ended) != TrayState::Running)
        return;
    if (t_on_tray_thread) {
        end_on_tray_thread();
        return;
    }
    g_idle_add(end_idle, nullptr);
    std::unique_lock lock(g_end_lock);
    g_end_cv.wait_for(lock, END_WAIT, [] { return g_loop_ended; });
}
