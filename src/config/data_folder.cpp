#include "config/data_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "assets.h"
#include "common/paths.h"

namespace norvo {

namespace {

// Whether `path` is a regular file of ours, private to us, holding exactly `content`.
bool same_private_file(const std::string &path, std::string_view content)
{
    struct stat st {};
    std::string held;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
           static_cast<std::size_t>(st.st_size) == content.size() && read_whole_file(path, held) && held == content;
}

}  // namespace

DataFolder prepare_data_folder()
{
    DataFolder folder;
    folder.dir = resolve_data_folder();
    folder.ca_file = folder.dir + "/ca-bundle.pem";
    folder.config_file = folder.dir + "/config.json";
    if (make_private_dir(folder.dir)) {
        // Written (and flushed to disk) only when it differs: most starts find
        // the same bundle there.
        const std::string bundle = ca_bundle_with_extra(ca_bundle_asset());
        if (!same_private_file(folder.ca_file, bundle))
            write_private_file(folder.ca_file, bundle);
    }
    return folder;
}

}  // namespace norvo
