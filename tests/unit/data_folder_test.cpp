/*
 * Points the environment at chosen or temporary folders, then checks where the data folder is
 * placed and what is put in it. prepare_data_folder builds on the same variables as
 * resolve_data_folder, so tests set APPDATA before calling it. The CA bundle tests then compare
 * contents, mode and inode to tell a file left alone from one replaced. The last test needs no
 * folder and checks the form of the embedded assets.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assets.h"
#include "common/paths.h"
#include "config/data_folder.h"
#include "local_server.h"
#include "temp_dir.h"

using namespace norvo;
using norvo::test::ScopedEnv;
using norvo::test::TempDir;

namespace {

// lstat looks at a link itself rather than its target, so a link left in place cannot borrow the
// mode of the file behind it.
unsigned mode_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

}  // namespace

TEST(DataFolder, ResolutionOrder)
{
    // All three are set, so APPDATA wins. The steps below take the candidates away one at a time:
    // XDG_CONFIG_HOME comes next, then .config under HOME.
    ScopedEnv appdata("APPDATA", "/a/b");
    ScopedEnv xdg("XDG_CONFIG_HOME", "/x");
    ScopedEnv home("HOME", "/h");
    EXPECT_EQ(resolve_data_folder(), "/a/b/NorvoTelecom");
    {
        ScopedEnv bad("APPDATA", "/a/\xff");   // not valid Unicode: skipped
        EXPECT_EQ(resolve_data_folder(), "/x/NorvoTelecom");
    }
    ScopedEnv no_appdata("APPDATA", nullptr);
    EXPECT_EQ(resolve_data_folder(), "/x/NorvoTelecom");
    {
        // A relative path is passed over just like an unset variable.
        ScopedEnv relative("XDG_CONFIG_HOME", "rel");
        EXPECT_EQ(resolve_data_folder(), "/h/.config/NorvoTelecom");
    }
    ScopedEnv no_xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(resolve_data_folder(), "/h/.config/NorvoTelecom");
}

TEST(DataFolder, PreparedPrivateWithCaBundle)
{
    TempDir tmp;
    // Neither "deep" nor "AppData" exists yet, so the missing parents must be created too.
    ScopedEnv appdata("APPDATA", tmp.path() + "/deep/AppData");
    // Cleared so that a value set on the developer's machine cannot add to the bundle and break
    // the exact comparison.
    ScopedEnv no_extra("NORVO_EXTRA_CA_FILE", nullptr);

    const DataFolder folder = prepare_data_folder();
    EXPECT_EQ(folder.dir, tmp.path() + "/deep/AppData/NorvoTelecom");
    EXPECT_EQ(folder.config_file, folder.dir + "/config.json");
    EXPECT_EQ(mode_of(folder.dir), 0700u);
    EXPECT_EQ(mode_of(folder.ca_file), 0600u);
    EXPECT_EQ(norvo::test::read_file(folder.ca_file), std::string(ca_bundle_asset()));

    // The next start overwrites it, with the extra trust appended.
    norvo::test::write_file(tmp.file("extra.pem"), "-----BEGIN CERTIFICATE-----\nX\n-----END CERTIFICATE-----\n");
    ScopedEnv extra("NORVO_EXTRA_CA_FILE", tmp.file("extra.pem"));
    prepare_data_folder();
    EXPECT_EQ(norvo::test::read_file(folder.ca_file),
              std::string(ca_bundle_asset()) + "-----BEGIN CERTIFICATE-----\nX\n-----END CERTIFICATE-----\n");
}

// The bundle is flushed to disk at every change, so an unchanged one is left
// alone; one that was altered or opened up to others is written again.
TEST(DataFolder, CaBundleRewrittenOnlyWhenItDiffers)
{
    TempDir tmp;
    ScopedEnv appdata("APPDATA", tmp.path());
    ScopedEnv no_extra("NORVO_EXTRA_CA_FILE", nullptr);
    const DataFolder folder = prepare_data_folder();
    // A file replaced by a new one gets another inode number, while one left alone or rewritten in
    // place keeps it.
    auto inode = [&] {
        struct stat st {};
        return stat(folder.ca_file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto first = inode();
    prepare_data_folder();
    EXPECT_EQ(inode(), first);

    // One character changes and the length stays the same, so comparing sizes would not be enough.
    // The chmod after it leaves the content as the only difference.
    norvo::test::write_file(folder.ca_file, std::string(ca_bundle_asset()).replace(100, 1, "#"));
    ASSERT_EQ(chmod(folder.ca_file.c_str(), 0600), 0);
    prepare_data_folder();
    EXPECT_EQ(norvo::test::read_file(folder.ca_file), std::string(ca_bundle_asset()));

    // Now only the mode is wrong. The new inode below shows that the file is replaced, not merely
    // given 0600 again.
    ASSERT_EQ(chmod(folder.ca_file.c_str(), 0644), 0);
    const auto before = inode();
    prepare_data_folder();
    EXPECT_NE(inode(), before);
    EXPECT_EQ(mode_of(folder.ca_file), 0600u);
}

TEST(DataFolder, PrivateFileReplacesALinkInsteadOfFollowingIt)
{
    TempDir tmp;
    norvo::test::write_file(tmp.file("victim"), "keep");
    // The link sits where the private file belongs; writing through it would overwrite "victim".
    ASSERT_EQ(symlink(tmp.file("victim").c_str(), tmp.file("ca-bundle.pem").c_str()), 0);
    ASSERT_TRUE(write_private_file(tmp.file("ca-bundle.pem"), "new"));
    EXPECT_EQ(norvo::test::read_file(tmp.file("victim")), "keep");
    EXPECT_EQ(norvo::test::read_file(tmp.file("ca-bundle.pem")), "new");
    EXPECT_EQ(mode_of(tmp.file("ca-bundle.pem")), 0600u);
}

TEST(EmbeddedAssets, CaBundleFormAndImages)
{
    const std::string_view bundle = ca_bundle_asset();
    ASSERT_FALSE(bundle.empty());
    EXPECT_EQ(bundle.substr(0, 2), "# ");
    EXPECT_EQ(bundle.back(), '\n');
    EXPECT_EQ(bundle.find('\r'), std::string_view::npos);
    size_t names = 0, blocks = 0;
    // The walk relies on the final newline checked above: without it find would return npos, and
    // end + 1 would wrap to 0 and start over.
    for (size_t pos = 0; pos < bundle.size();) {
        const size_t end = bundle.find('\n', pos);
        const std::string_view line = bundle.substr(pos, end - pos);
        names += line.substr(0, 2) == "# ";
        blocks += line == "-----BEGIN CERTIFICATE-----";
        pos = end + 1;
    }
    // Equal counts mean one "# " name line for each certificate.
    EXPECT_EQ(names, blocks);
    EXPECT_GT(blocks, 100u);
    // The PNG signature contains a CR LF pair and a lone LF, so it would also reveal an image
    // embedded with converted line endings.
    for (const std::string_view png : {icon_png(), logo_light_png(), logo_dark_png()})
        EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
}
