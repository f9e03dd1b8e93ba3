// The phone as one program of the user's desktop session: a later start's
// arguments reaching the running phone, the login start written from the
// settings screen, pasting a link, and one phone per session (the session bus
// name, and the lock without a bus).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/handed_start.h"
#include "desktop/autostart.h"
#include "desktop/freedesktop_app.h"
#include "desktop/single_instance.h"
#include "local_server.h"
#include "recording_ports.h"
#include "screen_fixture.h"
#include "temp_dir.h"

namespace norvo {
namespace {

using Commands = std::vector<std::string>;
using test::ScopedEnv;
using test::TempDir;
using test::test_line;

// Gives a provisioning document with one account and its proxy. The user name appears twice, as
// the account's name and inside the SIP identity, and the tests recognise the installed line by
// it. The identity's angle brackets are written as entities because they stand in XML text. The
// name itself is inserted as it is, so callers must pass one without XML special characters.
std::string one_line_document(const std::string &user)
{
    return "<provision>\n<section name=\"auth_info_0\">\n<entry name=\"username\">" + user +
           "</entry>\n<entry name=\"domain\">pbx.example</entry>\n"
           "<entry name=\"ha1\">0123456789abcdef0123456789abcdef</entry>\n</section>\n"
           "<section name=\"proxy_0\">\n<entry name=\"reg_identity\">&lt;sip:" + user +
           "@pbx.example&gt;</entry>\n<entry name=\"reg_proxy\">sip:127.0.0.1:5061;transport=tls</entry>\n"
           "</section>\n</provision>\n";
}

// The HTTPS server and the variable naming the test authority's file are members, so both are in
// place before a test body calls start() and stay until it ends. Tests then hand arguments
// directly to open_handed_arguments(), with no second process involved.
class LaterStart : public test::ScreenTest {
protected:
    test::LocalServer server{test::LocalServer::Mode::Https};
    ScopedEnv extra_ca{"NORVO_EXTRA_CA_FILE", test::test_pki().ca_file};
    Commands take() { return take_commands(); }
};

TEST_F(LaterStart, ArgumentsSelectTheScreenAndPlaceTheCall)
{
    start();
    EXPECT_TRUE(open_handed_arguments(*app, {"--tab", "sms"}));
    EXPECT_EQ(app->screen, Screen::Sms);
    EXPECT_TRUE(take().empty());

    // The dial field keeps the number as it was given, while the command carries its digits alone.
    // The result tells whether the window has something to show.
    EXPECT_TRUE(open_handed_arguments(*app, {"--dial", "514 555-0100"}));
    EXPECT_EQ(app->dial_input, "514 555-0100");
    EXPECT_EQ(take(), Commands{"dial 5145550100"});

    // A login start while the phone runs: nothing to show.
    EXPECT_FALSE(open_handed_arguments(*app, {"--hidden"}));
    // Headless options are not for the running phone.
    EXPECT_TRUE(open_handed_arguments(*app, {"--smoke-test", "--list-audio"}));
    EXPECT_TRUE(take().empty());
    // The count covers the whole test: start() made the one engine start, and none of the
    // arguments handed over since caused another.
    EXPECT_EQ(rec.engine_starts.size(), 1u);
}

TEST_F(LaterStart, LinkWaitsForTheUserWhileTheSavedLinesKeepRunning)
{
    start({test_line("101")});
    server.set_route("/prov", test::Route{.body = one_line_document("301")});
    // The document's address travels as a query value of the link, so the slash before prov is
    // written %2F.
    const std::string link = "norvo-telecom://provision?url=" + server.base_url() + "%2Fprov";
    EXPECT_TRUE(open_handed_arguments(*app, {link}));
    settle();  // the link is fetched off the window's thread
    // This has to stop the test on failure, because the next line reads through the pending
    // provision.
    ASSERT_TRUE(app->pending_provision);
    EXPECT_EQ(app->pending_provision->lines.at(0).user, "301");
    EXPECT_EQ(rec.engine_starts.size(), 1u);  // not restarted: no second registration
    EXPECT_EQ(rec.engine_stops, 0);
    frame();
    EXPECT_TRUE(shown("Remplacer mes lignes"));
    click("Garder mes lignes");
    EXPECT_EQ(app->config.accounts.at(0).user, "101");
    EXPECT_EQ(rec.engine_starts.size(), 1u);
}

// Links handed over one after the other: the newest is acted on once the fetch
// in flight ends, and an open prompt is closed, with a word, before the newer
// link's prompt shows; its lines are the ones "Remplacer" installs.
TEST_F(LaterStart, NewestLinkIsOpenedAndAnOpenPromptNeverChanges)
{
    start({test_line("101")});
    for (const char *user : {"301", "302", "303"})
        server.set_route(std::string("/p") + user, test::Route{.body = one_line_document(user)});
    // Gives each user a link of its own: 301 becomes the path /p301, which the route set above
    // answers with that user's document.
    auto link = [&](const char *user) { return "norvo-telecom://provision?url=" + server.base_url() + "%2Fp" + user; };

    // Two links before any frame: the second comes while the first is fetched.
    EXPECT_TRUE(open_handed_arguments(*app, {link("301")}));
    EXPECT_TRUE(open_handed_arguments(*app, {link("302")}));
    // One settle() covers the end of the first fetch and the whole of the second, so what is
    // pending afterwards comes from 302.
    settle();
    ASSERT_TRUE(app->pending_provision) << "the newest link was dropped";
    EXPECT_EQ(app->pending_provision->lines.at(0).user, "302");
    EXPECT_NE(app->provision_input.find("p302"), std::string::npos);

    // A link while that prompt is open closes it, and the next one says why.
    frame();
    ASSERT_TRUE(shown("Remplacer mes lignes"));
    // The second link arrived before any prompt was drawn, so nothing was closed under the user's
    // eyes and there is nothing to explain yet.
    EXPECT_FALSE(shown(NEW_LINK_TEXT));
    EXPECT_TRUE(open_handed_arguments(*app, {link("303")}));
    // Checked before any frame: the pending lines are dropped as soon as the newer link is handed
    // over. A click on the old prompt therefore cannot install lines the user has not seen.
    EXPECT_FALSE(app->pending_provision) << "the open prompt now installs another link's lines";
    frame();
    EXPECT_FALSE(shown("Remplacer mes lignes"));
    settle();
    EXPECT_TRUE(shown(NEW_LINK_TEXT));
    click("Remplacer mes lignes");
    // The first start was for the saved line, the second for the accepted one, so index 1 below
    // holds the lines that were installed.
    ASSERT_EQ(rec.engine_starts.size(), 2u);
    EXPECT_EQ(rec.engine_starts[1].at(0).user, "303");
    EXPECT_EQ(app->config.accounts.at(0).user, "303");
}

TEST_F(LaterStart, LinkWithNoSavedLineProvisionsAtOnce)
{
    start({});
    server.set_route("/prov", test::Route{.body = one_line_document("301")});
    // Unlike the custom link, this option takes the document's address directly, with no
    // percent-encoding of its path.
    EXPECT_TRUE(open_handed_arguments(*app, {"--provision", server.base_url() + "/prov"}));
    settle();
    EXPECT_FALSE(app->pending_provision);
    // With no saved line the engine had not been started, so this single start is the one made by
    // the provisioning.
    ASSERT_EQ(rec.engine_starts.size(), 1u);
    EXPECT_EQ(rec.engine_starts[0].at(0).user, "301");
}

TEST_F(LaterStart, CtrlVPastesTheLinkIntoTheProvisioningField)
{
    start({});
    ASSERT_TRUE(shown("##provision_link"));
    // The clipboard and the key state both belong to ImGui's current context, so it must be the
    // test's before either is touched.
    ImGui::SetCurrentContext(ui.context());
    ImGui::SetClipboardText("https://pbx.example/app/provision/index.php?address=abc");
    click("##provision_link");
    // Ctrl is held just around the key press, so that V is taken as the paste shortcut, and let go
    // again before the next frame and the Escape below.
    ImGui::GetIO().KeyCtrl = true;
    ui.press_key(ImGuiKey_V);
    ImGui::GetIO().KeyCtrl = false;
    frame();
    EXPECT_EQ(app->provision_input, "https://pbx.example/app/provision/index.php?address=abc");
    // Escape leaves the field with the pasted link still in it.
    ui.press_key(ImGuiKey_Escape);
    EXPECT_EQ(app->provision_input, "https://pbx.example/app/provision/index.php?address=abc");
}

// ---- Start at login ----

class LoginStart : public test::ScreenTest {
protected:
    // Must stay declared before the variable below, whose initialiser reads this folder's path.
    // Pointing XDG_CONFIG_HOME here keeps the test away from the autostart folder of whoever runs
    // it.
    TempDir config_home;
    ScopedEnv xdg{"XDG_CONFIG_HOME", config_home.path()};
    std::string entry() const { return config_home.path() + "/autostart/norvo-telecom.desktop"; }
};

TEST_F(LoginStart, CheckboxWritesAndRemovesTheAutostartEntry)
{
    const char *label = "Démarrer Norvo Télécom à l'ouverture de session";
    start();
    app->screen = Screen::Settings;
    frame();
    ASSERT_TRUE(shown(label));
    EXPECT_FALSE(std::filesystem::exists(entry()));

    click(label);
    ASSERT_TRUE(std::filesystem::is_regular_file(entry()));
    const std::string text = test::read_file(entry());
    // The option has to end its line in the entry. With it, a start at login does not bring up the
    // window.
    EXPECT_NE(text.find(" --hidden\n"), std::string::npos) << text;
    // The exit status is 0 when the validator accepts the file. On a machine without that tool the
    // shell returns a non-zero status, so the test fails there too.
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry() + "'").c_str()), 0) << text;
    // The file's presence is the setting: nothing of it in the configuration.
    save_config(*app);
    // The configuration is read back from disk after an explicit save. A copy of the setting kept
    // there could disagree with the file when the user deletes the entry by hand.
    const std::string config = test::read_file(home.path() + "/NorvoTelecom/config.json");
    EXPECT_EQ(config.find("autostart"), std::string::npos);
    EXPECT_EQ(config.find("session"), std::string::npos);

    click(label);
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_FALSE(app->autostart_error);
}

TEST_F(LoginStart, UnwritableFolderGivesAFrenchMessage)
{
    start();
    app->screen = Screen::Settings;
    std::filesystem::create_directories(config_home.path());
    // A plain file already bearing the folder's name makes it impossible to create the folder,
    // whatever the rights of the user running the test.
    std::FILE *blocker = std::fopen((config_home.path() + "/autostart").c_str(), "w");  // a file, not a folder
    ASSERT_NE(blocker, nullptr);
    std::fclose(blocker);
    frame();
    click("Démarrer Norvo Télécom à l'ouverture de session");
    ASSERT_TRUE(app->autostart_error);
    EXPECT_TRUE(shown(*app->autostart_error));
    EXPECT_NE(app->autostart_error->find("Impossible d'activer le démarrage"), std::string::npos);
}

TEST(AutostartEntry, ProgramPathsAreQuotedForTheExecLine)
{
    struct Case {
        const char *program;
        const char *exec;
    };
    // A space calls for quotes around the program. A dollar sign gets two backslashes in the file,
    // one for the quoting and one for the escaping of the entry's string values, and a percent
    // sign is doubled because a single one would start a field code. So /home/a$b/100%/x gains two
    // backslashes before the dollar and a second percent.
    const Case cases[] = {
        {"/usr/bin/norvo-telecom", "Exec=/usr/bin/norvo-telecom --hidden\n"},
        {"/opt/Norvo Télécom/norvo-telecom", "Exec=\"/opt/Norvo Télécom/norvo-telecom\" --hidden\n"},
        {"/home/a$b/100%/x", "Exec=\"/home/a\\\\$b/100%%/x\" --hidden\n"},
    };
    for (const Case &c : cases) {
        const std::string text = autostart_entry_text(c.program);
        EXPECT_NE(text.find(c.exec), std::string::npos) << text;
    }
}

// The Exec line's program, unquoted (the test's paths hold no escapes).
std::string entry_program(const std::string &text)
{
    const std::size_t at = text.find("\nExec=");
    if (at == std::string::npos)
        return {};
    // The marker is six characters long, counting its leading newline, so the value starts at at +
    // 6 and runs to the next newline. With the marker at 1 and that newline at 18, the value is
    // the 11 characters from 7 to 17.
    std::string exec = text.substr(at + 6, text.find('\n', at + 1) - at - 6);
    // Cuts at the last occurrence of the option, so a path that happens to contain the same text
    // stays whole.
    exec = exec.substr(0, exec.rfind(" --hidden"));
    // The size test keeps a lone quote from making size() - 2 wrap around to a huge length.
    if (exec.size() >= 2 && exec.front() == '"')
        exec = exec.substr(1, exec.size() - 2);
    return exec;
}

TEST_F(LoginStart, EachStartRewritesAnEntryNamingARemovedProgram)
{
    // As written by a phone running when an upgrade replaced its program.
    std::filesystem::create_directories(config_home.path() + "/autostart");
    // Linux adds " (deleted)" to the target of /proc/self/exe once the running file is gone, which
    // is how such a name can end up in an entry.
    test::write_file(entry(), autostart_entry_text("/opt/norvo/norvo-telecom (deleted)"));
    start();
    const std::string program = entry_program(test::read_file(entry()));
    // The phone runs inside the test program here, so the path written by start() must be that of
    // the test's own executable.
    EXPECT_EQ(program, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(app->autostart_error);
    EXPECT_EQ(std::system(("desktop-file-validate '" + entry() + "'").c_str()), 0);
}

TEST_F(LoginStart, NoEntryIsWrittenAtStartWhileAutostartIsOff)
{
    start();
    // Together with the test before, this sets the rule for start(): it may refresh an entry that
    // exists but must not create one, or autostart would turn itself back on.
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST(AutostartEntry, AnUpgradedProgramIsNamedByItsInstalledPath)
{
    TempDir dir;
    const std::string bin = dir.path() + "/bin";
    std::filesystem::create_directories(bin);
    const std::string installed = bin + "/norvo-telecom";
    test::write_file(installed, "#!/bin/sh\n");
    // The file gets the owner's execute right, as an installed program would have, so it can count
    // as one when the PATH is searched.
    std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
    // The folder holding the program comes after a relative entry and a folder that was not
    // created, so the search has to go on past both. It comes before /usr/bin, so a phone
    // installed on the machine cannot be picked instead.
    const std::string path_env = "relative:" + dir.path() + "/empty:" + bin + ":/usr/bin";
    struct Case {
        std::string running;
        const char *path_env;
        std::string program;
    };
    // A null PATH stands for an unset variable. The last case depends on the machine: with nothing
    // found on the PATH the expected answer is the program in /usr/bin if there is one, and
    // otherwise the bare name.
    const Case cases[] = {
        // Not replaced: the running program, wherever it is.
        {"/home/a/build/norvo-telecom", nullptr, "/home/a/build/norvo-telecom"},
        // Replaced in place by the upgrade: the same path, without the mark.
        {installed + " (deleted)", nullptr, installed},
        // Removed: the one on the PATH.
        {dir.path() + "/old/norvo-telecom (deleted)", path_env.c_str(), installed},
        // Unreadable, and nothing installed on the PATH.
        {"", "/nonexistent", std::filesystem::exists("/usr/bin/norvo-telecom") ? "/usr/bin/norvo-telecom"
                                                                                : "norvo-telecom"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(autostart_program(c.running, c.path_env), c.program) << c.running;
}

// ---- One phone per session ----

// A private session bus for one test, ended by its PID.
class PrivateBus {
public:
    // Starts the daemon as a child whose standard output is a pipe, then waits for the address it
    // prints there. If any step fails the address stays empty, which tests check before going on.
    PrivateBus()
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        // The child makes the pipe its standard output before becoming the daemon. If the daemon
        // cannot be run, the child leaves through _exit(), so it does not carry on as a second
        // copy of the test program.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its own writing end by now. Had it kept it, the loop below would
        // wait for ever when the child ends without printing, since a pipe reports its end only
        // once no writer is left.
        char buf[512];
        std::string line;
        ssize_t n = 0;
        // The line may arrive in several pieces, so reading goes on until a newline, the end of
        // the pipe or an error.
        while (line.find('\n') == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0)
            line.append(buf, static_cast<std::size_t>(n));
        ::close(out[0]);
        address_ = line.substr(0, line.find('\n'));
    }
    ~PrivateBus()
    {
        // The test on the PID matters: after a failed pipe or fork it is -1, and kill() with -1
        // signals every process the user may signal. Waiting afterwards reaps the child, so no
        // zombie is left.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST(OnePhone, LaterStartHandsItsArgumentsOverTheSessionBus)
{
    TempDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path()};
    // Declared before the variable that holds its address and before the claims, so the bus is the
    // last of them to be destroyed and outlives its users.
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};

    PhoneClaim first = claim_phone({});
    ASSERT_EQ(first.outcome, PhoneClaim::Outcome::First);
    ASSERT_TRUE(first.handed);
    int wakes = 0;
    // The callback holds a reference to the counter, which is compared with the number of starts
    // handed over.
    first.handed->set_wake([&wakes] { ++wakes; });

    // The last argument mixes a question mark, an ampersand, an equals sign and a non-ASCII
    // letter, all of which must come through unchanged.
    const std::vector<std::string> args{"--tab", "sms", "norvo-telecom:https://pbx.example/p?a=1&b=é"};
    // Both claims are made from this thread, so the first phone has to receive the arguments while
    // the test is still inside this call.
    PhoneClaim second = claim_phone(args);
    EXPECT_EQ(second.outcome, PhoneClaim::Outcome::HandedOver);
    EXPECT_FALSE(second.service);
    const auto handed = first.handed->take();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].args, args);
    EXPECT_EQ(wakes, 1);

    // Once the phone is gone, the next start is the phone.
    first = {};
    // Assigning an empty claim to the first one released what it held; otherwise this start would
    // find a phone and hand itself over.
    PhoneClaim third = claim_phone({});
    EXPECT_EQ(third.outcome, PhoneClaim::Outcome::First);
}

TEST(FreedesktopApplication, CallAddressesBecomeTheDialOfALaterStart)
{
    using Args = std::optional<std::vector<std::string>>;
    // A missing result means the list is refused. For a number, the parameters and the host are
    // cut and percent escapes decoded, so %2B1%20514 becomes +1 514, and the scheme may be in
    // capitals. The last case shows that one unusable address refuses the whole list, even after a
    // good one.
    const struct {
        std::vector<std::string> uris;
        Args args;
    } cases[] = {
        {{"tel:+1-514-555-0100"}, Args{{"--dial", "+1-514-555-0100"}}},
        {{"tel:204;phone-context=pbx.example"}, Args{{"--dial", "204"}}},
        {{"sip:204@pbx.example;transport=tls"}, Args{{"--dial", "204"}}},
        {{"SIPS:%2B1%20514%20555-0100@pbx.example?subject=x"}, Args{{"--dial", "+1 514 555-0100"}}},
        {{"sip:alice@pbx.example"}, Args{{"--dial", "alice@pbx.example"}}},  // a name keeps its host
        {{"sip:204@pbx.example", "tel:205"}, Args{{"--dial", "204"}}},       // one call: the first
        {{"norvo-telecom://provision?url=x"}, Args{{"norvo-telecom://provision?url=x"}}},
        // nothing usable
        {{}, std::nullopt},
        {{"https://pbx.example/"}, std::nullopt},
        {{"tel:poste"}, std::nullopt},
        {{"sip:"}, std::nullopt},
        {{"sip:alice@"}, std::nullopt},
        {{"tel:204", "mailto:a@b"}, std::nullopt},
    };
    // An empty list has no first address to print, hence the choice in the failure message.
    for (const auto &c : cases)
        EXPECT_EQ(arguments_for_uris(c.uris), c.args) << (c.uris.empty() ? "(none)" : c.uris[0]);
}

// What gdbus prints for one call, and whether it succeeded.
std::pair<bool, std::string> gdbus_call(const std::string &method, const std::string &arguments)
{
    // gdbus reports errors on standard error, while popen() reads standard output alone, so the
    // two are joined. The arguments go through the shell as written, and callers must supply the
    // quoting.
    const std::string command = "gdbus call --session --dest ca.norvotelecom.Phone --object-path "
                                "/ca/norvotelecom/Phone --method " +
                                method + " " + arguments + " 2>&1";
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe))
        out += buf;
    // pclose() waits for the command and gives its status. If popen() failed, -1 stands in, so the
    // call counts as failed.
    const int status = pipe ? ::pclose(pipe) : -1;
    return {status == 0, out};
}

TEST(FreedesktopApplication, ActivateOpenAndActionsReachThePhoneWithTheirActivation)
{
    TempDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path()};
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    PhoneClaim phone = claim_phone({});
    ASSERT_EQ(phone.outcome, PhoneClaim::Outcome::First);

    EXPECT_TRUE(gdbus_call("org.freedesktop.Application.Activate",
                           "\"{'desktop-startup-id': <'launcher-12_TIME3456'>}\"").first);
    EXPECT_TRUE(gdbus_call("org.freedesktop.Application.Open",
                           "\"['tel:514-555-0100']\" \"{'activation-token': <'tok'>}\"").first);
    EXPECT_TRUE(gdbus_call("org.freedesktop.Application.ActivateAction", "tab \"[<'sms'>]\" \"{}\"").first);
    // gdbus waits for the reply to each call, so the three starts are already queued, in the order
    // of the calls. The first has no arguments and is there only to raise the window, and each
    // activation value lands in the field for its own kind.
    EXPECT_EQ(phone.handed->take(), (std::vector<HandedStart>{
                                        {{}, {.startup_id = "launcher-12_TIME3456", .token = ""}},
                                        {{"--dial", "514-555-0100"}, {.startup_id = "", .token = "tok"}},
                                        {{"--tab", "sms"}, {}},
                                    }));

    // Refused with a word, and nothing reaches the window.
    const auto [opened, open_error] = gdbus_call("org.freedesktop.Application.Open", "\"['https://x.example/']\" \"{}\"");
    // A refusal is returned to the caller as a D-Bus error, which makes gdbus exit with a non-zero
    // status and print the message checked next.
    EXPECT_FALSE(opened);
    EXPECT_NE(open_error.find("Adresse non prise en charge : https://x.example/"), std::string::npos) << open_error;
    const auto [acted, action_error] = gdbus_call("org.freedesktop.Application.ActivateAction", "quit \"[]\" \"{}\"");
    EXPECT_FALSE(acted);
    EXPECT_NE(action_error.find("Action inconnue ou incomplète : quit."), std::string::npos) << action_error;
    EXPECT_TRUE(phone.handed->take().empty());

    // A later start launched with a startup id hands it over with its arguments.
    {
        // The two variables exist only inside this block. The claim has to read them while it
        // runs, and they are restored before the result is checked.
        ScopedEnv startup{"DESKTOP_STARTUP_ID", "menu-7_TIME99"};
        ScopedEnv token{"XDG_ACTIVATION_TOKEN", "wl-token"};
        EXPECT_EQ(claim_phone({"--tab", "history"}).outcome, PhoneClaim::Outcome::HandedOver);
    }
    EXPECT_EQ(phone.handed->take(),
              (std::vector<HandedStart>{{{"--tab", "history"}, {.startup_id = "menu-7_TIME99", .token = "wl-token"}}}));
}

TEST(OnePhone, WithoutASessionBusTheLockKeepsTheRule)
{
    TempDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path()};
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", nullptr};
    // Stops the test if a bus address is still found, because the claims below would then exercise
    // the bus and not the lock.
    ASSERT_EQ(session_bus_address(), "");

    PhoneClaim first = claim_phone({});
    ASSERT_EQ(first.outcome, PhoneClaim::Outcome::First);
    EXPECT_TRUE(std::filesystem::exists(runtime.path() + "/norvo-telecom.lock"));
    PhoneClaim second = claim_phone({"--tab", "sms"});
    // The lock can tell that a phone is running but cannot carry arguments to it, so the outcome
    // differs from a hand-over and comes with a message for the user.
    EXPECT_EQ(second.outcome, PhoneClaim::Outcome::AlreadyRunning);
    EXPECT_NE(second.message.find("déjà ouvert"), std::string::npos);

    first = {};
    EXPECT_EQ(claim_phone({}).outcome, PhoneClaim::Outcome::First);
}

TEST(OnePhone, APhoneWithoutTheBusStopsOneWithIt)
{
    TempDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path()};
    // The variable is removed only while the lambda runs. The claim it returns lives on, still
    // holding the lock, after the variable has its old value back.
    PhoneClaim lock_only = [] {
        ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", nullptr};
        return claim_phone({});
    }();
    ASSERT_EQ(lock_only.outcome, PhoneClaim::Outcome::First);

    PrivateBus bus;
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    // Nobody owns the phone's name on this new bus, so a start that looked at the bus alone would
    // take itself for the first. The lock held above is what stops it.
    EXPECT_EQ(claim_phone({}).outcome, PhoneClaim::Outcome::AlreadyRunning);
}

// A double-click at login, twenty times: the first start takes the lock and
// reaches the bus 0 to 50 ms later, the second start comes in between. Exactly
// one is the phone, and the other's arguments reach it.
TEST(OnePhone, TwoStartsAtOnceLeaveExactlyOnePhone)
{
    TempDir runtime;
    ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime.path()};
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    const std::string lock_path = runtime.path() + "/" + PHONE_LOCK_NAME;

    for (int round = 0; round < 20; ++round) {
        // Integer division spreads the delays over the rounds: round 0 waits 0 ms, round 1 waits
        // 2, round 10 waits 26 and round 19 waits 50.
        const auto apart = std::chrono::milliseconds(round * 50 / 19);
        // The first start, between its lock and the bus.
        const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The lock belongs to this opening of the file, so another opening conflicts with it even
        // within the same process, and the test can stand in for a separate program. It is
        // requested without waiting, so a lock left over from the previous round fails the test
        // instead of hanging it.
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        // Both claims are local to the round. They are destroyed when it ends, which frees the
        // lock and the bus name for the next one.
        PhoneClaim second;
        std::thread later([&] { second = claim_phone({"--tab", "history"}); });
        std::this_thread::sleep_for(apart);
        ::close(held);
        PhoneClaim first = claim_phone({"--tab", "sms"});
        // The second claim is written by the thread, so it may be read only after this join.
        later.join();

        const bool first_is_phone = first.outcome == PhoneClaim::Outcome::First;
        const bool second_is_phone = second.outcome == PhoneClaim::Outcome::First;
        // Comparing the two flags for inequality catches both failures at once: two phones, and
        // none.
        ASSERT_NE(first_is_phone, second_is_phone)
            << "round " << round << " (" << apart.count() << " ms apart): outcomes "
            << static_cast<int>(first.outcome) << " and " << static_cast<int>(second.outcome);
        PhoneClaim &phone = first_is_phone ? first : second;
        const PhoneClaim &other = first_is_phone ? second : first;
        EXPECT_EQ(other.outcome, PhoneClaim::Outcome::HandedOver) << "round " << round << ": " << other.message;
        // The arguments found must be those of the start that lost: the history tab if the first
        // became the phone, the sms tab otherwise. One entry exactly means that nothing was lost
        // or delivered twice.
        EXPECT_EQ(phone.handed->take(), (std::vector<HandedStart>{
                                            {{"--tab", first_is_phone ? "history" : "sms"}, {}}}))
            << "round " << round;
    }
}

}  // namespace
}  // namespace norvo
