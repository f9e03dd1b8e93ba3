#include "config/data_folder.h"

#include "assets.h"
#include "common/paths.h"

namespace norvo {

DataFolder prepare_data_folder()
{
    DataFolder folder;
    folder.dir = resolve_data_folder();
    folder.ca_file = folder.dir + "/ca-bundle.pem";
    folder.config_file = folder.dir + "/config.json";
    if (make_private_dir(folder.dir))
        write_private_file(folder.ca_file, ca_bundle_with_extra(ca_bundle_asset()));
    return folder;
}

}  // namespace norvo
