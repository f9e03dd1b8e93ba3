// The echo and noise reduction setting's file.
#include "config/audio_processing.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/paths.h"

namespace norvo {

namespace {

// Common way out for a text that can't be used: the setting stays on and the cause goes into the
// problem text.
LoadedAudioProcessing unreadable(const std::string &cause)
{
    return {true, "Réglage de réduction de l'écho et du bruit illisible (" + cause + ") : réduction activée"};
}

}  // namespace

LoadedAudioProcessing parse_audio_processing(std::string_view text)
{
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value,
    // tested next.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded())
        return unreadable("JSON invalide");
    if (!j.is_object())
        return unreadable("objet attendu");
    const auto it = j.find("echo_noise_reduction");
    // Checking the type first keeps get<bool>() from throwing; 1 or "true" is refused.
    if (it == j.end() || !it->is_boolean())
        return unreadable("« echo_noise_reduction » doit valoir true ou false");
    return {it->get<bool>(), std::nullopt};
}

LoadedAudioProcessing load_audio_processing(const std::string &path)
{
    std::string text;
    // errno is tested straight after the failed read, before another call can change it.
    if (!read_whole_file(path, text))
        return errno == ENOENT ? LoadedAudioProcessing{} : unreadable(std::strerror(errno));
    return parse_audio_processing(text);
}

bool save_audio_processing(bool echo_noise_reduction, const std::string &path)
{
    nlohmann::json j = {{"echo_noise_reduction", echo_noise_reduction}};
    return write_private_file(path, j.dump(2));
}

}  // namespace norvo
