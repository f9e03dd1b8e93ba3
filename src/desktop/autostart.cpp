#include "desktop/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"

namespace norvo {

namespace {

constexpr const char *ENTRY_NAME = "norvo-telecom.desktop";
// The program's name on the PATH, when the running program cannot be found.
constexpr const char *PROGRAM_NAME = "norvo-telecom";

std::string config_home()
{
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return xdg;
    const char *home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config";
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return std::string(pw->pw_dir) + "/.config";
    return {};
}

// The running program's own path, so the entry starts this program wherever it
// was installed; the name on the PATH when it cannot be read.
std::string own_program()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string path = self.string();
    // A path the entry's one-line format cannot carry.
    if (ec || path.empty() || path.find_first_of("\n\r") != std::string::npos || !is_valid_utf8(path))
        return PROGRAM_NAME;
    return path;
}

// One argument of an Exec line: quoted when it holds anything but plain
// characters, with the characters the format reserves escaped; "%" doubled.
std::string exec_argument(const std::string &arg)
{
    bool plain = !arg.empty();
    for (const char c : arg) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == ',';
        plain = plain && ok;
    }
    if (plain)
        return arg;
    std::string out = "\"";
    for (const char c : arg) {
        // The quoting's backslash, itself escaped as the file's strings require.
        if (c == '\\')
            out += "\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            out += "\\\\";
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string autostart_entry_path()
{
    const std::string base = config_home();
    return base.empty() ? std::string() : base + "/autostart/" + ENTRY_NAME;
}

std::string autostart_entry_text(const std::string &program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Norvo Télécom\n"
           "Comment=Démarre Norvo Télécom dans la zone de notification à l'ouverture de session\n"
           "Exec=" + exec_argument(program) + " --hidden\n"
           "Icon=norvo-telecom\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled()
{
    const std::string path = autostart_entry_path();
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> set_autostart(bool enabled)
{
    const std::string path = autostart_entry_path();
    if (path.empty())
        return "Démarrage à l'ouverture de session impossible : dossier personnel introuvable.";
    std::error_code ec;
    if (!enabled) {
        std::filesystem::remove(path, ec);
        if (ec)
            return "Impossible de retirer le démarrage à l'ouverture de session : " + ec.message();
        return std::nullopt;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec || !write_private_file(path, autostart_entry_text(own_program())))
        return "Impossible d'activer le démarrage à l'ouverture de session : écriture de « " + path + " » refusée.";
    return std::nullopt;
}

}  // namespace norvo
