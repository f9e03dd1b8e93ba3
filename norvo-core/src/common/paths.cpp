/*
 * Finds the program's folders from the environment and does the file work that needs care with
 * modes, partial transfers and errno. Folder lookup tries its sources in a fixed order and creates
 * nothing; make_private_dir does the creating. Failures are returned as false or as a fallback
 * value, not thrown as errors of their own.
 */
#include "common/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text.h"

namespace norvo {

namespace {

// Callers cannot tell an unset variable from an empty one, and treat both as absent.
std::string env(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string home_folder()
{
    std::string home = env("HOME");
    if (!home.empty())
        return home;
    // Without HOME, the user database entry of the real user id supplies the folder.
    if (const passwd *pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

}  // namespace

std::string temp_folder()
{
    std::string tmp = env("TMPDIR");
    return tmp.empty() ? "/tmp" : tmp;
}

std::string resolve_data_folder()
{
    const std::string appdata = env("APPDATA");
    if (!appdata.empty() && is_valid_utf8(appdata))
        return appdata + "/NorvoTelecom";
    const std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && xdg.front() == '/')
        return xdg + "/NorvoTelecom";
    const std::string home = home_folder();
    if (!home.empty())
        return home + "/.config/NorvoTelecom";
    return temp_folder() + "/NorvoTelecom";
}

bool make_private_dir(const std::string &path)
{
    if (path.empty())
        return false;
    // Parents are made with the usual mode; only the last folder is private.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        // For "/a/b/c" this makes "/a", then "/a/b"; the search starts at index 1 to skip the
        // leading slash.
        const std::string parent = path.substr(0, pos);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // EEXIST above may also mean a file or a link. lstat does not follow a link in the last
    // component, so that is refused too.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // mkdir leaves an existing folder's mode alone, so one found at 0755 is narrowed here.
    if ((st.st_mode & 0777) != 0700 && st.st_uid == getuid())
        chmod(path.c_str(), 0700);
    return true;
}

bool read_whole_file(const std::string &path, std::string &text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A failed open leaves the caller's text untouched; a later read error leaves the part read so
    // far.
    text.clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close may overwrite errno, which the caller needs from the failed read.
            const int saved = errno;
            close(fd);
            errno = saved;
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool write_private_file(const std::string &path, std::string_view content)
{
    // The same folder means the same file system, which rename requires. mkstemp replaces the X's
    // in place, so tmp then holds the real name.
    std::string tmp = path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());  // O_EXCL, mode 0600
    if (fd < 0)
        return false;
    bool ok = true;
    // write may accept only part: if 6 of 10 bytes go out, the next turn sends the remaining 4
    // from offset 6.
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so the final name does not come to stand for content still
    // unwritten.
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even after an earlier
    // failure.
    ok = (close(fd) == 0) && ok;
    ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

std::string ca_bundle_with_extra(std::string_view embedded)
{
    std::string bundle(embedded);
    const std::string extra_path = env("NORVO_EXTRA_CA_FILE");
    if (extra_path.empty())
        return bundle;
    std::ifstream in(extra_path, std::ios::binary);
    if (!in)
        return bundle;
    std::ostringstream extra;
    extra << in.rdbuf();
    // Without this line break, the last line of the bundle and the first of the extra file would
    // run together.
    if (!bundle.empty() && bundle.back() != '\n')
        bundle += '\n';
    bundle += extra.str();
    return bundle;
}

}  // namespace norvo
