#include "pulse_control.h"

#include "media_support.h"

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
    pid_ = spawn_private_pulse(dir_, sock_, log_path_);
    return wait_pulse_ready(pid_);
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
