// What the running phone does with the arguments of a later start: the link, the
// screen and the number it names.
#pragma once

#include <string>
#include <vector>

#include "app/norvo_app.h"

namespace norvo {

// Acts on a later start's arguments (program path excluded), read like a command
// line: "--tab" selects the screen, "--dial" places the call (or fills the field
// when no line is saved), a provisioning link goes through the replacement prompt
// when lines are saved. Headless options are ignored. Returns whether the window
// is to be shown and raised (every start but one asking only for "--hidden").
bool open_handed_arguments(NorvoApp &app, const std::vector<std::string> &args);

// The text said when a handed-over link closes an open replacement prompt.
inline constexpr const char *NEW_LINK_TEXT = "Un nouveau lien de configuration a été reçu.";

// Window's thread, once a provisioning fetch has ended: opens the newest link
// handed over while it ran, if any. A replacement prompt the ended fetch has
// just made (`prompt_shown` false: none was open before it) was never seen and
// gives way to the newer link without a word.
void open_waiting_link(NorvoApp &app, bool prompt_shown);

}  // namespace norvo
