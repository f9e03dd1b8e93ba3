/*
 * Finds the running program's path through /proc/self/exe and looks for it in the package's file
 * list, line by line up to the first match. A list that cannot be opened counts as not packaged.
 */
#include "update/package_origin.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace norvo {

std::string running_executable()
{
    std::array<char, 4096> buffer{};
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently, so a full buffer counts as unreadable.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return "norvo-telecom";
    std::string path(buffer.data(), static_cast<size_t>(n));
    constexpr std::string_view DELETED = " (deleted)";
    if (path.ends_with(DELETED))
        path.resize(path.size() - DELETED.size());
    return path;
}

bool installed_from_package()
{
    const char *override_list = std::getenv("NORVO_PACKAGE_LIST");
    std::ifstream list(override_list && *override_list ? override_list : PACKAGE_FILE_LIST);
    if (!list)
        return false;
    namespace fs = std::filesystem;
    const fs::path exe = running_executable();
    std::string line;
    while (std::getline(list, line)) {
        if (line == exe.string())
            return true;
        // dpkg lists /usr/bin/x; on a merged /usr the program may run as /bin/x.
        std::error_code ec;
        // Comparing names first spares a disk lookup for most lines; with ec, a missing file is no
        // match instead of an exception.
        if (fs::path(line).filename() == exe.filename() && fs::equivalent(line, exe, ec))
            return true;
    }
    return false;
}

}  // namespace norvo
