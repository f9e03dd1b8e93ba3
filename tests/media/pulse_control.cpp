#include "pulse_control.h"

#include <pulse/simple.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

RestartablePulse::RestartablePulse()
{
    char tmpl[] = "/tmp/norvo-pulse-rs-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    mkdir((dir_ + "/xdg").c_str(), 0700);
    mkdir((dir_ + "/home").c_str(), 0700);
    sock_ = dir_ + "/native";
    log_path_ = dir_ + "/pulse.log";
    setenv("PULSE_SERVER", ("unix:" + sock_).c_str(), 1);
}

RestartablePulse::~RestartablePulse()
{
    stop(false);
    unsetenv("PULSE_SERVER");
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

bool RestartablePulse::start()
{
    if (dir_.empty() || pid_ > 0)
        return false;
    const std::string xdg = dir_ + "/xdg", home = dir_ + "/home";
    const std::string proto = "module-native-protocol-unix auth-anonymous=1 socket=" + sock_;
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        unsetenv("PULSE_SERVER");
        execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
               "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "-L", proto.c_str(),
               "-L", "module-null-sink sink_name=spk sink_properties=device.description=Test_Speaker",
               "-L", "module-null-source source_name=mic description=Test_Mic",
               "-L", "module-null-sink sink_name=line sink_properties=device.description=Test_Line",
               "-L", "module-always-sink", static_cast<char *>(nullptr));
        _exit(127);
    }
    const pa_sample_spec ss{PA_SAMPLE_S16LE, 16000, 1};
    for (int i = 0; i < 400; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (pa_simple *s = pa_simple_new(nullptr, "probe", PA_STREAM_PLAYBACK, nullptr, "probe", &ss,
                                         nullptr, nullptr, nullptr)) {
            pa_simple_free(s);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

void RestartablePulse::stop(bool crash)
{
    if (pid_ <= 0)
        return;
    kill(pid_, crash ? SIGKILL : SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // A killed server leaves its socket behind; the next one replaces it.
    unlink(sock_.c_str());
}

std::string pactl(const std::string &args)
{
    std::string out;
    FILE *p = popen(("pactl " + args + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
    return pclose(p) == 0 ? out : std::string();
}

nlohmann::json pactl_list(const std::string &what)
{
    nlohmann::json j = nlohmann::json::parse(pactl("-f json list " + what), nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

nlohmann::json find_stream(const std::string &what, const std::string &media_name)
{
    for (const auto &s : pactl_list(what)) {
        const auto &props = s.value("properties", nlohmann::json::object());
        if (props.value("application.icon_name", "") == "norvo-telecom" &&
            props.value("media.name", "") == media_name)
            return s;
    }
    return nullptr;
}

std::string device_name(const std::string &what, int index)
{
    for (const auto &d : pactl_list(what)) {
        if (d.value("index", -1) == index)
            return d.value("name", "");
    }
    return "";
}
