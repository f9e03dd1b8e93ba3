// Whether the running program came from the Debian package: only then can the
// package system replace it, so only then does the updater offer an update.
#pragma once

#include <string>

namespace norvo {

// The package's file list in dpkg's database. NORVO_PACKAGE_LIST names another
// list for tests (a build run from its build folder listed there).
inline constexpr const char *PACKAGE_FILE_LIST = "/var/lib/dpkg/info/norvo-telecom.list";

// The path of the running executable, as it was started (an executable replaced
// on disk since keeps its path); "norvo-telecom" when it cannot be read.
std::string running_executable();

// True when the running executable is one of the files the package list names.
// Reads one small file; any thread.
bool installed_from_package();

}  // namespace norvo
