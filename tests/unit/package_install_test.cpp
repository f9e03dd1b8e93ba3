// The installation through PackageKit, against a stand-in PackageKit on a
// private system bus (tests/support/fake_packagekit.py), which records each
// InstallFiles call with the file it was given, and with no PackageKit at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "common/result.h"
#include "local_server.h"
#include "temp_dir.h"
#include "update/package_install.h"

using namespace norvo;
using norvo::test::read_file;
using norvo::test::ScopedEnv;
using norvo::test::TempDir;
using norvo::test::write_file;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string PACKAGE_BYTES = "!<arch>\ndebian-binary   le paquet 2.0.0\n";

std::string sha256_hex(const std::string &data)
{
    // The hash is computed here independently of the installer, so the comparison does not rest on
    // the code under test.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        // High four bits first, then the low four, so the byte 0x3f becomes "3f" and a small value
        // keeps its leading zero.
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

bool wait_for(const std::function<bool()> &ready, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    return ready();
}

// A child process of the test, killed with it, stopped by PID.
class Child {
public:
    explicit Child(std::vector<std::string> args)
    {
        // The pointers lead into the strings of args, which live until execv replaces the process.
        // The array is built before the fork, so the child allocates no memory between fork and
        // exec.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The death signal covers only a parent that dies after prctl. If it died before, the
            // child already has another parent and must leave by itself.
            if (getppid() != parent)
                _exit(127);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit skips the exit handlers and buffered output
            // copied from the test process.
            _exit(127);
        }
    }
    ~Child()
    {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // signal.
        if (pid_ <= 0)
            return;
        // SIGTERM lets the child end by itself; after 5 s it is killed. Either way waitpid
        // collects it, so no zombie is left and the PID cannot be reused before the last signal.
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // A copy would make two destructors signal and wait for the same PID.
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

private:
    pid_t pid_ = -1;
};

std::string describe(const UpdateState &s)
{
    // The generic lambda takes the states not named here, so an unexpected one shows as "other" in
    // the joined text. A percentage that is not known yet prints as "?".
    return std::visit(overloaded{
                          [](const UpdateState::Installing &i) {
                              return "Installing " + (i.percent ? std::to_string(*i.percent) : std::string("?"));
                          },
                          [](const UpdateState::Installed &i) { return "Installed " + i.version; },
                          [](const UpdateState::InstallByHand &i) { return "InstallByHand " + i.path; },
                          [](const UpdateState::Ready &r) { return "Ready " + r.install_error.value_or(""); },
                          [](const auto &) { return std::string("other"); },
                      },
                      s.state);
}

class PackageInstall : public ::testing::Test {
protected:
    // The order of these members matters: package_ is written inside tmp_, and ready_ copies the
    // path from package_.
    TempDir tmp_;
    std::string package_ = write_package();
    UpdateState::Ready ready_{package_, "2.0.0", "Corrections", std::nullopt};

    std::string write_package()
    {
        const std::string path = tmp_.file("norvo-telecom_2.0.0.deb");
        write_file(path, PACKAGE_BYTES);
        return path;
    }

    // Starts the stand-in with an outcome and points the system bus at it.
    std::unique_ptr<Child> start_packagekit(const std::string &outcome)
    {
        const std::string dir = tmp_.file("pk-" + outcome);
        fs::create_directory(dir);
        auto child = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/python3", NORVO_TEST_SUPPORT_DIR "/fake_packagekit.py", dir, "--outcome", outcome});
        EXPECT_TRUE(wait_for([&] { return fs::exists(dir + "/address"); }, 15s)) << "the stand-in did not start";
        bus_.reset();  // restores the old value first, then the new one is set
        bus_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", read_file(dir + "/address"));
        calls_file_ = dir + "/calls.json";
        return child;
    }

    std::vector<nlohmann::json> calls() const
    {
        // The file holds one JSON object per line. If it does not exist, the list is empty, so a
        // missing call shows up as a wrong count.
        std::vector<nlohmann::json> out;
        std::ifstream in(calls_file_);
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }

    std::vector<UpdateState> install()
    {
        auto rx = start_package_install(ready_);
        std::vector<UpdateState> states;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The installer's end is seen as the channel disconnecting, not as a particular state. The
        // 100 ms wait lets the loop look at the deadline again, so a stuck installer fails the
        // test instead of hanging it.
        while (!rx.disconnected() && std::chrono::steady_clock::now() < deadline)
            if (auto s = rx.recv_for(100ms))
                states.push_back(std::move(*s));
        EXPECT_TRUE(rx.disconnected()) << "the installer did not end";
        return states;
    }

    std::string described(const std::vector<UpdateState> &states) const
    {
        std::string out;
        for (const auto &s : states)
            out += (out.empty() ? "" : " | ") + describe(s);
        return out;
    }

    std::unique_ptr<ScopedEnv> bus_;
    std::string calls_file_;
};

}  // namespace

TEST_F(PackageInstall, VerifiedFileGoesToPackageKitWithProgressThenInstalled)
{
    auto packagekit = start_packagekit("success");
    const auto states = install();
    // The first state has no percentage, since it precedes any progress from PackageKit. The full
    // sequence is compared, so a repeated or lost state fails too.
    EXPECT_EQ(described(states), "Installing ? | Installing 0 | Installing 40 | Installing 100 | Installed 2.0.0");

    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["files"], nlohmann::json::array({package_}));
    EXPECT_EQ(recorded[0]["sha256"], nlohmann::json::array({sha256_hex(PACKAGE_BYTES)})) << "not the verified file";
    EXPECT_EQ(recorded[0]["flags"], 0) << "a downloaded file is not from a trusted repository";
    EXPECT_NE(recorded[0]["hints"].dump().find("interactive=true"), std::string::npos)
        << "polkit must be allowed to ask for the password";
}

// A refused or cancelled installation gives the Ready state back, with the
// cause in French, so that the user can try again; what another client of the
// bus says about the transaction does not count.
TEST_F(PackageInstall, RefusalOrCancelGivesTheReadyStateBackWithTheCause)
{
    const struct {
        const char *outcome, *message;
    } cases[] = {
        {"not-authorized", "Installation impossible : l'administrateur n'a pas autorisé l'installation"},
        {"cancelled", "Installation impossible : installation annulée"},
        // Another program on the bus claims success first: only PackageKit counts.
        {"spoofed", "Installation impossible : l'administrateur n'a pas autorisé l'installation"},
    };
    for (const auto &c : cases) {
        auto packagekit = start_packagekit(c.outcome);
        const auto states = install();
        ASSERT_FALSE(states.empty()) << c.outcome;
        // Only the last state is examined; the path, version and changelog must come back
        // unchanged, as a new attempt needs them.
        const auto *ready = std::get_if<UpdateState::Ready>(&states.back().state);
        ASSERT_NE(ready, nullptr) << c.outcome << ": " << described(states);
        EXPECT_EQ(ready->install_error, c.message) << c.outcome;
        EXPECT_EQ(ready->path, package_);
        EXPECT_EQ(ready->version, "2.0.0");
        EXPECT_EQ(ready->changelog, "Corrections");
        EXPECT_EQ(calls().size(), 1u) << c.outcome;
    }
}

// Without PackageKit (no system bus, or a bus where nobody owns its name) the
// user is told to install the file by hand, and its folder opens in the
// desktop's file manager (here a stand-in handler of folders that notes what
// it was given).
TEST_F(PackageInstall, WithoutPackageKitTheUserInstallsTheFileByHand)
{
    // The handler appends its argument to this file, so the file's existence shows that a folder
    // was opened and its content shows which one.
    const std::string opened = tmp_.file("dossier-ouvert");
    fs::create_directories(tmp_.file("data/applications"));
    fs::create_directories(tmp_.file("config"));
    write_file(tmp_.file("data/applications/gestionnaire-test.desktop"),
               "[Desktop Entry]\nType=Application\nName=Fichiers\nMimeType=inode/directory;\n"
               "Exec=sh -c 'echo \"$1\" >> " + opened + "' sh %u\n");
    write_file(tmp_.file("config/mimeapps.list"), "[Default Applications]\ninode/directory=gestionnaire-test.desktop\n");
    ScopedEnv data("XDG_DATA_HOME", tmp_.file("data"));
    // This folder is never created, so the machine's own applications are not found and no real
    // file manager opens during the test.
    ScopedEnv data_dirs("XDG_DATA_DIRS", tmp_.file("aucune"));
    ScopedEnv config("XDG_CONFIG_HOME", tmp_.file("config"));

    const std::string no_bus = "unix:path=" + tmp_.file("aucun-bus");
    {
        // The address names a socket that does not exist, so connecting fails. The inner scope
        // restores the variable before the second half sets its own.
        ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", no_bus);
        EXPECT_EQ(described(install()), "InstallByHand " + package_) << "no system bus";
        // The handler runs as a separate process and may finish after install() returns, hence the
        // wait. Exactly one line is expected: the folder, not the package itself.
        ASSERT_TRUE(wait_for([&] { return fs::exists(opened); }, 10s)) << "the folder was not opened";
        EXPECT_EQ(read_file(opened), tmp_.path() + "\n");
    }
    const std::string socket = tmp_.file("bus-vide");
    // With --nofork the daemon remains the process that Child started, so stopping that PID really
    // stops the bus.
    Child empty_bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket});
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket); }, 10s));
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + socket);
    EXPECT_EQ(described(install()), "InstallByHand " + package_) << "a bus without PackageKit";
    EXPECT_EQ(read_file(package_), PACKAGE_BYTES) << "the file stays for the user";
}
