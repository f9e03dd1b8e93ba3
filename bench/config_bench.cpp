// Time to save a full configuration: six lines, 100 history entries, the seeded
// contacts and conversations. The text alone, then the whole save (temporary
// file, flush to disk, rename) into a folder under $TMPDIR.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "config/config.h"

namespace {

// Shared by both benchmarks, so the text and the save are measured on the same content.
norvo::SavedConfig full_config()
{
    norvo::SavedConfig config;
    for (int i = 0; i < 6; ++i) {
        const std::string user = std::to_string(200 + i);
        // Users run from 200 to 205, each with its own URL and label.
        config.accounts.push_back({"https://pbx.example/p/" + user, user, "acme.example",
                                   "0123456789abcdef0123456789abcdef", "sip:acme.example:5061;transport=tls",
                                   "Poste " + user});
    }
    // Bounded by the history limit itself, so the list stays full if that limit changes.
    for (std::uint32_t i = 0; i < norvo::MAX_HISTORY; ++i)
        norvo::add_history_entry(config, {"10 h 00", "Entrant (Ligne 1)", "Réception (" + std::to_string(i) + ")", i});
    norvo::seed_demo_data(config);
    return config;
}

// The configuration is built before the timed loop, so only the conversion to text is measured.
void BM_ConfigText(benchmark::State &state)
{
    const norvo::SavedConfig config = full_config();
    for (auto _ : state)
        benchmark::DoNotOptimize(norvo::config_file_text(config));
    // This extra conversion is outside the loop and adds nothing to the time.
    state.counters["bytes"] = static_cast<double>(norvo::config_file_text(config).size());
}
BENCHMARK(BM_ConfigText);

void BM_ConfigSave(benchmark::State &state)
{
    const norvo::SavedConfig config = full_config();
    const char *tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so dir holds the real
    // folder name afterwards.
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvo-config-bench.XXXXXX";
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string path = dir + "/config.json";
    // The path stays the same, so from the second iteration on each save replaces an existing
    // file.
    for (auto _ : state) {
        if (!norvo::save_config_file(config, path)) {
            state.SkipWithError("save failed");
            // Leaves the loop rather than the function, so the clean-up below still runs.
            break;
        }
    }
    // The file goes first because rmdir only removes an empty folder.
    std::remove(path.c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_ConfigSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
