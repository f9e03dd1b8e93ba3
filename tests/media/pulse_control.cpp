/*
 * Runs pactl through a shell and searches its JSON lists, turning failures into empty results so
 * that a caller can simply poll again.
 */
#include "pulse_control.h"

#include <cstdio>

std::string pactl(const std::string &args)
{
    std::string out;
    FILE *p = popen(("pactl " + args + " 2>/dev/null").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), p)) > 0;)
        out.append(buf, n);
    // Output of a pactl that exits with an error is dropped, even if some was read.
    return pclose(p) == 0 ? out : std::string();
}

nlohmann::json pactl_list(const std::string &what)
{
    // With exceptions off, bad or empty text parses to a discarded value, which is no array.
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
