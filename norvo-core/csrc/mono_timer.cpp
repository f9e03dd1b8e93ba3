// mono_timer.cpp: timerfd (CLOCK_MONOTONIC) under libre's fd_listen.
#include "mono_timer.h"

#include "re_include.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

namespace {

void on_readable(int, void *arg)
{
    auto *t = static_cast<MonoTimer *>(arg);
    uint64_t expirations = 0;
    // Nothing to read: disarmed or re-armed since the descriptor became readable.
    if (read(t->fd, &expirations, sizeof(expirations)) != sizeof(expirations) || !t->armed)
        return;
    t->armed = false;
    t->handler(t->arg);   // may re-arm or destroy t: nothing touches it afterwards
}

int arm(int fd, uint64_t delay_ms)
{
    struct itimerspec its {};
    // An all-zero value would disarm the timer: "now" is one nanosecond.
    its.it_value.tv_sec = time_t(delay_ms / 1000);
    its.it_value.tv_nsec = delay_ms ? long(delay_ms % 1000) * 1000000L : 1;
    return timerfd_settime(fd, 0, &its, nullptr) == 0 ? 0 : errno;
}

}  // namespace

MonoTimer::~MonoTimer()
{
    mono_timer_close(*this);
}

int mono_timer_start(MonoTimer &t, uint64_t delay_ms, mono_timer_h *handler, void *arg)
{
    if (!handler)
        return EINVAL;
    if (t.fd < 0) {
        const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0)
            return errno;
        const int err = fd_listen(fd, FD_READ, on_readable, &t);
        if (err) {
            close(fd);
            return err;
        }
        t.fd = fd;
    }
    t.handler = handler;
    t.arg = arg;
    const int err = arm(t.fd, delay_ms);
    t.armed = err == 0;
    return err;
}

void mono_timer_cancel(MonoTimer &t)
{
    t.armed = false;
    if (t.fd >= 0) {
        const struct itimerspec off {};
        timerfd_settime(t.fd, 0, &off, nullptr);
    }
}

bool mono_timer_running(const MonoTimer &t)
{
    return t.armed;
}

void mono_timer_close(MonoTimer &t)
{
    t.armed = false;
    if (t.fd < 0)
        return;
    fd_close(t.fd);
    close(t.fd);
    t.fd = -1;
}
