// The echo and noise reduction setting, kept in its own small file of the
// data folder ("audio_processing.json": {"echo_noise_reduction": true}) so the
// main configuration file keeps its keys. On unless the file says otherwise.
//
// Runs on the user-interface thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvo {

inline constexpr const char *AUDIO_PROCESSING_FILE = "audio_processing.json";

struct LoadedAudioProcessing {
    bool echo_noise_reduction = true;
    std::optional<std::string> problem;   // French, for the log; the setting is then on
};

// Parses the file's text: an object whose "echo_noise_reduction" is a boolean.
// Anything else gives on with a problem.
LoadedAudioProcessing parse_audio_processing(std::string_view text);

// Reads the file; a missing one is on without a problem.
LoadedAudioProcessing load_audio_processing(const std::string &path);

// Writes the file privately (0600) through a temporary file and a rename.
bool save_audio_processing(bool echo_noise_reduction, const std::string &path);

}  // namespace norvo
