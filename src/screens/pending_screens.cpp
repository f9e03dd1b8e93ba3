// The screens that this version does not draw yet: each shows its title so the
// navigation stays usable.
#include <imgui.h>

#include "app/norvo_app.h"
#include "screens/screens.h"
#include "screens/widgets.h"
#include "ui/palette.h"
#include "ui/ui.h"

namespace norvo {

static void coming_soon(const char *title)
{
    Card card({.fill = WHITE, .outline = BORDER, .rounding = 12.0f, .margin = {18, 16, 18, 16}});
    ui::text(title, 18, true, TEXT);
    gap(6);
    ui::text("Cet écran arrive dans une prochaine version.", 13, false, MUTED);
}

void draw_history_screen(NorvoApp &) { coming_soon("Historique & Rec"); }
void draw_contacts_screen(NorvoApp &) { coming_soon("Contacts & BLF"); }
void draw_voicemail_screen(NorvoApp &) { coming_soon("Boîte vocale (*97)"); }
void draw_sms_screen(NorvoApp &) { coming_soon("SMS d'entreprise"); }
void draw_settings_screen(NorvoApp &) { coming_soon("Paramètres & Sonneries"); }
void draw_update_banner(NorvoApp &) {}

}  // namespace norvo
