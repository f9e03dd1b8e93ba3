// Entry of the desktop program: reads the command line and picks one of three
// modes (list the audio devices, the headless smoke test, or the window).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "sip/sip.h"
#include "smoke_test.h"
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
    return norvo::run_window({cl.provision, cl.dial, cl.tab});
}
