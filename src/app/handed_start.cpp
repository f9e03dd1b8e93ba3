/*
 * Parses a later start's arguments behind a stand-alone program name, then applies screen, link
 * and number in that order to the running app.
 */
#include "app/handed_start.h"

#include "cli.h"

namespace norvo {

bool open_handed_arguments(NorvoApp &app, const std::vector<std::string> &args)
{
    std::vector<std::string> line{"norvo-telecom"};
    line.insert(line.end(), args.begin(), args.end());
    const CommandLine cl = parse_command_line(line);

    if (cl.tab)
        app.screen = *cl.tab;
    if (cl.provision) {
        app.provision_input = *cl.provision;
        if (app.config.accounts.empty())
            connect_from_input(app);
        else
            propose_link_over_saved_lines(app);
    }
    if (cl.dial) {
        app.dial_input = *cl.dial;
        // A link's lines arrive on a later frame, so with no line saved yet a number sent along
        // with it only fills the field.
        if (!app.config.accounts.empty()) {
            place_call(app, *cl.dial);
        }
    }
    return !(cl.hidden && !cl.provision && !cl.dial && !cl.tab);
}

}  // namespace norvo
