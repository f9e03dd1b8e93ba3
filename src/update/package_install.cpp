#include "update/package_install.h"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace norvo {

namespace {

using UpdateSender = Channel<UpdateState>::Sender;

constexpr const char *PK_NAME = "org.freedesktop.PackageKit";
constexpr const char *PK_PATH = "/org/freedesktop/PackageKit";
constexpr const char *PK_TRANSACTION = "org.freedesktop.PackageKit.Transaction";
constexpr int CALL_TIMEOUT_MS = 30'000;
// The administrator may take a while to type the password; a transaction
// that has not finished after this is taken as lost.
constexpr unsigned INSTALL_LIMIT_S = 30 * 60;

// PackageKit's exit and error codes that the user is told about in words.
constexpr std::uint32_t EXIT_SUCCESS_CODE = 1;
constexpr std::uint32_t EXIT_CANCELLED = 3;
constexpr std::uint32_t ERROR_TRANSACTION_CANCELLED = 17;
constexpr std::uint32_t ERROR_CANNOT_GET_LOCK = 26;
constexpr std::uint32_t ERROR_NO_SPACE = 46;
constexpr std::uint32_t ERROR_NOT_AUTHORIZED = 48;
// Percentage 101 means "not known".
constexpr std::uint32_t PERCENT_UNKNOWN = 101;

struct GErrorFree {
    void operator()(GError *e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(void *o) const { g_object_unref(o); }
};
struct GVariantUnref {
    void operator()(GVariant *v) const { g_variant_unref(v); }
};
struct GMainContextUnref {
    void operator()(GMainContext *c) const { g_main_context_unref(c); }
};
struct GMainLoopUnref {
    void operator()(GMainLoop *l) const { g_main_loop_unref(l); }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, GVariantUnref>;

// One installation: what the signal handlers fill in while the loop runs.
struct Transaction {
    const UpdateSender *tx = nullptr;
    std::string version;
    GMainLoop *loop = nullptr;
    std::optional<std::uint32_t> exit_code;
    std::optional<std::pair<std::uint32_t, std::string>> error;
};

std::string describe_error(std::uint32_t code, const std::string &details)
{
    switch (code) {
    case ERROR_NOT_AUTHORIZED:
        return "l'administrateur n'a pas autorisé l'installation";
    case ERROR_TRANSACTION_CANCELLED:
        return "installation annulée";
    case ERROR_CANNOT_GET_LOCK:
        return "le gestionnaire de paquets est occupé, réessayez plus tard";
    case ERROR_NO_SPACE:
        return "plus d'espace disque";
    default:
        return "le gestionnaire de paquets a refusé le fichier (" + details + ")";
    }
}

// The cause of a transaction that did not succeed, in French.
std::string failure_of(const Transaction &t)
{
    if (t.error)
        return describe_error(t.error->first, t.error->second);
    if (!t.exit_code)
        return "le gestionnaire de paquets ne répond plus";
    if (*t.exit_code == EXIT_CANCELLED)
        return "installation annulée";
    return "l'installation n'a pas abouti";
}

void on_transaction_signal(GDBusConnection *, const char *, const char *, const char *interface, const char *signal,
                           GVariant *params, void *arg)
{
    auto &t = *static_cast<Transaction *>(arg);
    const std::string_view name = signal;
    if (name == "PropertiesChanged" && g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) {
        const char *changed_interface = nullptr;
        GVariant *changed = nullptr;
        g_variant_get(params, "(&s@a{sv}@as)", &changed_interface, &changed, nullptr);
        Variant holder(changed);
        std::uint32_t percent = 0;
        if (std::string_view(changed_interface) == PK_TRANSACTION &&
            g_variant_lookup(changed, "Percentage", "u", &percent)) {
            std::optional<unsigned> shown;
            if (percent < PERCENT_UNKNOWN)
                shown = percent;
            t.tx->send(UpdateState{UpdateState::Installing{t.version, shown}});
        }
        return;
    }
    if (std::string_view(interface) != PK_TRANSACTION)
        return;
    if (name == "ErrorCode" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t code = 0;
        const char *details = nullptr;
        g_variant_get(params, "(u&s)", &code, &details);
        t.error = {code, details};
    } else if (name == "Finished" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t exit_code = 0, runtime = 0;
        g_variant_get(params, "(uu)", &exit_code, &runtime);
        t.exit_code = exit_code;
        g_main_loop_quit(t.loop);
    }
}

int on_install_limit(void *arg)
{
    g_main_loop_quit(static_cast<Transaction *>(arg)->loop);
    return G_SOURCE_REMOVE;
}

// A connection of our own to the system bus (not GIO's shared one, so that a
// bus that went away since the last installation is not reused).
Connection connect_system_bus()
{
    GError *raw = nullptr;
    char *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw);
    if (!address) {
        g_clear_error(&raw);
        return nullptr;
    }
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    g_clear_error(&raw);
    return Connection(bus);
}

Variant call(GDBusConnection *bus, const char *path, const char *interface, const char *method, GVariant *args,
             const char *reply_type, std::string *error_text = nullptr)
{
    GError *raw = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(bus, PK_NAME, path, interface, method, args,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  CALL_TIMEOUT_MS, nullptr, &raw);
    std::unique_ptr<GError, GErrorFree> error(raw);
    if (error && error_text)
        *error_text = error->message;
    return Variant(reply);
}

// The new transaction's object path, or empty when no PackageKit answers.
std::string create_transaction(GDBusConnection *bus)
{
    Variant reply = call(bus, PK_PATH, PK_NAME, "CreateTransaction", nullptr, "(o)");
    if (!reply)
        return {};
    const char *path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return path;
}

void open_folder_of(const std::string &path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    char *uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (uri)
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    g_free(uri);
}

UpdateState::Ready with_error(UpdateState::Ready ready, std::string cause)
{
    ready.install_error = "Installation impossible : " + std::move(cause);
    return ready;
}

// Runs the whole installation on this thread's own main context.
void install(const UpdateSender &tx, const UpdateState::Ready &ready)
{
    Connection bus = connect_system_bus();
    const std::string path = bus ? create_transaction(bus.get()) : std::string();
    if (path.empty()) {
        tx.send(UpdateState{UpdateState::InstallByHand{ready.path, ready.version}});
        open_folder_of(ready.path);
        return;
    }
    tx.send(UpdateState{UpdateState::Installing{ready.version, std::nullopt}});

    std::unique_ptr<GMainLoop, GMainLoopUnref> loop(g_main_loop_new(g_main_context_get_thread_default(), false));
    Transaction t{&tx, ready.version, loop.get(), std::nullopt, std::nullopt};
    // Subscribed before the call, so that no signal of a quick transaction is
    // missed; only PackageKit's own count (the bus matches the name's owner).
    const unsigned id = g_dbus_connection_signal_subscribe(bus.get(), PK_NAME, nullptr, nullptr, path.c_str(),
                                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_transaction_signal,
                                                           &t, nullptr);
    // Interactive: polkit may ask the user for the administrator's password.
    const char *hints[] = {"interactive=true", nullptr};
    call(bus.get(), path.c_str(), PK_TRANSACTION, "SetHints", g_variant_new("(^as)", hints), "()");
    // No "only trusted" flag: a downloaded file is not from a signed repository;
    // its SHA-256 and signature were checked when it was downloaded.
    const char *files[] = {ready.path.c_str(), nullptr};
    std::string refused;
    Variant started = call(bus.get(), path.c_str(), PK_TRANSACTION, "InstallFiles",
                           g_variant_new("(t^as)", std::uint64_t{0}, files), "()", &refused);
    if (started) {
        GSource *limit = g_timeout_source_new_seconds(INSTALL_LIMIT_S);
        g_source_set_callback(limit, on_install_limit, &t, nullptr);
        g_source_attach(limit, g_main_context_get_thread_default());
        g_main_loop_run(loop.get());
        g_source_destroy(limit);
        g_source_unref(limit);
    }
    g_dbus_connection_signal_unsubscribe(bus.get(), id);

    if (!started)
        tx.send(UpdateState{with_error(ready, "le gestionnaire de paquets a refusé la demande (" + refused + ")")});
    else if (t.exit_code == EXIT_SUCCESS_CODE && !t.error)
        tx.send(UpdateState{UpdateState::Installed{ready.version}});
    else
        tx.send(UpdateState{with_error(ready, failure_of(t))});
}

}  // namespace

UpdateReceiver start_package_install(const UpdateState::Ready &ready)
{
    auto [tx, rx] = Channel<UpdateState>::make();
    std::thread([tx = std::move(tx), ready] {
        std::unique_ptr<GMainContext, GMainContextUnref> context(g_main_context_new());
        g_main_context_push_thread_default(context.get());
        install(tx, ready);
        // Let the bus connection's last messages go before the context goes.
        while (g_main_context_iteration(context.get(), false)) {
        }
        g_main_context_pop_thread_default(context.get());
    }).detach();
    return std::move(rx);
}

}  // namespace norvo
