// The tray's GTK side, built as a module of its own: one thread owns GTK and
// runs its loop; it holds the status icon (AppIndicator, a StatusNotifierItem
// or its XEmbed fallback) with its menu, sends the incoming-call notification
// (libnotify) and keeps the call window.
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <string>
#include <vector>

#include "access_gtk.h"
#include "indicator.h"
#include "mini_window.h"
#include "tray_module.h"

namespace {

using systray_internal::CallShown;

constexpr const char *NOTIFY_APP = "Norvo Télécom";
constexpr const char *NOTIFY_SUMMARY = "📞 Norvo Télécom — Appel entrant";

// Tray thread only.
const NorvoTrayHost *g_host = nullptr;
bool g_notify_ready = false;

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

bool run(const NorvoTrayHost *host, const char *backends, const std::uint8_t *rgba, int width, int height)
{
    g_host = host;
    gdk_set_allowed_backends(backends);
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    // The shared session connection (null without a session bus).
    GDBusConnection *session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session)
        host->host_present(false);
    g_notify_ready = notify_init(NOTIFY_APP);
    systray_internal::access_create(host->access_request);
    systray_internal::mini_window_create();
    std::vector<std::uint8_t> pixels;
    if (rgba)
        pixels.assign(rgba, rgba + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    systray_internal::indicator_create(std::move(pixels), width, height, session);
    gtk_main();
    systray_internal::indicator_destroy();
    if (g_notify_ready)
        notify_uninit();
    if (session)
        g_object_unref(session);
    return true;
}

void show_call(int kind, const char *line, const char *info)
{
    const CallShown call{kind, line ? line : "", info ? info : ""};
    if (call.kind == 1) {
        show_notification(call);
        systray_internal::access_announce("Appel entrant de " + call.line);
    }
    systray_internal::mini_window_refresh(call);
}

void end()
{
    systray_internal::indicator_hide();
    systray_internal::mini_window_destroy();
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

void publish_access(const NorvoAccessTree *tree)
{
    if (tree)
        systray_internal::access_publish(*tree);
}

constexpr NorvoTrayGtk GTK_SIDE{run, show_call, end, publish_access};

}  // namespace

namespace systray_internal {

void show_main_now() { g_host->show_main(); }
void run_action(std::uint32_t code) { g_host->action(code); }
void set_host_present(bool present) { g_host->host_present(present); }

}  // namespace systray_internal

extern "C" __attribute__((visibility("default"))) const NorvoTrayGtk *norvo_tray_gtk()
{
    return &GTK_SIDE;
}
