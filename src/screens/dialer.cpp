// The dialer workspace.
#include <imgui.h>

#include "app/norvo_app.h"
#include "screens/screens.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

void draw_dialer_screen(NorvoApp &)
{
    Card card({.fill = WHITE, .outline = BORDER, .rounding = 12.0f, .margin = {18, 16, 18, 16}});
    ui::text("Clavier & Appel", 18, true, TEXT);
}

}  // namespace norvo
