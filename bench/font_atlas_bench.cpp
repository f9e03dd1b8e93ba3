// Cost of baking the fonts of the first frame, at scale 1 and 2 (the argument):
// build time of the atlas, and the resident memory it adds before and after the
// CPU copy is freed (which the window does once the GL texture exists).
#include <malloc.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "ui/ui.h"

namespace {

double rss_mib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Runs first, in a process that has baked nothing yet, so the growth is the
// atlas's (scale 2 follows scale 1, whose memory was given back).
void BM_FontAtlasMemory(benchmark::State &state)
{
    for (auto _ : state) {
        ImGuiContext *ctx = ImGui::CreateContext();
        norvo::ui::UiData data;
        norvo::ui::install(data);
        const double before = rss_mib();
        const auto scale = static_cast<float>(state.range(0));
        if (!norvo::ui::bake_fonts(data, scale)) {
            state.SkipWithError("fonts missing");
            ImGui::DestroyContext(ctx);
            return;
        }
        const double baked = rss_mib();
        ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
        state.counters["fonts"] = static_cast<double>(data.fonts.size());
        state.counters["atlas_w"] = atlas.TexWidth;
        state.counters["atlas_h"] = atlas.TexHeight;
        atlas.ClearTexData();
        malloc_trim(0);  // count what is still in use, not what the allocator keeps
        const double cleared = rss_mib();
        state.counters["rss_growth_MiB"] = baked - before;
        state.counters["rss_after_clear_MiB"] = cleared - before;
        ImGui::DestroyContext(ctx);
    }
}
BENCHMARK(BM_FontAtlasMemory)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FontAtlasBake(benchmark::State &state)
{
    for (auto _ : state) {
        ImGuiContext *ctx = ImGui::CreateContext();
        norvo::ui::UiData data;
        norvo::ui::install(data);
        benchmark::DoNotOptimize(norvo::ui::bake_fonts(data, static_cast<float>(state.range(0))));
        ImGui::DestroyContext(ctx);
    }
}
BENCHMARK(BM_FontAtlasBake)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
