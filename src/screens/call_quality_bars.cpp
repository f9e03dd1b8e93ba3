// The call-quality indicator of the call workspace: five rising bars, as many
// lit as the MOS earns, in the colour of the rating.
#include <imgui.h>

#include "quality/quality.h"
#include "screens/call_workspace_parts.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

namespace {

constexpr int BAR_COUNT = 5;
constexpr float BAR_WIDTH = 4;
constexpr float BAR_GAP = 2;
constexpr float BARS_HEIGHT = 14;

ImU32 rating_colour(std::optional<QualityRating> rating)
{
    // With no rating the colour equals that of unlit bars, so the lit count makes no visible
    // difference.
    if (!rating)
        return BORDER;
    switch (*rating) {
    case QualityRating::Good: return SUCCESS;
    case QualityRating::Fair: return WARNING;
    case QualityRating::Poor: return DANGER;
    }
    return BORDER;
}

}  // namespace

float quality_bars_width()
{
    // Gaps lie only between bars: 5 × 4 + 4 × 2 = 28 points.
    return BAR_COUNT * BAR_WIDTH + (BAR_COUNT - 1) * BAR_GAP;
}

void draw_quality_bars(const std::optional<QualityFigures> &quality)
{
    // Missing figures become default ones, so the bars, rating and tooltip need no separate path.
    const QualityFigures figures = quality.value_or(QualityFigures{});
    const int lit = quality_bars(figures);
    const ImU32 colour = rating_colour(rate_quality(figures));
    ImGui::Dummy(ImVec2(quality_bars_width(), BARS_HEIGHT));
    const ImVec2 min = ImGui::GetItemRectMin();
    ImDrawList *draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < BAR_COUNT; ++i) {
        const float x = min.x + float(i) * (BAR_WIDTH + BAR_GAP);
        // Heights rise in fifths of 14: 2.8, 5.6, up to 14. The bars share a bottom line, so the
        // height is subtracted from it.
        const float h = BARS_HEIGHT * float(i + 1) / BAR_COUNT;
        draw->AddRectFilled(ImVec2(x, min.y + BARS_HEIGHT - h), ImVec2(x + BAR_WIDTH, min.y + BARS_HEIGHT),
                            i < lit ? colour : BORDER, 1.0f);
    }
    // Built even when not hovered, because note_item records it on every call.
    const std::string tooltip = quality_tooltip(figures);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", ui::drawable(tooltip).c_str());
    ui::note_item(tooltip);
}

}  // namespace norvo
