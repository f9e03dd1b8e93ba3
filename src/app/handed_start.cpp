#include "app/handed_start.h"

#include "cli.h"

namespace norvo {

static void open_link(NorvoApp &app, std::string link)
{
    app.provision_input = std::move(link);
    if (app.config.accounts.empty())
        connect_from_input(app);
    else
        propose_link_over_saved_lines(app);
}

// A link from a later start. The prompt the user is reading never changes
// under their eyes: it is closed, with a word, before the newer link's prompt
// shows. While a fetch runs the link waits for it to end (the newest one wins),
// since starting another fetch then would do nothing.
static void receive_handed_link(NorvoApp &app, std::string link)
{
    if (app.pending_provision) {
        app.pending_provision.reset();
        app.provision_notice = NEW_LINK_TEXT;
        app.log_lines.push_back(NEW_LINK_TEXT);
    }
    if (app.tasks.provisioning.running()) {
        app.provision_input = link;
        app.tasks.waiting_link = std::move(link);
        return;
    }
    open_link(app, std::move(link));
}

void open_waiting_link(NorvoApp &app, bool prompt_shown)
{
    if (!app.tasks.waiting_link || app.tasks.provisioning.running())
        return;
    if (!prompt_shown)
        app.pending_provision.reset();
    std::string link = std::move(*app.tasks.waiting_link);
    app.tasks.waiting_link.reset();
    receive_handed_link(app, std::move(link));
}

bool open_handed_arguments(NorvoApp &app, const std::vector<std::string> &args)
{
    std::vector<std::string> line{"norvo-telecom"};
    line.insert(line.end(), args.begin(), args.end());
    const CommandLine cl = parse_command_line(line);

    if (cl.tab)
        app.screen = *cl.tab;
    if (cl.provision)
        receive_handed_link(app, *cl.provision);
    if (cl.dial) {
        app.dial_input = *cl.dial;
        if (!app.config.accounts.empty()) {
            place_call(app, *cl.dial);
        }
    }
    return !(cl.hidden && !cl.provision && !cl.dial && !cl.tab);
}

}  // namespace norvo
