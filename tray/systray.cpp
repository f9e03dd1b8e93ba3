// The notification-area module's front: the state other threads see, and the
// queue onto the tray thread's loop. The tray thread loads the GTK side (a
// module, see tray_module.h) and runs its loop; other threads only queue work
// onto that loop.
#include "systray.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tray_module.h"

namespace {

constexpr int MAX_ICON_SIDE = 1024;
constexpr std::size_t INFO_MAX_BYTES = 127;
constexpr auto END_WAIT = std::chrono::seconds(2);

enum class TrayState { Idle, Running, Ended };

// One call as queued to the tray thread: a copy, never shared.
struct CallQueued {
    int kind = 0;
    std::string line;
    std::string info;
};

// Shared between threads.
std::atomic<TrayState> g_state{TrayState::Idle};
std::atomic<SystrayAction> g_callback{nullptr};
// The host as the tray thread last saw it, what was reported before it went
// away, and since when it is away.
struct HostSeen {
    std::mutex lock;
    SystrayHost seen = SystrayHost::Unknown;
    SystrayHost before_absence = SystrayHost::Unknown;
    std::chrono::steady_clock::time_point absent_since;
};
HostSeen g_host;
std::mutex g_main_lock;
SystrayMainWindow g_main_window;
SystrayAccessHandler g_access_handler;
std::mutex g_end_lock;
std::condition_variable g_end_cv;
bool g_loop_ended = false;

// Tray thread only.
thread_local bool t_on_tray_thread = false;
const NorvoTrayGtk *g_gtk = nullptr;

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

void mark_loop_ended()
{
    {
        std::lock_guard lock(g_end_lock);
        g_loop_ended = true;
    }
    g_end_cv.notify_all();
}

// The running program's own file, for the module's place beside it.
std::string own_program()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// Loads the GTK side; null (and a line on the error output) when it is missing
// or cannot be loaded, e.g. a GTK library is not installed.
const NorvoTrayGtk *load_gtk_side()
{
    std::string why = "module introuvable";
    for (const std::string &path : systray_detail::module_candidates(own_program(), NORVO_TRAY_MODULE_DIR)) {
        if (access(path.c_str(), F_OK) != 0)
            continue;
        // Never closed: GTK cannot be unloaded.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char *error = dlerror();
            why = error ? error : path;
            break;
        }
        using Entry = const NorvoTrayGtk *(*)();
        if (auto entry = reinterpret_cast<Entry>(dlsym(module, NORVO_TRAY_MODULE_SYMBOL)))
            return entry();
        why = path + " incomplet";
        break;
    }
    std::fprintf(stderr, "Zone de notification indisponible : %s.\n", why.c_str());
    return nullptr;
}

void show_main_from_tray();
void run_action_from_tray(std::uint32_t code);
void set_host_present(bool present)
{
    std::lock_guard lock(g_host.lock);
    if (present) {
        g_host.seen = SystrayHost::Present;
    } else if (g_host.seen != SystrayHost::Absent) {
        g_host.before_absence = g_host.seen;
        g_host.seen = SystrayHost::Absent;
        g_host.absent_since = std::chrono::steady_clock::now();
    }
}

// No tray at all (no module, no display): no host will come, no grace.
void set_host_never()
{
    std::lock_guard lock(g_host.lock);
    g_host.seen = g_host.before_absence = SystrayHost::Absent;
}

void access_request_from_tray(int request, const char *key, const char *text)
{
    SystrayAccessHandler handler;
    {
        std::lock_guard lock(g_main_lock);
        handler = g_access_handler;
    }
    if (handler)
        handler(request, key ? key : "", text ? text : "");
}

constexpr NorvoTrayHost HOST{show_main_from_tray, run_action_from_tray, set_host_present, access_request_from_tray};

void run_tray_thread(std::vector<std::uint8_t> rgba, int width, int height)
{
    t_on_tray_thread = true;
    g_gtk = load_gtk_side();
    // Under a Wayland session the main window runs through XWayland; GTK follows
    // it onto X11 when XWayland is there, because only X11 lets the call window
    // keep its corner and stay above. With no X11 at all, GTK's own choice
    // (Wayland) stands and the call window becomes an ordinary window.
    const char *backends = systray_detail::gdk_backends(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!g_gtk || !g_gtk->run(&HOST, backends, rgba.empty() ? nullptr : rgba.data(), width, height)) {
        if (g_gtk)
            std::fprintf(stderr, "Zone de notification indisponible : aucun affichage graphique.\n");
        set_host_never();
        g_state = TrayState::Ended;
        g_gtk = nullptr;
        // What was queued while the thread still looked for GTK: the window's
        // show requests are served, the calls dropped (nothing can show them).
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    mark_loop_ended();
}

gboolean show_main_idle(gpointer)
{
    show_main_from_tray();
    return G_SOURCE_REMOVE;
}

gboolean show_call_idle(gpointer data)
{
    const auto *call = static_cast<const CallQueued *>(data);
    if (g_gtk)
        g_gtk->show_call(call->kind, call->line.c_str(), call->info.c_str());
    return G_SOURCE_REMOVE;
}

void delete_call(gpointer data) { delete static_cast<CallQueued *>(data); }

gboolean publish_access_idle(gpointer data)
{
    const auto *tree = static_cast<const SystrayAccessTree *>(data);
    if (!g_gtk || !g_gtk->publish_access)
        return G_SOURCE_REMOVE;
    std::vector<NorvoAccessNode> nodes;
    nodes.reserve(tree->nodes.size());
    for (const SystrayAccessNode &n : tree->nodes)
        nodes.push_back({n.key.c_str(), n.name.c_str(), n.value.c_str(), n.role, n.states, n.x, n.y, n.width,
                         n.height, n.parent, n.labelled_by, n.minimum, n.maximum, n.current});
    const NorvoAccessTree c_tree{tree->title.c_str(), tree->states, tree->x, tree->y, tree->width, tree->height,
                                 nodes.data(), static_cast<int>(nodes.size())};
    g_gtk->publish_access(&c_tree);
    return G_SOURCE_REMOVE;
}

void delete_access_tree(gpointer data) { delete static_cast<SystrayAccessTree *>(data); }

gboolean end_idle(gpointer)
{
    if (g_gtk)
        g_gtk->end();
    return G_SOURCE_REMOVE;
}

void show_main_from_tray()
{
    std::function<void()> show;
    {
        std::lock_guard lock(g_main_lock);
        show = g_main_window.show;
    }
    if (show)
        show();
}

void run_action_from_tray(std::uint32_t code)
{
    if (SystrayAction action = g_callback.load())
        action(code);
}

}  // namespace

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
    // Without a tray thread (not started, its module missing, ended) nothing
    // would run the idle callback: the window is asked for from here. Its show
    // function only wakes the window's own thread, so any thread may call it.
    if (g_state == TrayState::Running)
        g_idle_add(show_main_idle, nullptr);
    else
        show_main_from_tray();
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
    auto *call = new CallQueued{kind, {}, {}};
    if (kind > 0) {
        call->line = valid_utf8(systray_detail::caller_line(peer, name));
        call->info = valid_utf8(cut_info(info));
    }
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, show_call_idle, call, delete_call);
}

bool systray_publish_access(SystrayAccessTree tree)
{
    if (g_state != TrayState::Running)
        return false;
    for (SystrayAccessNode &node : tree.nodes) {
        node.name = valid_utf8(node.name);
        node.value = valid_utf8(node.value);
    }
    tree.title = valid_utf8(tree.title);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, publish_access_idle, new SystrayAccessTree(std::move(tree)),
                    delete_access_tree);
    return true;
}

void systray_set_access_handler(SystrayAccessHandler handler)
{
    std::lock_guard lock(g_main_lock);
    g_access_handler = std::move(handler);
}

SystrayHost systray_host()
{
    std::lock_guard lock(g_host.lock);
    if (g_host.seen != SystrayHost::Absent)
        return g_host.seen;
    const auto absent_for = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  g_host.absent_since);
    return systray_detail::host_while_absent(g_host.before_absence, absent_for);
}

void systray_destroy()
{
    if (g_state.exchange(TrayState::Ended) != TrayState::Running)
        return;
    if (t_on_tray_thread) {
        if (g_gtk)
            g_gtk->end();
        return;
    }
    g_idle_add(end_idle, nullptr);
    std::unique_lock lock(g_end_lock);
    g_end_cv.wait_for(lock, END_WAIT, [] { return g_loop_ended; });
}
