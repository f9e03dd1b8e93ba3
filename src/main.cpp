// Entry of the desktop program: reads the command line and picks one of three
// modes (list the audio devices, the headless smoke test, or the window).
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "data_folder.h"

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    const norvo::CommandLine cl = norvo::parse_command_line(args);

    if (cl.list_audio) {
        std::fputs("La liste des appareils audio n'est pas encore disponible dans cette version.\n", stderr);
        return 1;
    }
    if (cl.smoke) {
        std::fputs("Le test automatique n'est pas encore disponible dans cette version.\n", stderr);
        return 1;
    }
    norvo::prepare_data_folder();
    std::fputs("La fenêtre du téléphone n'est pas encore disponible dans cette version.\n", stderr);
    return 1;
}
