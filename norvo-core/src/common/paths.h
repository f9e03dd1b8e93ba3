// Where the program keeps its files, and how private files are written.
#pragma once

#include <string>
#include <string_view>

namespace norvo {

// The user's data folder: $APPDATA/NorvoTelecom when APPDATA is set and valid
// UTF-8; else $XDG_CONFIG_HOME/NorvoTelecom (absolute paths only); else
// ~/.config/NorvoTelecom; the temporary folder only when there is no home.
std::string resolve_data_folder();

// Creates the folder and its missing parents; the folder itself is made (or
// narrowed to) 0700. Returns false on failure.
bool make_private_dir(const std::string &path);

// Reads the whole file at path into text; errno is kept on failure.
bool read_whole_file(const std::string &path, std::string &text);

// Writes the whole content to path with mode 0600, replacing it through a
// temporary file in the same folder and a rename, so a reader never sees half a
// file and a link planted at path is replaced, never followed.
bool write_private_file(const std::string &path, std::string_view content);

// The embedded CA bundle followed by the certificates of NORVO_EXTRA_CA_FILE when
// that variable names a readable file.
std::string ca_bundle_with_extra(std::string_view embedded);

// The system's temporary folder ($TMPDIR, else /tmp).
std::string temp_folder();

}  // namespace norvo
