#pragma once

#include <optional>
#include <string>

#include "cli.h"

namespace norvo {

// Provisions the lines, starts the engine and runs the scripted scenario on the
// calling thread, writing its trace to standard output and error. Returns the
// process's exit status (0 success, 1 never registered, 2 registration failed,
// 3 scenario failed, 4 the run could not start).
int run_smoke_test(const std::optional<std::string> &provision, const std::optional<std::string> &dial,
                   const SmokeOptions &options);

}  // namespace norvo
