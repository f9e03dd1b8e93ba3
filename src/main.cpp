// Entry of the desktop program: reads the command line and picks one of three
// modes (list the audio devices, the headless smoke test, or the window).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "desktop/session_end.h"
#include "desktop/single_instance.h"
#include "sip/sip.h"
#include "smoke/smoke_test.h"
#include "window/window.h"

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const norvo::CommandLine cl = norvo::parse_command_line(args);

    if (cl.list_audio) {
        for (const norvo::AudioDevice &d : norvo::list_output_devices())
            std::printf("[audio] sortie : %s (%s)\n", d.name.c_str(), d.id.c_str());
        for (const norvo::AudioDevice &d : norvo::list_input_devices())
            std::printf("[audio] micro : %s (%s)\n", d.name.c_str(), d.id.c_str());
        return 0;
    }
    if (cl.smoke) {
        const int status = norvo::run_smoke_test(cl.provision, cl.dial, cl.smoke_options);
        // The engine thread may still run (a failed registration ends the run at
        // once): leave without running static destructors under its feet.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    // From here on logout, shutdown and Ctrl+C end the phone cleanly (the
    // window loop quits); installed before any thread starts.
    norvo::watch_session_signals();
    // One windowed phone per session: a later start hands its arguments over.
    norvo::PhoneClaim claim = norvo::claim_phone({args.begin() + 1, args.end()});
    switch (claim.outcome) {
    case norvo::PhoneClaim::Outcome::First: break;
    case norvo::PhoneClaim::Outcome::HandedOver: return 0;
    case norvo::PhoneClaim::Outcome::AlreadyRunning:
        std::fprintf(stderr, "%s\n", claim.message.c_str());
        return 0;
    case norvo::PhoneClaim::Outcome::Failed:
        std::fprintf(stderr, "%s\n", claim.message.c_str());
        return 1;
    }
    return norvo::run_window({cl.provision, cl.dial, cl.tab}, {cl.hidden, claim.handed});
}
