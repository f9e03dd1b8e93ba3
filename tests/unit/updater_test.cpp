// The updater: version comparison, the worker against a real local HTTPS manifest
// server, the release signature, the private update folder, and the restart
// through a detached shell.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "update/package_origin.h"
#include "update/release_signature.h"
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

// The updater adds this path to the base address in NORVO_PORTAL_BASE_URL, so a test must publish
// its manifest exactly here.
const char *const MANIFEST_PATH = "/telechargements/linux/version.json";
// The updater learns this path only from the manifest's url. Its file name differs on purpose from
// the saved one, which is built from the version: norvo-telecom_2.0.0.deb.
const char *const SETUP_PATH = "/dl/norvo-telecom_2.0.0_amd64.deb";
// This is no installable package, yet it can reach Ready: the digest and the signature are taken
// over the bytes, whatever they contain.
const std::string SETUP_BYTES = "!<arch>\ndebian-binary   un paquet\n";

// SHA-256 as lower-case hex, computed here independently of the program.
std::string sha256_hex(const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        static const char digits[] = "0123456789abcdef";
        // The high half of the byte comes first: 0x4f gives '4', then 'f'.
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

std::string base64(const std::string &data)
{
    // Each group of three bytes, the last one possibly short, becomes four characters, and
    // EVP_EncodeBlock also writes a closing NUL. For a 32-byte key that is 4 * 11 + 1 = 45 bytes.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(data.data()), static_cast<int>(data.size()));
    // The returned length leaves out the NUL, so this cuts it off the string.
    out.resize(static_cast<size_t>(n));
    return out;
}

// A release key of the test's own: the public half as a build carries it, and
// signatures made with the private half.
class ReleaseKey {
public:
    // Every object makes a new random pair, so two of them stand for two unrelated signers.
    ReleaseKey()
    {
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
    }
    ~ReleaseKey() { EVP_PKEY_free(key_); }
    // The object owns key_ and frees it, so a copy would free the same key twice.
    ReleaseKey(const ReleaseKey &) = delete;
    ReleaseKey &operator=(const ReleaseKey &) = delete;

    std::string public_key() const
    {
        // An Ed25519 public key is 32 raw bytes. It is exported without any DER or PEM wrapping,
        // then encoded as base64.
        std::string raw(32, '\0');
        size_t len = raw.size();
        EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char *>(raw.data()), &len);
        return base64(raw);
    }
    std::string sign(const std::string &data) const
    {
        // An Ed25519 signature is 64 bytes long whatever the size of the data.
        std::string sig(64, '\0');
        size_t len = sig.size();
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        // No digest is named because Ed25519 does its own hashing. For the same reason the data
        // goes in with a single EVP_DigestSign call instead of piece by piece.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return base64(sig);
    }

private:
    EVP_PKEY *key_ = nullptr;
};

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
    // The names are looked up by variant index, so their order must follow the alternatives of
    // UpdateState::state. An alternative added or moved there has to be added or moved here too.
    static const char *const NAMES[] = {"Idle", "Checking", "Available", "Downloading", "Ready", "Failed"};
    std::string out;
    for (const auto &s : states)
        out += (out.empty() ? "" : " ") + std::string(NAMES[s.state.index()]);
    return out;
}

const std::string &failure_of(const std::vector<UpdateState> &states)
{
    // The function returns a reference, so this text must be static. In the other case the
    // reference points into the caller's vector and is valid only as long as that vector is.
    static const std::string none = "(pas d'échec)";
    if (states.empty() || !std::holds_alternative<UpdateState::Failed>(states.back().state))
        return none;
    return std::get<UpdateState::Failed>(states.back().state).message;
}

bool begins_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

unsigned mode_of(const std::string &path)
{
    struct stat st {};
    // lstat looks at a link itself and not at its target. The mask keeps the permission bits along
    // with setuid, setgid and sticky; a path that does not exist gives 0.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Waits for a file that a detached process renames into place.
bool wait_for_file(const std::string &path, std::chrono::seconds limit)
{
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look catches a file that appeared during the final sleep.
    return fs::exists(path);
}

class Updater : public ::testing::Test {
protected:
    // This test program stands for the packaged one: the package's file list names it.
    TempDir dpkg_;
    // Members are built in the order they are declared, and that order matters in this fixture:
    // the list is written before the variable that names it, and the server is running before its
    // address is used. Destruction goes in reverse, so the variables are restored before the
    // folders go.
    std::string package_list_ = write_list(dpkg_.file("norvo-telecom.list"), running_executable());
    ScopedEnv listed_{"NORVO_PACKAGE_LIST", package_list_};

    // The certificates and the server live outside the temporary folder that the
    // updater is pointed at, so each test starts from an empty one.
    ScopedEnv extra_ca_{"NORVO_EXTRA_CA_FILE", test_pki().ca_file};
    // The server speaks HTTPS with a certificate of the test's own, which the updater can accept
    // because NORVO_EXTRA_CA_FILE names the authority.
    LocalServer server_{LocalServer::Mode::Https};
    ScopedEnv portal_{"NORVO_PORTAL_BASE_URL", server_.base_url()};
    TempDir tmp_;
    ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};

    nlohmann::json newer_manifest() const
    {
        // nlohmann::json turns a list of pairs that each begin with a string into an object. Tests
        // change or erase single fields of it before publishing.
        return {{"version", "2.0.0"},
                {"min_version", "1.0.0"},
                {"url", server_.base_url() + SETUP_PATH},
                {"sha256", sha256_hex(SETUP_BYTES)},
                {"changelog", "Corrections de la messagerie"},
                {"mandatory", true}};
    }

    void publish(const std::string &manifest_text)
    {
        // Both routes are set on each call, so a later round in the same test does not keep the
        // manifest of the one before.
        server_.set_route(MANIFEST_PATH, reply(200, manifest_text));
        server_.set_route(SETUP_PATH, reply(200, SETUP_BYTES));
    }

    // Runs the worker without its start delay and collects every state it sends.
    static std::string write_list(const std::string &path, const std::string &program)
    {
        // The program stands on a line of its own among folders and other files, so it has to be
        // found by searching the whole list.
        write_file(path, "/.\n/usr\n/usr/bin\n" + program + "\n/usr/share/doc/norvo-telecom/copyright\n");
        return path;
    }

    std::vector<UpdateState> run_updater(const std::string &release_key = "")
    {
        UpdaterSettings settings;
        settings.start_delay = 0ms;
        // An empty key means a build without a release key, where no signature is asked for. Most
        // tests here run that way and so depend on the digest alone.
        settings.release_public_key = release_key;
        auto rx = start_updater_thread(settings);
        std::vector<UpdateState> states;
        // The worker normally ends well before this; the limit only keeps a stuck one from hanging
        // the test run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The closed channel marks the worker's end, so no state has to be known in advance as the
        // last one. The short wait lets the loop look at the deadline again.
        while (!rx.disconnected() && std::chrono::steady_clock::now() < deadline)
            if (auto s = rx.recv_for(100ms))
                states.push_back(std::move(*s));
        EXPECT_TRUE(rx.disconnected()) << "the worker did not end";
        return states;
    }

    // The updater works out this path from TMPDIR itself. The tests repeat the name to prepare the
    // folder beforehand and to look into it afterwards.
    std::string folder() const { return tmp_.path() + "/norvo-telecom-update"; }

    size_t download_requests() const
    {
        // Each comparison adds 1 or 0. The server keeps its request list across several runs of
        // the worker, so this is the total for the whole test.
        size_t n = 0;
        for (const auto &r : server_.requests())
            n += r.path == SETUP_PATH;
        return n;
    }
};

}  // namespace

TEST(UpdateVersions, ComparesDottedNumbers)
{
    // Each part between dots is trimmed of spaces and read as a 32-bit number, and a part that is
    // not a number is left out. The lists are then compared from the left, the longer one winning
    // when the rest is equal. "1.1.3-beta" therefore gives [1, 1], below [1, 1, 3], and an empty
    // version is below any that has a number.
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

TEST(UpdateVersions, PackageFileNameKeepsOnlyPlainCharacters)
{
    // Letters, digits, dots, hyphens and underscores stay, and each other byte becomes an
    // underscore. With its slashes replaced, "../../bin/2.0" is a plain file name and cannot point
    // outside the folder. The é takes two bytes in UTF-8, hence two underscores.
    const struct {
        const char *version, *name;
    } cases[] = {
        {"2.0.0", "norvo-telecom_2.0.0.deb"},
        {"2.0.0-rc_1", "norvo-telecom_2.0.0-rc_1.deb"},
        {"../../bin/2.0", "norvo-telecom_.._.._bin_2.0.deb"},
        {"2 $(id);\\x", "norvo-telecom_2___id___x.deb"},
        {"2.0é", "norvo-telecom_2.0__.deb"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(package_file_name(c.version), c.name) << c.version;
}

TEST(ReleaseSignature, OnlyTheProvidersSignatureOfThisFilePasses)
{
    const ReleaseKey key, other;
    const std::string file = "contenu du paquet";
    // Without a public key any signature passes, even a meaningless one, and so does none at all.
    // With a key set, a missing, unreadable or foreign signature is refused. "court" is proper
    // base64 but gives 5 bytes instead of 64, and "trop court" gives 10 where the key needs 32. A
    // key that cannot be used refuses even a good signature.
    const struct {
        const char *what;
        std::string public_key;
        std::optional<std::string> signature;
        bool accepted;
        const char *cause;
    } cases[] = {
        {"good signature", key.public_key(), key.sign(file), true, ""},
        {"good signature with spaces around", " " + key.public_key() + "\n", " " + key.sign(file) + " ", true, ""},
        {"another key's signature", key.public_key(), other.sign(file), false, "ne correspond pas"},
        {"signature of another file", key.public_key(), key.sign(file + " modifié"), false, "ne correspond pas"},
        {"missing with a key set", key.public_key(), std::nullopt, false, "signature absente"},
        {"not base64", key.public_key(), std::string("pas une signature !"), false, "illisible"},
        {"too short", key.public_key(), base64("court"), false, "illisible"},
        {"no key set, none given", "", std::nullopt, true, ""},
        {"no key set, any given", "", std::string("n'importe quoi"), true, ""},
        {"the build's key is broken", base64("trop court"), key.sign(file), false, "clé publique"},
    };
    for (const auto &c : cases) {
        const auto verdict = check_release_signature(file, c.signature, c.public_key);
        EXPECT_EQ(verdict.ok(), c.accepted) << c.what;
        if (!verdict.ok()) {
            // Only a part of the message is compared, enough to show that the refusal came from
            // the intended check and not from another one.
            EXPECT_NE(verdict.error().find(c.cause), std::string::npos) << c.what << ": " << verdict.error();
        }
    }
}

// The README's recipe with the openssl command: what a release manager makes
// with it is what the program accepts.
TEST(ReleaseSignature, AcceptsAKeyAndSignatureMadeWithTheOpensslCommand)
{
    TempDir tmp;
    const std::string file = "paquet signé\n";
    write_file(tmp.file("paquet.deb"), file);
    // The DER form of the public key ends with its 32 raw bytes, which tail cuts out. -rawin signs
    // the file itself rather than a digest made beforehand. The signature is 88 characters in
    // base64, longer than the usual 76 to a line, so -w0 keeps it on one. The 44-character key
    // fits on a line, and its final newline is tolerated.
    const std::string script = "cd '" + tmp.path() + "' && openssl genpkey -algorithm ed25519 -out release.pem && "
                               "openssl pkey -in release.pem -pubout -outform DER | tail -c 32 | base64 > key && "
                               "openssl pkeyutl -sign -inkey release.pem -rawin -in paquet.deb | base64 -w0 > sig";
    // The two files read next exist only if the script succeeded, so the test stops here
    // otherwise.
    ASSERT_EQ(std::system(script.c_str()), 0);
    const std::string key = read_file(tmp.file("key")), signature = read_file(tmp.file("sig"));
    EXPECT_TRUE(check_release_signature(file, signature, key).ok());
    // A single added byte must be enough to make the same signature fail.
    EXPECT_FALSE(check_release_signature(file + "x", signature, key).ok());
}

TEST(ReleaseSignature, DecodesOnlyPaddedStandardBase64)
{
    // Five bytes need seven characters and one '=' to fill the second group of four; the three
    // bytes of "Nor" need no padding.
    EXPECT_EQ(decode_base64("Tm9ydm8="), "Norvo");
    EXPECT_EQ(decode_base64("Tm9y"), "Nor");
    // Empty text decodes to an empty string, which is a success and must stay distinct from
    // nullopt.
    EXPECT_EQ(decode_base64(""), "");
    // In turn: padding left out, a space inside, a character of the URL alphabet, padding in
    // front, and a whole group of padding.
    for (const char *bad : {"Tm9ydm8", "Tm9y dm8=", "Tm9-dm8=", "=Tm9ydm8", "Tm9y===="})
        EXPECT_EQ(decode_base64(bad), std::nullopt) << bad;
}

TEST_F(Updater, NewerVersionIsDownloadedVerifiedAndReady)
{
    auto manifest = newer_manifest();
    // The spaces and capitals call for trimming and folding before the digests are compared.
    manifest["sha256"] = " " + sha256_hex(SETUP_BYTES) + " ";
    for (auto &c : manifest["sha256"].get_ref<std::string &>())
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // upper-case hex is the same digest
    // A field the updater does not use must not make the manifest invalid.
    manifest["notes"] = "ignorée";
    publish(manifest.dump());

    const auto states = run_updater();
    // ASSERT is needed because the states are read by position from here on.
    ASSERT_EQ(kinds(states), "Checking Available Downloading Ready") << failure_of(states);

    const auto &available = std::get<UpdateState::Available>(states[1].state).info;
    EXPECT_EQ(available.version, "2.0.0");
    EXPECT_EQ(available.min_version, "1.0.0");
    EXPECT_EQ(available.url, server_.base_url() + SETUP_PATH);
    // The state carries the digest exactly as published, spaces and capitals included, so tidying
    // it for the comparison must leave this field alone.
    EXPECT_EQ(available.sha256, manifest["sha256"].get<std::string>());
    EXPECT_EQ(available.changelog, "Corrections de la messagerie");
    EXPECT_TRUE(available.mandatory);

    const auto &downloading = std::get<UpdateState::Downloading>(states[2].state);
    EXPECT_EQ(downloading.version, "2.0.0");
    // The f suffix matters: 0.1 as a float is not equal to 0.1 as a double.
    EXPECT_EQ(downloading.progress, 0.1f);

    const auto &ready = std::get<UpdateState::Ready>(states[3].state);
    // The name comes from the version and not from the last part of the url, which ends in
    // _amd64.deb.
    EXPECT_EQ(ready.path, folder() + "/norvo-telecom_2.0.0.deb");
    EXPECT_EQ(ready.version, "2.0.0");
    EXPECT_EQ(ready.changelog, "Corrections de la messagerie");
    EXPECT_EQ(read_file(ready.path), SETUP_BYTES);
    EXPECT_EQ(mode_of(ready.path), 0600u) << "the package is its user's alone";
    EXPECT_EQ(mode_of(folder()), 0700u);
    // Exactly one entry means that the package itself is all the folder holds.
    size_t entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(folder()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    const auto requests = server_.requests();
    // One request for the manifest and one for the package: nothing is fetched twice, and the
    // order is checked below.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, MANIFEST_PATH);
    EXPECT_EQ(requests[0].header("User-Agent"), "") << "the manifest request carries no header of the program's own";
    EXPECT_EQ(requests[1].path, SETUP_PATH);
}

TEST_F(Updater, VersionNotNewerEndsIdleWithoutDownload)
{
    // None of these is above 1.1.3: the suffix and the V each cost a part its number. The
    // manifests built from them also lack min_version, sha256 and changelog, and ending in Idle
    // rather than Failed shows that those fields may be absent.
    const char *const versions[] = {"1.1.3", "1.1.3-beta", "V2.0", "1.1"};
    for (const char *version : versions) {
        // Whatever the other fields say, even an insecure address and no digest.
        publish(nlohmann::json{{"version", version}, {"url", "http://127.0.0.1:1/x"}, {"mandatory", true}}.dump());
        const auto states = run_updater();
        EXPECT_EQ(kinds(states), "Checking Idle") << version;
    }
    // The count covers all four runs, since the server's list is not cleared between them.
    EXPECT_EQ(download_requests(), 0u);
    // The folder is made only when there is something to download.
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Updater, CheckFailuresAreReported)
{
    // An HTTP error status and an unusable manifest have different prefixes. A required field that
    // is missing, a value of the wrong type and a repeated key each make the whole manifest
    // invalid; no default or last value is taken instead.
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
        // A message longer than its prefix shows that some cause was added, without tying the test
        // to the exact wording of a library.
        EXPECT_GT(failure_of(states).size(), std::string(c.prefix).size()) << c.what << ": the cause follows";
    }
    EXPECT_EQ(download_requests(), 0u);
}

// A download that is not exactly the file the manifest names is never kept: even a
// setup file of that name left by an earlier run is gone afterwards.
TEST_F(Updater, UnverifiedDownloadLeavesNothingToRun)
{
    // fetched tells whether the package is asked for at all. A digest that is missing, null or
    // malformed, or an address that is not HTTPS, is refused before any package request. A wrong
    // digest only shows after the transfer, and a missing file only when the server answers.
    // Removing the first five characters, "https", from the base address leaves "://host:port", to
    // which "http" is added.
    const struct {
        const char *what;
        std::function<void(nlohmann::json &)> change;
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
    const std::string stale = folder() + "/norvo-telecom_2.0.0.deb";
    for (const auto &c : cases) {
        // create_directories returns false when the folder is already there, as it may be after an
        // earlier round, so the second test accepts that case.
        ASSERT_TRUE(fs::create_directories(folder()) || fs::is_directory(folder()));
        // This is the mode the updater gives the folder itself, so the folder is no reason for the
        // failure expected below.
        fs::permissions(folder(), fs::perms::owner_all);
        write_file(stale, "ancien setup");
        // Requests add up over the rounds, so each round is measured from its own starting count.
        const size_t fetched_before = server_.requests().size();

        auto manifest = newer_manifest();
        c.change(manifest);
        publish(manifest.dump());
        const auto states = run_updater();

        EXPECT_EQ(kinds(states), "Checking Available Downloading Failed") << c.what;
        EXPECT_TRUE(begins_with(failure_of(states), "Échec du téléchargement : ")) << c.what << ": " << failure_of(states);
        // This holds for the rounds that fetched nothing too, so the old file has to go even when
        // the download is refused beforehand.
        EXPECT_FALSE(fs::exists(stale)) << c.what;
        EXPECT_EQ(server_.requests().size() - fetched_before, c.fetched ? 2u : 1u) << c.what;
    }
}

// Only the package system can replace a packaged program: a build run from
// elsewhere, or with no package installed, asks nothing of the network.
TEST_F(Updater, BuildNotInstalledFromThePackageOffersNoUpdate)
{
    // A newer version really is on offer, so only the origin of the program can explain why
    // nothing is asked for.
    publish(newer_manifest().dump());
    // The rows change the same list file in turn, first its content and then its existence, so the
    // removal has to come last.
    const struct {
        const char *what;
        std::function<void()> arrange;
    } cases[] = {
        {"another program in the list", [this] { write_list(package_list_, "/usr/bin/norvo-telecom"); }},
        {"empty list", [this] { write_file(package_list_, ""); }},
        {"no package installed", [this] { fs::remove(package_list_); }},
    };
    for (const auto &c : cases) {
        c.arrange();
        EXPECT_FALSE(installed_from_package()) << c.what;
        // Idle comes without Checking before it, unlike a check that finds nothing newer.
        EXPECT_EQ(kinds(run_updater()), "Idle") << c.what;
    }
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_FALSE(fs::exists(folder()));
}

// With a release key in the build, the manifest must carry the provider's
// signature of the very file: otherwise nothing is kept to install.
TEST_F(Updater, ReleaseKeyRequiresTheSignatureOfTheFile)
{
    const ReleaseKey key, other;
    // The digest in the manifest is right in all three rows, so the signature alone decides the
    // outcome.
    const struct {
        const char *what;
        std::optional<std::string> signature;
        bool ready;
    } cases[] = {
        {"signed by the provider", key.sign(SETUP_BYTES), true},
        {"signed with another key", other.sign(SETUP_BYTES), false},
        {"unsigned", std::nullopt, false},
    };
    for (const auto &c : cases) {
        // An earlier row may have left a package behind, which would spoil the check that nothing
        // remains.
        fs::remove_all(folder());
        auto manifest = newer_manifest();
        if (c.signature)
            manifest["signature"] = *c.signature;
        publish(manifest.dump());
        // The worker is given only the public half, in the same base64 form a build would carry.
        const auto states = run_updater(key.public_key());
        if (c.ready) {
            EXPECT_EQ(kinds(states), "Checking Available Downloading Ready") << c.what << ": " << failure_of(states);
            EXPECT_EQ(read_file(folder() + "/norvo-telecom_2.0.0.deb"), SETUP_BYTES) << c.what;
        } else {
            EXPECT_EQ(kinds(states), "Checking Available Downloading Failed") << c.what;
            // The prefix differs from that of a failed download, so a refused signature can be
            // told from a wrong digest or a transport error.
            EXPECT_TRUE(begins_with(failure_of(states), "Mise à jour refusée : ")) << c.what << ": " << failure_of(states);
            EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder())) << c.what << ": nothing to install is left";
        }
    }
}

// The update folder is in the shared temporary folder: one that is a link, or
// that belongs to someone else, is not written into.
TEST_F(Updater, UpdateFolderThatIsNotPrivateIsRefused)
{
    publish(newer_manifest().dump());

    const std::string elsewhere = tmp_.file("ailleurs");
    fs::create_directory(elsewhere);
    // The target belongs to the same user and has the private mode, so being reached through a
    // link is the only thing left to object to.
    fs::permissions(elsewhere, fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere, folder());
    auto states = run_updater();
    EXPECT_EQ(kinds(states), "Checking Available Downloading Failed");
    EXPECT_TRUE(begins_with(failure_of(states), "Écriture setup impossible : ")) << failure_of(states);
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "the link was followed";

    // fs::remove deletes the link itself and leaves its target alone, which frees the name for a
    // real folder.
    fs::remove(folder());
    fs::create_directory(folder());
    // Giving a folder to another user takes privileges. Skipping here ends the test, but the link
    // checks above have already run and still count.
    if (chown(folder().c_str(), 65534, 65534) != 0)
        GTEST_SKIP() << "another user's folder needs root to set up";
    states = run_updater();
    EXPECT_EQ(kinds(states), "Checking Available Downloading Failed");
    EXPECT_TRUE(begins_with(failure_of(states), "Écriture setup impossible : ")) << failure_of(states);
    // Under root, file permissions would not prevent the write, so an empty folder shows that the
    // owner itself was checked.
    EXPECT_TRUE(fs::is_empty(folder()));
}

// The restart ends this process and, from a shell that outlives it, starts the
// program again once the old phone is gone: not while it runs, and not later
// than its end even when its parent has not reaped it yet (a zombie). The path
// holds quotes and shell syntax: it must reach the shell as an argument.
TEST(UpdaterRestartDeathTest, ProgramStartsAgainOnceTheOldOneHasEnded)
{
    TempDir tmp;
    // If the path were pasted into the shell's command line, its quotes would break the command
    // and either touch would create a file named injecte.
    const std::string dir = tmp.file("dossier 'a' \"b\" $(touch injecte) ; `touch injecte`");
    fs::create_directory(dir);
    const std::string program = dir + "/norvo telecom";
    // The new program notes the state of the old one when it starts, and its arguments.
    write_file(program, "#!/bin/sh\n"
                        "d=$(dirname \"$0\")\n"
                        "s=$(sed 's/.*) //; s/ .*//' /proc/$OLD_PHONE/stat 2>/dev/null || echo gone)\n"
                        "echo \"$s $#\" > \"$d/started.tmp\" && mv \"$d/started.tmp\" \"$d/started\"\n");
    // The script has to be executable, since the restart starts it as a program.
    fs::permissions(program, fs::perms::owner_all);

    // The old phone: a child that runs until it is told to end.
    int hold[2];
    // The pipe serves as the switch for the old phone: nothing is written to it, and closing its
    // write end is the signal to stop.
    ASSERT_EQ(pipe(hold), 0);
    const pid_t old_phone = fork();
    ASSERT_GE(old_phone, 0);
    if (old_phone == 0) {
        // The child has to drop its own copy of the write end. While it held one, its read would
        // never see the end of the pipe and it would not stop.
        close(hold[1]);
        char c;
        // read blocks while a write end is open and returns 0 once the last one is closed, which
        // ends the loop.
        while (read(hold[0], &c, 1) > 0) {
        }
        // _exit skips the test program's exit handlers and destructors, so the child does not
        // delete the temporary folder its parent still uses.
        _exit(0);
    }
    close(hold[0]);
    // Environment variables pass from process to process, so the script finds the number of the
    // old phone here without needing an argument, and its argument count can be checked as well.
    ScopedEnv noted{"OLD_PHONE", std::to_string(old_phone)};

    // restart_program ends the process that calls it. EXPECT_EXIT runs it in a child process, so
    // the test itself goes on and can check for exit code 0. The old phone is a separate process
    // and keeps running.
    EXPECT_EXIT(restart_program(RestartCommand{program, static_cast<int>(old_phone)}), ::testing::ExitedWithCode(0),
                "");
    // The state noted below shows the order; this only catches a start at once.
    EXPECT_FALSE(fs::exists(dir + "/started")) << "started while the old phone ran";
    close(hold[1]);  // the old phone ends, and stays a zombie until reaped below
    ASSERT_TRUE(wait_for_file(dir + "/started", 10s)) << "the program was not started again";
    // Z is the state letter the script read from /proc for the old phone, a zombie, and 0 is the
    // number of arguments it was given. "S" would mean that it started too early.
    EXPECT_EQ(read_file(dir + "/started"), "Z 0\n");
    int status = 0;
    // Reaping has to wait until the file has been read. Done earlier, it would remove the /proc
    // entry and the script could note "gone" instead of Z.
    waitpid(old_phone, &status, 0);
    // Both places are checked because a touch run by the shell would write to its working folder,
    // which may be either the test's own or the program's.
    EXPECT_FALSE(fs::exists("injecte"));
    EXPECT_FALSE(fs::exists(dir + "/injecte"));

    const auto own = restart_command_for_self();
    // The link in /proc gives the full path of the running program whatever name or relative path
    // it was started by, so the restart does not depend on the working folder.
    EXPECT_EQ(own.program_path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(own.wait_for_pid, getpid());
}
