// The updater: version comparison, the worker against a real local HTTPS manifest
// server, the private update folder, and the restart through a detached shell.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "local_server.h"
#include "temp_dir.h"
#include "update/updater.h"

using namespace norvo;
using norvo::test::LocalServer;
using norvo::test::read_file;
using norvo::test::Route;
using norvo::test::ScopedEnv;
using norvo::test::TempDir;
using norvo::test::test_pki;
using norvo::test::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const char *const MANIFEST_PATH = "/telechargements/windows/version.json";
const char *const SETUP_PATH = "/dl/setup.exe";
// The served body and the manifest's digest both come from this constant, so changing it keeps
// them in step. The worker tests only compare these bytes and do not run them.
const std::string SETUP_BYTES = "#!/bin/sh\necho installation\n";

// SHA-256 as lower-case hex, computed here independently of the program.
std::string sha256_hex(const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        static const char digits[] = "0123456789abcdef";
        // The high half of the byte goes first, so 0xAF gives "af".
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

Route reply(int status, const std::string &body)
{
    Route r;
    r.status = status;
    r.body = body;
    return r;
}

// "Checking Available Downloading Ready": the kinds received, in order.
std::string kinds(const std::vector<UpdateState> &states)
{
    // Indexed by the position of the active alternative in the state variant, so the order here
    // must follow the variant's. An alternative added there needs a name here, or the lookup reads
    // past the array.
    static const char *const NAMES[] = {"Idle", "Checking", "Available", "Downloading", "Ready", "Failed"};
    std::string out;
    for (const auto &s : states)
        out += (out.empty() ? "" : " ") + std::string(NAMES[s.state.index()]);
    return out;
}

// The result refers either to the static text or to a string inside the vector, so the vector must
// outlive it. Only the last state is looked at: a failure followed by another state yields the "no
// failure" text.
const std::string &failure_of(const std::vector<UpdateState> &states)
{
    static const std::string none = "(pas d'échec)";
    if (states.empty() || !std::holds_alternative<UpdateState::Failed>(states.back().state))
        return none;
    return std::get<UpdateState::Failed>(states.back().state).message;
}

// Searching backwards from position 0 leaves only the start as a possible match, so the rest of a
// long string is not scanned.
bool begins_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

unsigned mode_of(const std::string &path)
{
    struct stat st {};
    // A link is reported with its own mode, not its target's. The mask keeps the set-id and sticky
    // bits as well, so a comparison with 0700 also proves those are clear. A path that can't be
    // read gives 0, which fails such a comparison.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Waits for a file that a detached process renames into place.
bool wait_for_file(const std::string &path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look after the deadline catches a file that arrived during the final sleep.
    return fs::exists(path);
}

// Members are built in the order written and destroyed in reverse, and that order matters. The
// certificates come before the HTTPS server, the server must be listening before its address goes
// into the portal variable, and the temporary folder must exist before TMPDIR names it.
class Updater : public ::testing::Test {
protected:
    // The certificates and the server live outside the temporary folder that the
    // updater is pointed at, so each test starts from an empty one.
    ScopedEnv extra_ca_{"NORVO_EXTRA_CA_FILE", test_pki().ca_file};
    LocalServer server_{LocalServer::Mode::Https};
    ScopedEnv portal_{"NORVO_PORTAL_BASE_URL", server_.base_url()};
    TempDir tmp_;
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};

    // A manifest that passes every check: its address leads to this test's server and its digest
    // matches the served bytes. Tests change one field of it, so that a failure can be put down to
    // that field.
    nlohmann::json newer_manifest() const
    {
        return {{"version", "2.0.0"},
                {"min_version", "1.0.0"},
                {"url", server_.base_url() + SETUP_PATH},
                {"sha256", sha256_hex(SETUP_BYTES)},
                {"changelog", "Corrections de la messagerie"},
                {"mandatory", true}};
    }

    // Takes text, so the exact JSON to serve is the caller's choice. Calling it again replaces
    // both replies for the next run, but the server's request log carries on.
    void publish(const std::string &manifest_text)
    {
        server_.set_route(MANIFEST_PATH, reply(200, manifest_text));
        server_.set_route(SETUP_PATH, reply(200, SETUP_BYTES));
    }

    // Runs the worker without its start delay and collects every state it sends.
    std::vector<UpdateState> run_updater()
    {
        UpdaterSettings settings;
        settings.start_delay = 0ms;
        auto rx = start_updater_thread(settings);
        std::vector<UpdateState> states;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The channel closing is the sign that the worker has ended. Waiting in slices of 100 ms
        // lets the deadline be tested even when no state arrives, so a stuck worker costs about 30
        // seconds instead of hanging the suite.
        while (!rx.disconnected() && std::chrono::steady_clock::now() < deadline)
            if (auto s = rx.recv_for(100ms))
                states.push_back(std::move(*s));
        // Not fatal, so the states received so far still reach the caller and show how far the
        // worker got.
        EXPECT_TRUE(rx.disconnected()) << "the worker did not end";
        return states;
    }

    // Must match the folder name the updater creates under TMPDIR; the success test compares it
    // with the path in the Ready state.
    std::string folder() const { return tmp_.path() + "/norvo-telecom-update"; }

    size_t download_requests() const
    {
        size_t n = 0;
        // Counts over the whole life of the fixture's server, so in a test with several runs the
        // figure covers all of them.
        for (const auto &r : server_.requests())
            n += r.path == SETUP_PATH;
        return n;
    }
};

}  // namespace

TEST(UpdateVersions, ComparesDottedNumbers)
{
    // Numbers are compared from the left and length only breaks a tie: "1.2" wins over "1.1.3" at
    // its second number, 2 against 1, although it is shorter. 4294967295 is the largest unsigned
    // 32-bit value and still counts. An empty version has no numbers, so even "0.0.1" is newer
    // than it.
    const struct {
        const char *candidate, *current;
        bool newer;
    } cases[] = {
        {"1.1.4", "1.1.3", true},
        {"1.1.3", "1.1.3", false},
        {"1.2", "1.1.3", true},
        {"1.1.3.0", "1.1.3", true},  // the longer list
        {"1.1", "1.1.3", false},
        {"1.10.0", "1.9.9", true},  // numbers, not text
        {"V2.0", "1.1.3", false},   // V2 gives no number: [0]
        {"1.1.3-beta", "1.1.3", false},
        {" 1 . 1 . 4 ", "1.1.3", true},
        {" 1 . 1 . 3 ", "1.1.3", false},
        {"1.1.99999999999", "1.1.3", false},  // too large for 32 bits: [1, 1]
        {"1.1.4294967295", "1.1.3", true},
        {"", "1.1.3", false},
        {"0.0.1", "", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << '"' << c.candidate << "\" against \"" << c.current << '"';
}

TEST(UpdateVersions, SetupFileNameKeepsOnlyPlainCharacters)
{
    // Each byte that is not plain becomes one underscore, so é, two bytes in UTF-8, gives two.
    // Dots stay but slashes do not, which keeps "../../bin/2.0" a single file name inside the
    // update folder.
    const struct {
        const char *version, *name;
    } cases[] = {
        {"2.0.0", "NorvoTelecom-Setup-v2.0.0.exe"},
        {"2.0.0-rc_1", "NorvoTelecom-Setup-v2.0.0-rc_1.exe"},
        {"../../bin/2.0", "NorvoTelecom-Setup-v.._.._bin_2.0.exe"},
        {"2 $(id);\\x", "NorvoTelecom-Setup-v2___id___x.exe"},
        {"2.0é", "NorvoTelecom-Setup-v2.0__.exe"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(setup_file_name(c.version), c.name) << c.version;
}

TEST_F(Updater, NewerVersionIsDownloadedVerifiedAndReady)
{
    auto manifest = newer_manifest();
    // Spaces around the digest and upper-case letters must not make the check fail. The Available
    // state is still expected to carry the manifest's text unchanged, so the tidying belongs to
    // the comparison and not to the parsing.
    manifest["sha256"] = " " + sha256_hex(SETUP_BYTES) + " ";
    for (auto &c : manifest["sha256"].get_ref<std::string &>())
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // upper-case hex is the same digest
    // A key the updater does not know must not invalidate the manifest.
    manifest["notes"] = "ignorée";
    publish(manifest.dump());

    const auto states = run_updater();
    // Fatal on purpose: the lines below index four states and call std::get on them, which is only
    // valid once this exact sequence is confirmed.
    ASSERT_EQ(kinds(states), "Checking Available Downloading Ready") << failure_of(states);

    const auto &available = std::get<UpdateState::Available>(states[1].state).info;
    EXPECT_EQ(available.version, "2.0.0");
    EXPECT_EQ(available.min_version, "1.0.0");
    EXPECT_EQ(available.url, server_.base_url() + SETUP_PATH);
    EXPECT_EQ(available.sha256, manifest["sha256"].get<std::string>());
    EXPECT_EQ(available.changelog, "Corrections de la messagerie");
    EXPECT_TRUE(available.mandatory);

    const auto &downloading = std::get<UpdateState::Downloading>(states[2].state);
    EXPECT_EQ(downloading.version, "2.0.0");
    // Exact equality works because both sides are the same float literal value, with no arithmetic
    // in between. The sequence above holds a single Downloading state, so this is the only
    // progress reported.
    EXPECT_EQ(downloading.progress, 0.1f);

    const auto &ready = std::get<UpdateState::Ready>(states[3].state);
    EXPECT_EQ(ready.path, folder() + "/NorvoTelecom-Setup-v2.0.0.exe");
    EXPECT_EQ(ready.version, "2.0.0");
    EXPECT_EQ(ready.changelog, "Corrections de la messagerie");
    EXPECT_EQ(read_file(ready.path), SETUP_BYTES);
    EXPECT_EQ(mode_of(ready.path), 0700u) << "the setup must be runnable by its user only";
    EXPECT_EQ(mode_of(folder()), 0700u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(folder()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    const auto requests = server_.requests();
    // Fatal because both entries are indexed below. The order matters too: manifest first, then
    // the setup.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, MANIFEST_PATH);
    EXPECT_EQ(requests[0].header("User-Agent"), "") << "the manifest request carries no header of the program's own";
    EXPECT_EQ(requests[1].path, SETUP_PATH);
}

TEST_F(Updater, VersionNotNewerEndsIdleWithoutDownload)
{
    // This list assumes a running version of at least 1.1.3, while the 2.0.0 used by other tests
    // must remain newer than it. Raising the program's version to 2.0.0 or beyond would break
    // those tests.
    const char *const versions[] = {"1.1.3", "1.1.3-beta", "V2.0", "1.1"};
    for (const char *version : versions) {
        // Whatever the other fields say, even an insecure address and no digest.
        publish(nlohmann::json{{"version", version}, {"url", "http://127.0.0.1:1/x"}, {"mandatory", true}}.dump());
        const auto states = run_updater();
        EXPECT_EQ(kinds(states), "Checking Idle") << version;
    }
    EXPECT_EQ(download_requests(), 0u);
    // The folder must not appear when there is nothing to download.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Updater, CheckFailuresAreReported)
{
    // The prefix tells the two stages apart: the first two cases fail while fetching, the others
    // while reading the body. A repeated key is refused outright rather than letting the last
    // value win, and fields of the wrong type are not converted.
    const struct {
        const char *what;
        int status;
        std::string body;
        const char *prefix;
    } cases[] = {
        {"server error", 500, "", "Erreur vérification version : "},
        {"no manifest", 404, "", "Erreur vérification version : "},
        {"no url", 200, R"({"version": "2.0.0"})", "JSON de mise à jour invalide : "},
        {"no version", 200, R"({"url": "https://h/x"})", "JSON de mise à jour invalide : "},
        {"key twice", 200, R"({"version": "2.0.0", "url": "https://h/x", "version": "3.0.0"})",
         "JSON de mise à jour invalide : "},
        {"version as a number", 200, R"({"version": 2, "url": "https://h/x"})", "JSON de mise à jour invalide : "},
        {"mandatory as text", 200, R"({"version": "2.0.0", "url": "https://h/x", "mandatory": "oui"})",
         "JSON de mise à jour invalide : "},
        {"not JSON", 200, "<html>maintenance</html>", "JSON de mise à jour invalide : "},
    };
    for (const auto &c : cases) {
        server_.set_route(MANIFEST_PATH, reply(c.status, c.body));
        const auto states = run_updater();
        EXPECT_EQ(kinds(states), "Checking Failed") << c.what;
        EXPECT_TRUE(begins_with(failure_of(states), c.prefix)) << c.what << ": " << failure_of(states);
        EXPECT_GT(failure_of(states).size(), std::string(c.prefix).size()) << c.what << ": the cause follows";
    }
    EXPECT_EQ(download_requests(), 0u);
}

// A download that is not exactly the file the manifest names is never kept: even a
// setup file of that name left by an earlier run is gone afterwards.
TEST_F(Updater, UnverifiedDownloadLeavesNothingToRun)
{
    // Every case keeps version 2.0.0, so the update is announced first and the failure comes in
    // the download step. For plain http, substr(5) drops "https" from the base address and leaves
    // "://" with the host, to which "http" is prepended.
    const struct {
        const char *what;
        std::function<void(nlohmann::json &)> change;
        // True when the setup request reaches the server, even if it is answered with an error. A
        // bad digest or address must be refused before any download.
        bool fetched;
    } cases[] = {
        {"other digest", [](nlohmann::json &m) { m["sha256"] = sha256_hex("autre fichier"); }, true},
        {"no digest", [](nlohmann::json &m) { m.erase("sha256"); }, false},
        {"null digest", [](nlohmann::json &m) { m["sha256"] = nullptr; }, false},
        {"malformed digest", [](nlohmann::json &m) { m["sha256"] = "abc123"; }, false},
        {"plain http", [this](nlohmann::json &m) { m["url"] = "http" + server_.base_url().substr(5) + SETUP_PATH; },
         false},
        {"missing file", [this](nlohmann::json &m) { m["url"] = server_.base_url() + "/dl/absent.exe"; }, true},
    };
    const std::string stale = folder() + "/NorvoTelecom-Setup-v2.0.0.exe";
    for (const auto &c : cases) {
        // create_directories returns false when the folder is already there, as it may be from the
        // second case on; the second test accepts that.
        ASSERT_TRUE(fs::create_directories(folder()) || fs::is_directory(folder()));
        fs::permissions(folder(), fs::perms::owner_all);
        write_file(stale, "ancien setup");
        // The request log grows across the cases, so each one is measured by difference: 1 is the
        // manifest alone, 2 the manifest and the setup.
        const size_t fetched_before = server_.requests().size();

        auto manifest = newer_manifest();
        c.change(manifest);
        publish(manifest.dump());
        const auto states = run_updater();

        EXPECT_EQ(kinds(states), "Checking Available Downloading Failed") << c.what;
        EXPECT_TRUE(begins_with(failure_of(states), "Échec du téléchargement : ")) << c.what << ": " << failure_of(states);
        EXPECT_FALSE(fs::exists(stale)) << c.what;
        EXPECT_EQ(server_.requests().size() - fetched_before, c.fetched ? 2u : 1u) << c.what;
    }
}

// The update folder is in the shared temporary folder: one that is a link, or
// that belongs to someone else, is not written into.
TEST_F(Updater, UpdateFolderThatIsNotPrivateIsRefused)
{
    publish(newer_manifest().dump());

    const std::string elsewhere = tmp_.file("ailleurs");
    fs::create_directory(elsewhere);
    // The target is private and belongs to the same user, so the link itself is the only ground
    // for refusal.
    fs::permissions(elsewhere, fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere, folder());
    auto states = run_updater();
    EXPECT_EQ(kinds(states), "Checking Available Downloading Failed");
    EXPECT_TRUE(begins_with(failure_of(states), "Écriture setup impossible : ")) << failure_of(states);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the link was followed";

    // Removes the link and not the folder it points to, freeing the name for the second half.
    fs::remove(folder());
    fs::create_directory(folder());
    // An ordinary user can't give a folder away, so the test ends here as skipped, with the link
    // half already checked. As root, permissions would not prevent writing, so the refusal has to
    // come from looking at the owner.
    if (chown(folder().c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "another user's folder needs root to set up";
    states = run_updater();
    EXPECT_EQ(kinds(states), "Checking Available Downloading Failed");
    EXPECT_TRUE(begins_with(failure_of(states), "Écriture setup impossible : ")) << failure_of(states);
    EXPECT_TRUE(fs::is_empty(folder()));
}

// The restart ends this process and, from a shell that outlives it, runs the setup
// silently, waits for it, then starts the program again. The paths hold quotes and
// shell syntax: they must reach the shell as arguments, never as command text.
TEST(UpdaterRestartDeathTest, SetupRunsSilentlyThenProgramStartsAgain)
{
    TempDir tmp;
    // If any of this name were run as command text, touch would create "injecte"; the end of the
    // test looks for it in both the working folder and this one.
    const std::string dir = tmp.file("dossier 'a' \"b\" $(touch injecte) ; `touch injecte`");
    fs::create_directory(dir);
    const std::string setup = dir + "/NorvoTelecom-Setup-v2.0.0.exe";
    const std::string program = dir + "/norvo telecom";
    // Records its arguments one per line. Writing to a temporary name and then renaming means the
    // file is complete as soon as it exists.
    write_file(setup, "#!/bin/sh\n"
                      "d=$(dirname \"$0\")\n"
                      "printf '%s\\n' \"$@\" > \"$d/setup-args.tmp\" && mv \"$d/setup-args.tmp\" \"$d/setup-args\"\n");
    // Notes whether the setup's record already exists and how many arguments it got itself. A
    // restart that did not wait for the setup could write "before-setup".
    write_file(program, "#!/bin/sh\n"
                        "d=$(dirname \"$0\")\n"
                        "if [ -f \"$d/setup-args\" ]; then r=after-setup; else r=before-setup; fi\n"
                        "echo \"$r $#\" > \"$d/started.tmp\" && mv \"$d/started.tmp\" \"$d/started\"\n");
    fs::permissions(setup, fs::perms::owner_all);
    fs::permissions(program, fs::perms::owner_all);

    RestartCommand command;
    command.setup_path = setup;
    command.program_path = program;
    command.delay = 20ms;
    // The call runs in a child process that must exit with 0, so the test process survives to
    // watch the detached shell's work.
    EXPECT_EXIT(apply_update_and_restart(command), ::testing::ExitedWithCode(0), "");

    ASSERT_TRUE(wait_for_file(dir + "/started", 10s)) << "the program was not started again";
    EXPECT_EQ(read_file(dir + "/setup-args"), "/SILENT\n/CURRENTUSER\n/NORESTART\n");
    // The setup had finished before the program started, and the program was given no arguments.
    EXPECT_EQ(read_file(dir + "/started"), "after-setup 0\n");
    EXPECT_FALSE(fs::exists("injecte"));
    EXPECT_FALSE(fs::exists(dir + "/injecte"));

    const auto own = restart_command_for(setup);
    EXPECT_EQ(own.setup_path, setup);
    // The link names the binary now running, so the program to restart does not depend on the
    // working folder or on how it was launched.
    EXPECT_EQ(own.program_path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(own.delay, 400ms);
}
