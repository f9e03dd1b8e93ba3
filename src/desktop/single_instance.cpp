// The session bus side of "one phone per session": a private connection whose
// method calls are answered on a small thread of its own, so a later start is
// answered at once even while the window's thread is busy.
#include "desktop/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "common/paths.h"
#include "desktop/bus_loop.h"
#include "desktop/freedesktop_app.h"

namespace norvo {

namespace {

constexpr const char *INTROSPECTION = R"(<node>
  <interface name="ca.norvotelecom.Phone">
    <method name="Open"><arg name="arguments" type="as" direction="in"/></method>
    <method name="OpenWith">
      <arg name="arguments" type="as" direction="in"/>
      <arg name="platform_data" type="a{sv}" direction="in"/>
    </method>
  </interface>
</node>)";

// DBus RequestName flag and replies.
constexpr guint32 NAME_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;
constexpr guint32 NAME_EXISTS = 3;
constexpr guint32 NAME_ALREADY_OWNER = 4;

constexpr int CALL_TIMEOUT_MS = 10000;
constexpr int HAND_OVER_ATTEMPTS = 5;
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(300);
constexpr auto HOLDER_PAUSE = std::chrono::milliseconds(50);

constexpr const char *ALREADY_RUNNING_TEXT =
    "Norvo Télécom est déjà ouvert dans cette session : utilisez sa fenêtre ou son icône.";
constexpr const char *NOT_ANSWERING_TEXT =
    "Norvo Télécom est déjà ouvert dans cette session, mais il ne répond pas.";

// Holds the lock file open; closing it releases the lock.
struct LockFile {
    int fd = -1;
    ~LockFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class LockResult { Held, Taken, Unavailable };

// Locks $XDG_RUNTIME_DIR/norvo-telecom.lock (the data folder when the runtime
// folder is unset). A folder or file that cannot be opened gives Unavailable:
// the phone then runs unguarded rather than not at all.
LockResult take_lock(LockFile &lock)
{
    if (lock.fd >= 0)
        ::close(lock.fd);
    lock.fd = -1;
    std::string dir;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        dir = runtime;
    else {
        dir = resolve_data_folder();
        if (!make_private_dir(dir))
            return LockResult::Unavailable;
    }
    const std::string path = dir + "/" + PHONE_LOCK_NAME;
    lock.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.fd < 0)
        return LockResult::Unavailable;
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
        return LockResult::Held;
    return errno == EWOULDBLOCK ? LockResult::Taken : LockResult::Unavailable;
}

}  // namespace

GDBusConnection *open_session_bus()
{
    const std::string address = session_bus_address();
    if (address.empty())
        return nullptr;
    GError *error = nullptr;
    GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

namespace {

GVariant *string_array(const std::vector<std::string> &args)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const std::string &arg : args) {
        // Arguments that are not UTF-8 cannot travel on the bus; they would be
        // ignored by the command line anyway (no option is written that way).
        if (g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr))
            g_variant_builder_add(&builder, "s", arg.c_str());
    }
    return g_variant_builder_end(&builder);
}

// 1 primary owner, 3 exists (another owner), 0 on failure.
guint32 request_name(GDBusConnection *bus)
{
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", PHONE_BUS_NAME, NAME_DO_NOT_QUEUE),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                                  nullptr, nullptr);
    if (!reply)
        return 0;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result;
}

bool name_has_owner(GDBusConnection *bus)
{
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", PHONE_BUS_NAME), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, nullptr);
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// What the launcher gave this start to raise a window with, as platform data.
GVariant *own_platform_data()
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (const auto &[variable, key] : {std::pair{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                        std::pair{"XDG_ACTIVATION_TOKEN", "activation-token"}}) {
        const char *value = std::getenv(variable);
        if (value && *value && g_utf8_validate(value, -1, nullptr))
            g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value));
    }
    return g_variant_builder_end(&builder);
}

bool hand_over(GDBusConnection *bus, const std::vector<std::string> &args)
{
    GVariant *reply = g_dbus_connection_call_sync(
        bus, PHONE_BUS_NAME, PHONE_OBJECT_PATH, PHONE_INTERFACE, "OpenWith",
        g_variant_new("(@as@a{sv})", string_array(args), own_platform_data()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_TIMEOUT_MS, nullptr, nullptr);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

void on_method_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                    GVariant *parameters, GDBusMethodInvocation *invocation, gpointer user_data)
{
    const bool with_platform_data = g_strcmp0(method, "OpenWith") == 0;
    if (g_strcmp0(method, "Open") != 0 && !with_platform_data) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "Méthode inconnue");
        return;
    }
    HandedStart start;
    GVariant *arguments = g_variant_get_child_value(parameters, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, arguments);
    const gchar *arg = nullptr;
    while (g_variant_iter_loop(&iter, "&s", &arg))
        start.args.emplace_back(arg);
    g_variant_unref(arguments);
    if (with_platform_data) {
        GVariant *platform_data = g_variant_get_child_value(parameters, 1);
        start.activation = activation_from_platform_data(platform_data);
        g_variant_unref(platform_data);
    }
    static_cast<HandedArguments *>(user_data)->push(std::move(start));
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_application_call(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *method,
                         GVariant *parameters, GDBusMethodInvocation *invocation, gpointer user_data)
{
    answer_application_call(method, parameters, invocation, *static_cast<HandedArguments *>(user_data));
}

const GDBusInterfaceVTable VTABLE = {on_method_call, nullptr, nullptr, {}};
const GDBusInterfaceVTable APPLICATION_VTABLE = {on_application_call, nullptr, nullptr, {}};

// Registers the interface the XML describes on the phone's object; 0 on failure.
guint register_interface(GDBusConnection *bus, const char *xml, const GDBusInterfaceVTable &vtable,
                         HandedArguments *handed)
{
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (!node)
        return 0;
    const guint id =
        g_dbus_connection_register_object(bus, PHONE_OBJECT_PATH, node->interfaces[0], &vtable, handed, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    return id;
}

}  // namespace

// The running phone's hold on the session: the lock, and on the bus the name,
// the object answering "Open" and org.freedesktop.Application, and the thread
// running its loop.
class PhoneService {
public:
    // First, so that it is released last: the bus thread writes into it until
    // the destructor has joined that thread.
    std::shared_ptr<HandedArguments> handed;
    LockFile lock;
    GDBusConnection *bus = nullptr;
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    guint object = 0;
    guint application_object = 0;
    std::thread thread;

    ~PhoneService()
    {
        if (loop)
            stop_bus_loop(loop, context, thread);
        if (bus) {
            if (object)
                g_dbus_connection_unregister_object(bus, object);
            if (application_object)
                g_dbus_connection_unregister_object(bus, application_object);
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (context)
            g_main_context_unref(context);
    }

    // Serves the object on a private context before the name is asked for, so
    // a start that sees the name finds the object behind it.
    bool serve()
    {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        object = register_interface(bus, INTROSPECTION, VTABLE, handed.get());
        application_object =
            register_interface(bus, application_interface_xml(), APPLICATION_VTABLE, handed.get());
        g_main_context_pop_thread_default(context);
        if (!object || !application_object)
            return false;
        loop = g_main_loop_new(context, FALSE);
        thread = start_bus_loop(loop, context);
        return true;
    }
};

void HandedArguments::push(HandedStart start)
{
    std::function<void()> wake;
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(start));
        wake = wake_;
    }
    if (wake)
        wake();
}

std::vector<HandedStart> HandedArguments::take()
{
    std::lock_guard guard(lock_);
    return std::exchange(queue_, {});
}

void HandedArguments::set_wake(std::function<void()> wake)
{
    std::lock_guard guard(lock_);
    wake_ = std::move(wake);
}

std::string session_bus_address()
{
    if (const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    // The per-user bus of systemd desktops, when the variable was not passed on.
    if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return "unix:path=" + socket;
    }
    return {};
}

PhoneClaim claim_phone(const std::vector<std::string> &args)
{
    PhoneClaim claim;
    auto service = std::make_shared<PhoneService>();
    service->handed = std::make_shared<HandedArguments>();
    LockResult locked = take_lock(service->lock);
    auto first = [&] {
        claim.outcome = PhoneClaim::Outcome::First;
        claim.handed = service->handed;
        claim.service = std::move(service);
        return std::move(claim);
    };
    auto already_running = [&] {
        claim.outcome = PhoneClaim::Outcome::AlreadyRunning;
        claim.message = ALREADY_RUNNING_TEXT;
        return std::move(claim);
    };

    service->bus = open_session_bus();
    if (!service->bus || !service->serve()) {
        // No session bus: the lock alone keeps the rule.
        return locked == LockResult::Taken ? already_running() : first();
    }

    // The lock decides which start is the phone; only its holder asks for the
    // name. A start that finds the lock taken waits for the holder's name to
    // hand its arguments over, or for the lock to come free (the holder was a
    // start that handed over to a phone that has left since). Were both to
    // race for the name, the one holding the name could give way to the lock
    // while the other gave way to the name, and no phone would be left.
    bool owner_seen = false;
    int failures = 0;
    const auto wait_for_holder_until = std::chrono::steady_clock::now() + HAND_OVER_ATTEMPTS * RETRY_PAUSE;
    while (failures < HAND_OVER_ATTEMPTS) {
        if (locked == LockResult::Taken)
            locked = take_lock(service->lock);
        if (locked != LockResult::Taken) {
            const guint32 reply = request_name(service->bus);
            if (reply == NAME_PRIMARY_OWNER || reply == NAME_ALREADY_OWNER)
                return first();
            owner_seen = owner_seen || reply == NAME_EXISTS;
            if (reply == NAME_EXISTS && hand_over(service->bus, args)) {
                claim.outcome = PhoneClaim::Outcome::HandedOver;
                return claim;
            }
        } else if (name_has_owner(service->bus)) {
            owner_seen = true;
            if (hand_over(service->bus, args)) {
                claim.outcome = PhoneClaim::Outcome::HandedOver;
                return claim;
            }
        } else {
            // The holder of the lock is on its way to the bus, or is a phone
            // started without it: look again soon, for a while.
            if (std::chrono::steady_clock::now() >= wait_for_holder_until)
                break;
            std::this_thread::sleep_for(HOLDER_PAUSE);
            continue;
        }
        // The owner is leaving (or the bus is slow): ask again shortly.
        ++failures;
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
    // A lock held all along by a phone that never took the name was started
    // without the bus, and runs in this session.
    if (locked == LockResult::Taken && !owner_seen)
        return already_running();
    claim.outcome = PhoneClaim::Outcome::Failed;
    claim.message = NOT_ANSWERING_TEXT;
    return claim;
}

}  // namespace norvo
