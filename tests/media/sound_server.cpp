/*
 * Runs a throwaway sound server for tests inside a temporary folder that holds its sockets,
 * configuration, home and log. The constructor lays out the folder and sets PULSE_SERVER in the
 * test process, so clients started from it reach the private socket. Starting forks the background
 * processes first, if the kind needs them, then the one that answers PulseAudio clients, polling
 * for readiness along the way. Process ids are the shared state: a positive one means a child not
 * yet reaped, and -1 means there is nothing to signal or wait for.
 */
#include "sound_server.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int READY_POLLS = 400;   // 25 ms apart: 10 s at most
constexpr auto POLL = std::chrono::milliseconds(25);

// Returns what the shell command printed, or an empty string if it could not run or ended with a
// non-zero status, so partial output of a failed command is never matched.
std::string command_output(const std::string &cmd)
{
    std::string out;
    FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[2048];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

// Doesn't block, but reaps the child when it has ended, so the caller must forget the pid once
// this returns true. A pid of -1 from a failed fork also counts as exited.
bool exited(int pid)
{
    return pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid;
}

// Polls `ready` until it holds; false when `pid` exits first or after 10 s.
bool wait_ready(int &pid, const std::function<bool()> &ready)
{
    for (int i = 0; i < READY_POLLS; ++i) {
        if (exited(pid)) {
            // The child is already reaped and its number may be reused, so end() must not signal
            // it.
            pid = -1;
            return false;
        }
        if (ready())
            return true;
        std::this_thread::sleep_for(POLL);
    }
    // On a timeout the pid is kept, because the process still runs and has to be stopped later.
    return false;
}

// One null device of the PipeWire graph. Higher session priorities make
// "spk" and "mic" the defaults, as the order of loading does on PulseAudio.
std::string pipewire_node(const char *name, const char *description, const char *media_class,
                          int priority)
{
    return std::string("  { factory = adapter\n    args = {\n") +
           "      factory.name = support.null-audio-sink\n" +
           "      node.name = \"" + name + "\"\n      node.description = \"" + description + "\"\n" +
           "      media.class = \"" + media_class + "\"\n      audio.position = [ MONO ]\n" +
           "      priority.session = " + std::to_string(priority) + "\n" +
           "      priority.driver = " + std::to_string(priority) + "\n" +
           "      monitor.channel-volumes = true\n      object.linger = true\n    }\n  }\n";
}

}  // namespace

SoundServerKind test_sound_server()
{
    const char *name = std::getenv("NORVO_TEST_SOUND_SERVER");
    return name && std::strcmp(name, "pipewire") == 0 ? SoundServerKind::PipeWire
                                                      : SoundServerKind::PulseAudio;
}

const char *sound_server_name(SoundServerKind kind)
{
    switch (kind) {
    case SoundServerKind::PulseAudio:
        return "pulseaudio";
    case SoundServerKind::PipeWire:
        return "pipewire";
    }
    return "";
}

PrivateSoundServer::PrivateSoundServer(SoundServerKind kind) : kind_(kind)
{
    // mkdtemp() replaces the X's in place, hence a writable array.
    char tmpl[] = "/tmp/norvo-sound-XXXXXX";
    // dir_ stays empty here, which start() reports as failure and the destructor takes as nothing
    // to remove.
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    for (const char *sub : {"/xdg", "/home", "/config"})
        mkdir((dir_ + sub).c_str(), 0700);
    sock_ = dir_ + "/native";
    log_path_ = dir_ + "/server.log";
    if (kind_ == SoundServerKind::PipeWire)
        write_pipewire_config();
    setenv("PULSE_SERVER", ("unix:" + sock_).c_str(), 1);
}

PrivateSoundServer::~PrivateSoundServer()
{
    stop();
    unsetenv("PULSE_SERVER");
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

void PrivateSoundServer::write_pipewire_config()
{
    const std::string conf = dir_ + "/config/pipewire/pipewire.conf.d";
    std::error_code ec;
    std::filesystem::create_directories(conf, ec);
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // server is spawned.
    std::ofstream(conf + "/norvo-test.conf")
        << "context.objects = [\n"
        << pipewire_node("spk", "Test_Speaker", "Audio/Sink", 2000)
        << pipewire_node("line", "Test_Line", "Audio/Sink", 1000)
        << pipewire_node("mic", "Test_Mic", "Audio/Source/Virtual", 2000) << "]\n";
}

// Forks and returns the child's pid, or -1 if fork() failed. The child never returns from here: it
// becomes the program or exits.
int PrivateSoundServer::spawn(const std::vector<std::string> &argv)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Append mode lets the processes share one log without overwriting each other, also across
    // restarts.
    const int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    setenv("XDG_RUNTIME_DIR", (dir_ + "/xdg").c_str(), 1);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ + "/home").c_str(), 1);
    // pipewire-pulse puts its socket ("native") there.
    setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
    // The servers' own bus: never a desktop's, and none at all for
    // PulseAudio (an unreachable address keeps it from starting one).
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir_ + "/bus").c_str(), 1);
    // The constructor set this in the parent, so the child would otherwise inherit it.
    unsetenv("PULSE_SERVER");
    unsetenv("DISPLAY");
    std::vector<char *> args;
    // These pointers borrow from argv, which must stay alive until execvp().
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp() failed. _exit() skips the exit handlers and stdio buffers copied
    // from the test process.
    _exit(127);
}

bool PrivateSoundServer::start_back()
{
    // A non-empty back_ counts as running; stop() clears it.
    if (kind_ == SoundServerKind::PulseAudio || !back_.empty())
        return true;
    namespace fs = std::filesystem;
    const struct {
        const char *name;
        std::vector<std::string> argv;
        std::string socket;   // the file that shows it is listening; "" to go on at once
    } steps[] = {
        {"dbus-daemon", {"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + dir_ + "/bus"},
         dir_ + "/bus"},
        {"pipewire", {"pipewire"}, dir_ + "/xdg/pipewire-0"},
        // It links streams to devices and sets the defaults, which start_front() waits for.
        {"wireplumber", {"wireplumber"}, ""},
    };
    for (const auto &step : steps) {
        // Recorded before the wait, so that stop() also ends a process that never became ready.
        back_.push_back({step.name, spawn(step.argv)});
        if (!step.socket.empty() &&
            !wait_ready(back_.back().pid, [&] { return fs::exists(step.socket); }))
            return false;
    }
    return true;
}

bool PrivateSoundServer::start_front()
{
    if (kind_ == SoundServerKind::PulseAudio) {
        front_ = {"pulseaudio",
                  spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                         "--use-pid-file=no", "--log-target=stderr", "-L",
                         "module-native-protocol-unix auth-anonymous=1 socket=" + sock_, "-L",
                         "module-null-sink sink_name=spk sink_properties=device.description=Test_Speaker",
                         "-L", "module-null-source source_name=mic description=Test_Mic", "-L",
                         "module-null-sink sink_name=line sink_properties=device.description=Test_Line",
                         "-L", "module-always-sink"})};
    } else {
        front_ = {"pipewire-pulse", spawn({"pipewire-pulse"})};
    }
    // Ready when a client gets the server's answer with our default sink:
    // on PipeWire that needs the session manager to have seen the devices.
    return wait_ready(front_.pid, [] {
        // The newline ends the match at the full name: a default sink called "spk2" would not
        // pass.
        return command_output("pactl info").find("Default Sink: spk\n") != std::string::npos;
    });
}

bool PrivateSoundServer::start()
{
    if (dir_.empty())
        return false;
    if (!start_back()) {
        stop();
        return false;
    }
    // After stop_front() the pid is -1, so only the front is started again and the background
    // processes carry on.
    return front_.pid > 0 || start_front();
}

void PrivateSoundServer::end(Process &p, int signal)
{
    if (p.pid <= 0)
        return;
    kill(p.pid, signal);
    // Waits without a time limit and reaps the child, leaving no zombie.
    waitpid(p.pid, nullptr, 0);
    p.pid = -1;
}

void PrivateSoundServer::stop_front(bool crash)
{
    end(front_, crash ? SIGKILL : SIGTERM);
    // A killed server leaves its socket behind; the next one replaces it.
    unlink(sock_.c_str());
}

void PrivateSoundServer::stop()
{
    stop_front(false);
    // Reverse order of starting, so each process ends before the ones it was started on top of:
    // wireplumber, pipewire, then dbus-daemon.
    for (auto p = back_.rbegin(); p != back_.rend(); ++p)
        end(*p, SIGTERM);
    back_.clear();
}
