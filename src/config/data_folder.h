#pragma once

#include <string>

namespace norvo {

struct DataFolder {
    std::string dir;
    std::string ca_file;      // "ca-bundle.pem", handed to the engine
    std::string config_file;  // "config.json"
};

// Resolves the data folder, creates it (0700) and writes "ca-bundle.pem" (0600):
// the embedded bundle, then NORVO_EXTRA_CA_FILE's certificates when set. Failures
// are ignored: the paths are returned all the same.
DataFolder prepare_data_folder();

}  // namespace norvo
