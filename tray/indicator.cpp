// The status icon and its menu: an AppIndicator, which registers a
// StatusNotifierItem with the desktop's watcher (or falls back to an XEmbed icon
// by itself), its icon written as a PNG into a private folder.
#include "indicator.h"

#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>

#include <cstdio>
#include <optional>
#include <string>

#include "mini_window.h"
#include "systray.h"

namespace systray_internal {

namespace {

constexpr const char *INDICATOR_ID = "norvo-telecom";
constexpr const char *ICON_NAME = "norvo-telecom";
constexpr const char *STOCK_ICON = "application-x-executable";
constexpr const char *TITLE = "Norvo Télécom — Ligne active en arrière-plan";
constexpr const char *WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char *WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char *WATCHER_HOST_PROPERTY = "IsStatusNotifierHostRegistered";
constexpr guint REGISTER_CHECK_MS = 2000;
constexpr int MAX_REBUILDS = 5;

AppIndicator *g_indicator = nullptr;
std::string g_icon_dir;  // private folder holding ICON_NAME.png; empty for the stock icon
bool g_hidden = false;
guint g_watcher_watch = 0;
guint g_host_signals = 0;
GDBusConnection *g_session = nullptr;  // not owned: the caller keeps it past indicator_destroy
bool g_watcher_present = false;
// Raised at each question to the watcher, so a late answer to an older one is dropped.
unsigned g_host_question = 0;
guint g_check_timer = 0;
int g_rebuilds = 0;

std::string icon_file(const std::string &dir) { return dir + "/" + ICON_NAME + ".png"; }

// Writes the pixels as ICON_NAME.png into a new folder only the user can read;
// the folder, or nothing on failure.
std::optional<std::string> write_icon(std::vector<std::uint8_t> &rgba, int width, int height)
{
    const char *base = g_getenv("XDG_RUNTIME_DIR");
    if (!base || !*base || !g_file_test(base, G_FILE_TEST_IS_DIR))
        base = g_get_tmp_dir();
    std::string dir = std::string(base) + "/norvo-tray-XXXXXX";
    if (!mkdtemp(dir.data()))
        return std::nullopt;
    GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height,
                                                 width * 4, nullptr, nullptr);
    GError *error = nullptr;
    const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, icon_file(dir).c_str(), "png", &error, nullptr);
    if (pixbuf)
        g_object_unref(pixbuf);
    if (!saved) {
        std::fprintf(stderr, "Icône de la zone de notification non écrite : %s\n",
                     error ? error->message : "image invalide");
        g_clear_error(&error);
        g_remove(icon_file(dir).c_str());
        g_rmdir(dir.c_str());
        return std::nullopt;
    }
    return dir;
}

void on_open_activate(GtkMenuItem *, gpointer) { show_main_now(); }

void on_quit_activate(GtkMenuItem *, gpointer)
{
    indicator_hide();
    run_action(SYSTRAY_QUIT);
}

GtkWidget *build_menu()
{
    GtkWidget *menu = gtk_menu_new();
    GtkWidget *open = gtk_menu_item_new_with_label("Ouvrir Norvo Télécom");
    GtkWidget *quit = gtk_menu_item_new_with_label("Quitter définitivement (déconnecter le poste)");
    g_signal_connect(open, "activate", G_CALLBACK(on_open_activate), nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(on_quit_activate), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
    gtk_widget_show_all(menu);
    return menu;
}

void build_indicator()
{
    if (g_icon_dir.empty())
        g_indicator = app_indicator_new(INDICATOR_ID, STOCK_ICON, APP_INDICATOR_CATEGORY_COMMUNICATIONS);
    else
        g_indicator = app_indicator_new_with_path(INDICATOR_ID, ICON_NAME, APP_INDICATOR_CATEGORY_COMMUNICATIONS,
                                                  g_icon_dir.c_str());
    app_indicator_set_title(g_indicator, TITLE);
    GtkWidget *menu = build_menu();
    app_indicator_set_menu(g_indicator, GTK_MENU(menu));
    // The first item ("Ouvrir …") answers the host's secondary activation.
    GList *items = gtk_container_get_children(GTK_CONTAINER(menu));
    app_indicator_set_secondary_activate_target(g_indicator, GTK_WIDGET(items->data));
    g_list_free(items);
    app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// Takes a stuck indicator off the bus. It keeps a reference to itself from its
// failed registration, and disposing may drop one, so watch it while doing so.
void dispose_indicator()
{
    GObject *old = G_OBJECT(g_indicator);
    g_indicator = nullptr;
    g_object_add_weak_pointer(old, reinterpret_cast<gpointer *>(&old));
    g_object_run_dispose(old);
    if (old) {
        g_object_remove_weak_pointer(old, reinterpret_cast<gpointer *>(&old));
        g_object_unref(old);
    }
}

// The indicator fetches the session bus on a worker thread while it looks for
// the watcher; when the watcher answers first it never registers, and stays
// unregistered until the watcher restarts. A fresh indicator mends that.
gboolean check_registered(gpointer)
{
    g_check_timer = 0;
    if (!g_indicator || g_hidden || !g_watcher_present)
        return G_SOURCE_REMOVE;
    gboolean connected = FALSE;
    g_object_get(g_indicator, "connected", &connected, nullptr);
    if (connected || g_rebuilds >= MAX_REBUILDS)
        return G_SOURCE_REMOVE;
    ++g_rebuilds;
    std::fprintf(stderr, "Zone de notification : l'icône ne s'est pas enregistrée, nouvel essai.\n");
    dispose_indicator();
    build_indicator();
    g_check_timer = g_timeout_add(REGISTER_CHECK_MS, check_registered, nullptr);
    return G_SOURCE_REMOVE;
}

void on_host_answer(GObject *source, GAsyncResult *result, gpointer data)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    const bool current = GPOINTER_TO_UINT(data) == g_host_question && g_watcher_present;
    // A watcher that cannot say is taken at its word of being there.
    bool registered = true;
    if (reply) {
        GVariant *value = nullptr;
        g_variant_get(reply, "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
            registered = g_variant_get_boolean(value);
        g_variant_unref(value);
        g_variant_unref(reply);
    } else {
        g_clear_error(&error);
    }
    if (current)
        set_host_present(registered);
}

// A watcher alone shows nothing: asks it whether a host (a panel, a
// desktop's tray) is registered with it.
void ask_watcher_for_host(GDBusConnection *session)
{
    ++g_host_question;
    g_dbus_connection_call(session, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", WATCHER_NAME, WATCHER_HOST_PROPERTY), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_host_answer, GUINT_TO_POINTER(g_host_question));
}

// A host registering or leaving: asked again rather than trusted, as a
// watcher may keep other hosts.
void on_watcher_signal(GDBusConnection *session, const gchar *, const gchar *, const gchar *, const gchar *signal,
                       GVariant *, gpointer)
{
    if (g_watcher_present && (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0 ||
                              g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0))
        ask_watcher_for_host(session);
}

void on_watcher_appeared(GDBusConnection *session, const gchar *, const gchar *, gpointer)
{
    g_watcher_present = true;
    ask_watcher_for_host(session);
    g_rebuilds = 0;
    if (g_check_timer)
        g_source_remove(g_check_timer);
    g_check_timer = g_timeout_add(REGISTER_CHECK_MS, check_registered, nullptr);
}

void on_watcher_vanished(GDBusConnection *, const gchar *, gpointer)
{
    g_watcher_present = false;
    ++g_host_question;
    set_host_present(false);
}

void remove_icon_folder()
{
    if (g_icon_dir.empty())
        return;
    g_remove(icon_file(g_icon_dir).c_str());
    g_rmdir(g_icon_dir.c_str());
    g_icon_dir.clear();
}

}  // namespace

void indicator_create(std::vector<std::uint8_t> rgba, int width, int height, GDBusConnection *session)
{
    if (!rgba.empty()) {
        if (auto dir = write_icon(rgba, width, height))
            g_icon_dir = *dir;
    }
    build_indicator();
    g_session = session;
    if (session) {
        g_host_signals = g_dbus_connection_signal_subscribe(session, WATCHER_NAME, WATCHER_NAME, nullptr, WATCHER_PATH,
                                                            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
                                                            nullptr, nullptr);
        g_watcher_watch = g_bus_watch_name_on_connection(session, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                         on_watcher_appeared, on_watcher_vanished, nullptr,
                                                         nullptr);
    }
}

void indicator_hide()
{
    g_hidden = true;
    if (g_indicator)
        app_indicator_set_status(g_indicator, APP_INDICATOR_STATUS_PASSIVE);
    remove_icon_folder();
}

void indicator_destroy()
{
    if (g_watcher_watch) {
        g_bus_unwatch_name(g_watcher_watch);
        g_watcher_watch = 0;
    }
    if (g_host_signals) {
        g_dbus_connection_signal_unsubscribe(g_session, g_host_signals);
        g_host_signals = 0;
    }
    if (g_check_timer) {
        g_source_remove(g_check_timer);
        g_check_timer = 0;
    }
    if (g_indicator) {
        g_object_unref(g_indicator);
        g_indicator = nullptr;
    }
    remove_icon_folder();
}

}  // namespace systray_internal
