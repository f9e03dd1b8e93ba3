// audio_pulse_devices.cpp: the list of PulseAudio sinks and sources offered to the user.
#include "re_include.h"

#include <pulse/pulseaudio.h>

#include <string>
#include <vector>

#include "vorovedu.h"

// A private PulseAudio loop on the calling thread, independent of the
// engine and of the calls' audio loop.
namespace {

constexpr pa_usec_t CONNECT_TIMEOUT_US = 3 * PA_USEC_PER_SEC;

struct DeviceListing {
    bool capture = false;
    bool done = false;
    bool failed = false;
    std::vector<std::pair<std::string, std::string>> found;   // id, display name
};

// Cuts a UTF-8 text to at most 255 bytes without splitting a character.
std::string cut_utf8(const char *text)
{
    std::string s = text ? text : "";
    if (s.size() <= 255)
        return s;
    size_t n = 255;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

// A device whose selected port is unplugged is not active.
template <typename Port> bool unplugged(const Port *active_port)
{
    return active_port && active_port->available == PA_PORT_AVAILABLE_NO;
}

void add_device(DeviceListing &l, const char *name, const char *description)
{
    std::string id = cut_utf8(name);
    if (id.empty())
        return;
    std::string display = cut_utf8(description);
    l.found.emplace_back(id, display.empty() ? id : display);
}

void on_sink(pa_context *, const pa_sink_info *info, int eol, void *arg)
{
    auto *l = static_cast<DeviceListing *>(arg);
    if (eol) {
        l->done = true;
        l->failed = eol < 0;
        return;
    }
    if (!unplugged(info->active_port))
        add_device(*l, info->name, info->description);
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *arg)
{
    auto *l = static_cast<DeviceListing *>(arg);
    if (eol) {
        l->done = true;
        l->failed = eol < 0;
        return;
    }
    // A sink's monitor is no microphone.
    if (info->monitor_of_sink == PA_INVALID_INDEX && !unplugged(info->active_port))
        add_device(*l, info->name, info->description);
}

void on_list_timeout(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *arg)
{
    auto *l = static_cast<DeviceListing *>(arg);
    l->done = true;
    l->failed = true;
}

// Runs the loop until `until` holds or the listing timed out; false on a loop error.
template <typename Pred> bool iterate_until(pa_mainloop *ml, DeviceListing &l, Pred until)
{
    while (!until() && !(l.done && l.failed)) {
        if (pa_mainloop_iterate(ml, 1, nullptr) < 0)
            return false;
    }
    return until();
}

}  // namespace

extern "C" int norvo_audio_list_devices(int capture, norvo_audio_device_cb cb, void *user)
{
    pa_mainloop *ml = pa_mainloop_new();
    if (!ml)
        return -1;
    pa_mainloop_api *api = pa_mainloop_get_api(ml);
    pa_context *ctx = pa_context_new(api, "Norvo Télécom");
    DeviceListing l;
    l.capture = capture != 0;
    bool ok = false;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        pa_time_event *timeout = pa_context_rttime_new(ctx, pa_rtclock_now() + CONNECT_TIMEOUT_US,
                                                       on_list_timeout, &l);
        ok = iterate_until(ml, l, [&] {
            const pa_context_state_t st = pa_context_get_state(ctx);
            if (!PA_CONTEXT_IS_GOOD(st))
                l.done = l.failed = true;
            return st == PA_CONTEXT_READY;
        });
        pa_operation *op = nullptr;
        if (ok)
            op = l.capture ? pa_context_get_source_info_list(ctx, on_source, &l)
                           : pa_context_get_sink_info_list(ctx, on_sink, &l);
        ok = op && iterate_until(ml, l, [&] { return l.done; }) && !l.failed;
        if (op)
            pa_operation_unref(op);
        if (timeout)
            api->time_free(timeout);
        pa_context_disconnect(ctx);
    }
    if (ctx)
        pa_context_unref(ctx);
    pa_mainloop_free(ml);
    if (!ok)
        return -1;
    for (const auto &[id, name] : l.found) {
        if (cb)
            cb(id.c_str(), name.c_str(), user);
    }
    return int(l.found.size());
}
