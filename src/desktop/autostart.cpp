/*
 * Keeps the login entry of the desktop session in step with the program that is running. The
 * entry's path comes from the user's configuration folder, and the program to name comes from
 * /proc/self/exe, then $PATH, then fixed fallbacks. Switching on and refreshing build their text
 * through the same two functions, so a refresh can compare the file with the text it would write.
 * Nothing is remembered between calls: the path and the file are looked up again each time.
 */
#include "desktop/autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "common/paths.h"
#include "common/text.h"

namespace norvo {

namespace {

constexpr const char *ENTRY_NAME = "norvo-telecom.desktop";
// The program's name on the PATH, when the running program cannot be found.
constexpr const char *PROGRAM_NAME = "norvo-telecom";

// Tries the XDG variable, then $HOME, then the password database. An empty result makes
// autostart_entry_path() empty, which set_autostart() reports and autostart_enabled() reads as
// off.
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

// What /proc shows after the running program's file was replaced or removed.
constexpr std::string_view DELETED_MARK = " (deleted)";
// Where the package installs the program.
constexpr const char *PACKAGE_PROGRAM = "/usr/bin/norvo-telecom";

// The regular file test is needed because access() with X_OK also succeeds on a folder that can be
// searched. The error code form returns false on failure instead of throwing.
bool is_program(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// A path the entry's one-line format can carry.
bool fits_entry(const std::string &path)
{
    // A line break in the path would end the Exec line and turn the rest into another line of the
    // entry.
    return !path.empty() && path.find_first_of("\n\r") == std::string::npos && is_valid_utf8(path);
}

// The first executable PROGRAM_NAME in the folders of $PATH; empty when none.
std::string program_on_path(const char *path_env)
{
    std::string_view rest = path_env ? path_env : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // The rest is shortened before the folder is judged, so the skip below can't loop forever.
        // With "/usr/bin:bin:/opt", "/usr/bin" is tried, "bin" is skipped and "/opt" is tried.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/')
            continue;  // only absolute folders: the entry runs from another folder
        const std::string candidate = std::string(dir) + "/" + PROGRAM_NAME;
        if (fits_entry(candidate) && is_program(candidate))
            return candidate;
    }
    return {};
}

std::string running_program()
{
    // An unreadable link gives an empty path, which fits_entry() rejects, so autostart_program()
    // goes on to $PATH.
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

// One argument of an Exec line: quoted when it holds anything but plain
// characters, with the characters the format reserves escaped; "%" doubled.
std::string exec_argument(const std::string &arg)
{
    // An empty argument counts as not plain: it must be written as a pair of quotes or it would
    // vanish from the line.
    bool plain = !arg.empty();
    for (const char c : arg) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == ',';
        plain = plain && ok;
    }
    if (plain)
        return arg;
    std::string out = "\"";
    // A dollar sign gets two backslashes before it: the file's string rules reduce them to one,
    // which the quoting then consumes. A backslash becomes four for the same reason, and
    // "/opt/50%/x" becomes "/opt/50%%/x" inside quotes.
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

// Line breaks in the program's path are not checked here; autostart_program() returns only paths
// without them.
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

std::string autostart_program(const std::string &running, const char *path_env)
{
    std::string path = running;
    // The size test leaves at least one character once the mark is cut: "/usr/bin/norvo-telecom
    // (deleted)" becomes "/usr/bin/norvo-telecom". The flag is kept because a path that carried
    // the mark must then be checked for a program on disk.
    const bool deleted = path.size() > DELETED_MARK.size() && path.ends_with(DELETED_MARK);
    if (deleted)
        path.resize(path.size() - DELETED_MARK.size());
    // A program still in place (the upgrade put the new one at the same path).
    if (fits_entry(path) && path.front() == '/' && (!deleted || is_program(path)))
        return path;
    if (std::string installed = program_on_path(path_env); !installed.empty())
        return installed;
    if (is_program(PACKAGE_PROGRAM))
        return PACKAGE_PROGRAM;
    // Last resort: a bare name leaves the search to whoever runs the entry.
    return PROGRAM_NAME;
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
        // Removing an entry that is already absent sets no error, so switching off twice succeeds.
        std::filesystem::remove(path, ec);
        if (ec)
            return "Impossible de retirer le démarrage à l'ouverture de session : " + ec.message();
        return std::nullopt;
    }
    // The autostart folder may not exist yet; one that is already there is not an error.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec || !write_private_file(path, autostart_entry_text(autostart_program(running_program(), std::getenv("PATH")))))
        return "Impossible d'activer le démarrage à l'ouverture de session : écriture de « " + path + " » refusée.";
    return std::nullopt;
}

std::optional<std::string> refresh_autostart()
{
    if (!autostart_enabled())
        return std::nullopt;
    const std::string path = autostart_entry_path();
    const std::string wanted = autostart_entry_text(autostart_program(running_program(), std::getenv("PATH")));
    std::ifstream in(path, std::ios::binary);
    // An entry that can't be opened reads as empty text, differs from the wanted text and is
    // written again.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The whole text is compared, so a difference in another line also causes a rewrite.
    if (written == wanted)
        return std::nullopt;
    if (!write_private_file(path, wanted))
        return "Impossible de mettre à jour le démarrage à l'ouverture de session : écriture de « " + path +
               " » refusée.";
    return std::nullopt;
}

}  // namespace norvo
