// The saved configuration: exact file bytes, strict reading, unreadable files kept
// aside, migration, seeds, the history cap, private modes, and saves that survive
// being killed.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "config/config.h"
#include "temp_dir.h"

using namespace norvo;
using norvo::test::read_file;
using norvo::test::TempDir;
using norvo::test::write_file;

namespace {

// The mask drops the file type bits, so the result compares directly with 0600. If stat fails the
// test is marked failed, but it continues with 0 from the zeroed struct.
unsigned mode_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Unlike mode_of, a failed stat is an ordinary answer here, since many checks want the file to be
// absent.
bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The values are positional: URL, user, domain, ha1, proxy, display name. Two calls with the same
// user give equal accounts, which lets tests compare against a fresh line("204").
SipAccount line(const std::string &user)
{
    return {"https://pbx.example/p/" + user, user, "acme.example", "0123456789abcdef0123456789abcdef",
            "sip:acme.example:5061;transport=tls", "Poste " + user};
}

// One of everything, with text that needs escaping and non-ASCII letters.
SavedConfig full_config()
{
    SavedConfig c;
    c.accounts = {line("204")};
    c.active_line = 0;
    c.history = {{"09 h 05", "Sortant (Ligne 1)", "Réception \"600\"", 42}};
    c.contacts = {{"100", "Aurore · Administration", "Poste interne", "Disponible"}};
    // The message holds a real newline, which must reach the file as a backslash and an n.
    c.sms_threads = {{"Garage", "418 555-0142", 2, {{true, "Ligne 1\nLigne 2", "14 h 18"}}}};
    // This value and those below differ from the defaults (ClassiqueNorvo, 80, true, no device
    // names), so a key lost while writing or reading breaks the round trip. 255 is the highest
    // volume accepted; 256 is refused in the load cases.
    c.ringtone = RingtonePreset::UrgenceDistincte;
    c.ringtone_volume = 255;
    c.ringtone_enabled = false;
    c.audio_output = "alsa_output.usb";
    c.audio_input = "alsa_input.usb";
    return c;
}

}  // namespace

TEST(ConfigFile, DefaultFileExactBytes)
{
    // Every key is written even when it holds its default, in this fixed order, with two-space
    // indents and no newline after the last brace.
    EXPECT_EQ(config_file_text(SavedConfig{}),
              "{\n"
              "  \"account\": null,\n"
              "  \"accounts\": [],\n"
              "  \"active_line\": 0,\n"
              "  \"history\": [],\n"
              "  \"contacts\": [],\n"
              "  \"sms_threads\": [],\n"
              "  \"ringtone\": \"ClassiqueNorvo\",\n"
              "  \"ringtone_volume\": 80,\n"
              "  \"ringtone_enabled\": true,\n"
              "  \"audio_output\": \"\",\n"
              "  \"audio_input\": \"\"\n"
              "}");
}

TEST(ConfigFile, FullFileExactBytesAndRoundTrip)
{
    const SavedConfig config = full_config();
    const std::string text = config_file_text(config);
    EXPECT_EQ(text, R"j({
  "account": null,
  "accounts": [
    {
      "provisioning_url": "https://pbx.example/p/204",
      "user": "204",
      "domain": "acme.example",
      "ha1": "0123456789abcdef0123456789abcdef",
      "proxy": "sip:acme.example:5061;transport=tls",
      "display_name": "Poste 204"
    }
  ],
  "active_line": 0,
  "history": [
    {
      "timestamp": "09 h 05",
      "direction": "Sortant (Ligne 1)",
      "peer": "Réception \"600\"",
      "duration_secs": 42
    }
  ],
  "contacts": [
    {
      "ext": "100",
      "name": "Aurore · Administration",
      "role": "Poste interne",
      "status": "Disponible"
    }
  ],
  "sms_threads": [
    {
      "peer_name": "Garage",
      "peer_number": "418 555-0142",
      "unread": 2,
      "messages": [
        {
          "outgoing": true,
          "text": "Ligne 1\nLigne 2",
          "time": "14 h 18"
        }
      ]
    }
  ],
  "ringtone": "UrgenceDistincte",
  "ringtone_volume": 255,
  "ringtone_enabled": false,
  "audio_output": "alsa_output.usb",
  "audio_input": "alsa_input.usb"
})j");

    // ASSERT rather than EXPECT, so that value() is not read from a failed parse.
    auto back = parse_saved_config(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), config);

    // A second round trip for what the first leaves out: a filled account key, the demonstration
    // lists and the largest numbers.
    SavedConfig seeded;
    seed_demo_data(seeded);
    seeded.account = line("legacy");
    // Entries are pushed straight onto the list, not through add_history_entry, so they keep this
    // order. 4294967295 is the largest 32-bit duration and must not come back negative or cut.
    for (int i = 0; i < 100; ++i)
        seeded.history.push_back({"10 h 00", "Entrant (Ligne 1)", "P" + std::to_string(i), 4'294'967'295u});
    // 18446744073709551615 would lose its value in a double or a signed integer. It also shows
    // that parsing does not compare active_line with the number of accounts.
    seeded.active_line = UINT64_MAX;
    auto seeded_back = parse_saved_config(config_file_text(seeded));
    ASSERT_TRUE(seeded_back.ok()) << seeded_back.error();
    EXPECT_EQ(seeded_back.value(), seeded);
}

TEST(ConfigFile, BytesThatAreNotUtf8AreReplacedNotFatal)
{
    SavedConfig config;
    // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, the bytes EF BF BD, so the
    // name read back differs from the one in memory, but the rest of the configuration is still
    // saved.
    config.audio_output = "carte\xff";
    const std::string text = config_file_text(config);
    EXPECT_NE(text.find("\"carte\xEF\xBF\xBD\""), std::string::npos) << text;
    EXPECT_TRUE(parse_saved_config(text).ok());
}

TEST(ConfigRead, MissingKeysTakeDefaultsUnknownKeysIgnored)
{
    // "[]" is the array form with no values at all, so it gives the same defaults as "{}".
    for (const char *text : {R"j({"accounts": []})j", "{}", "[]", R"j({"theme": "sombre", "x": [1, {"y": 2}]})j"}) {
        auto r = parse_saved_config(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error();
        EXPECT_EQ(r.value(), SavedConfig{}) << text;
        // Spelled out because the comparison with SavedConfig{} would follow a changed default
        // without noticing.
        EXPECT_EQ(r.value().ringtone_volume, 80);
        EXPECT_TRUE(r.value().ringtone_enabled);
        EXPECT_EQ(r.value().ringtone, RingtonePreset::ClassiqueNorvo);
    }
}

TEST(ConfigRead, ArrayFormsWithTrailingValuesLeftOut)
{
    // Values are taken by position, in the order the object form writes its keys, and the records
    // inside are arrays too. Seven of the eleven are given here. Line index 1 is accepted although
    // there is only one account.
    auto r = parse_saved_config(R"j([
        null,
        [["", "204", "acme.example", "ha1", "sip:proxy", ""]],
        1,
        [["09 h 05", "Entrant (Ligne 1)", "100", 3]],
        [["100", "Aurore", "Poste", "Disponible"]],
        [["Garage", "418", 0, [[false, "Bonjour", "14 h 15"]]]],
        "CarillonDoux"
    ])j");
    ASSERT_TRUE(r.ok()) << r.error();
    // The volume, the enabled flag and both device names stay untouched, standing for the four
    // values left out above.
    SavedConfig expected;
    expected.accounts = {{"", "204", "acme.example", "ha1", "sip:proxy", ""}};
    expected.active_line = 1;
    expected.history = {{"09 h 05", "Entrant (Ligne 1)", "100", 3}};
    expected.contacts = {{"100", "Aurore", "Poste", "Disponible"}};
    expected.sms_threads = {{"Garage", "418", 0, {{false, "Bonjour", "14 h 15"}}}};
    expected.ringtone = RingtonePreset::CarillonDoux;
    EXPECT_EQ(r.value(), expected);
}

TEST(ConfigLoad, UnreadableFileKeptAsideAndDefaultsUsed)
{
    // A complete history record. The duplicate case below cuts off its closing brace and adds a
    // second "peer", giving ..."duration_secs": 1, "peer": "q"}.
    const std::string entry = R"j({"timestamp": "09 h 05", "direction": "d", "peer": "p", "duration_secs": 1})j";
    // The cause is only a fragment to look for in the message: a wrong type, range or missing
    // field must name the key concerned. 256 is the first volume past the limit, and the long
    // array has twelve values.
    const struct { std::string text, cause; } cases[] = {
        {"", "vide"},
        {"{\"accounts\": [", "mal formé"},
        {"{\"audio_output\": \"carte\xff\"}", "mal formé"},
        {"42", "objet attendu"},
        {"null", "objet attendu"},
        // A key twice, at the top or inside a record.
        {R"j({"active_line": 0, "active_line": 1})j", "clé en double"},
        {"{\"history\": [" + entry.substr(0, entry.size() - 1) + R"j(, "peer": "q"}]})j", "clé en double"},
        // Wrong types and ranges.
        {R"j({"active_line": -1})j", "active_line"},
        {R"j({"active_line": 1.5})j", "active_line"},
        {R"j({"ringtone_volume": 256})j", "ringtone_volume"},
        {R"j({"ringtone_volume": 300})j", "ringtone_volume"},
        {R"j({"ringtone_enabled": "oui"})j", "ringtone_enabled"},
        {R"j({"accounts": {}})j", "accounts"},
        {R"j({"audio_input": null})j", "audio_input"},
        {R"j({"ringtone": "Inexistante"})j", "sonnerie inconnue"},
        {R"j({"ringtone": 0})j", "ringtone"},
        {R"j([null, [], 0, [], [], [], "ClassiqueNorvo", 80, true, "", "", "de trop"])j", "au plus 11"},
        // A record missing one of its keys.
        {R"j({"history": [{"timestamp": "09 h 05", "direction": "d", "peer": "p"}]})j", "duration_secs"},
        {R"j({"account": {"provisioning_url": "", "user": "u", "domain": "d", "proxy": "", "display_name": ""}})j",
         "ha1"},
        {R"j({"contacts": [{"ext": "100", "name": "A", "role": "R"}]})j", "status"},
        {R"j({"sms_threads": [{"peer_name": "G", "peer_number": "1", "unread": 0,
              "messages": [{"outgoing": false, "text": "t"}]}]})j", "time"},
        {R"j({"sms_threads": [{"peer_name": "G", "peer_number": "1", "unread": -2, "messages": []}]})j", "unread"},
    };
    for (const auto &c : cases) {
        // Each case has its own folder, so a .bad file from the case before cannot satisfy the
        // checks.
        TempDir dir;
        const std::string path = dir.file("config.json");
        write_file(path, c.text);
        // Opened up on purpose: finding 0600 on the .bad file then proves that loading tightened
        // the mode rather than keeping it.
        chmod(path.c_str(), 0644);

        const LoadedConfig loaded = load_config_file(path);
        EXPECT_EQ(loaded.config, SavedConfig{}) << c.text;
        EXPECT_NE(loaded.problem.find(c.cause), std::string::npos) << c.text << " → " << loaded.problem;
        EXPECT_NE(loaded.problem.find("config.json.bad"), std::string::npos) << loaded.problem;
        // The file is moved, not copied, so a later save to config.json does not overwrite what
        // was kept.
        EXPECT_FALSE(exists(path)) << c.text;
        ASSERT_TRUE(exists(path + ".bad")) << c.text;
        // The kept bytes are the originals, invalid UTF-8 included, so the user's data can still
        // be recovered by hand.
        EXPECT_EQ(read_file(path + ".bad"), c.text);
        EXPECT_EQ(mode_of(path + ".bad"), 0600u) << c.text;
    }
}

TEST(ConfigLoad, AbsentFileGivesDefaultsAndWritesNothing)
{
    TempDir dir;
    // An absent file is a normal first start with no problem to report, whereas an empty file is
    // reported as "vide".
    const LoadedConfig loaded = load_config_file(dir.file("config.json"));
    EXPECT_EQ(loaded.config, SavedConfig{});
    EXPECT_EQ(loaded.problem, "");
    EXPECT_FALSE(exists(dir.file("config.json")));
    EXPECT_FALSE(exists(dir.file("config.json.bad")));
}

TEST(ConfigLoad, LegacyAccountBecomesLineOneAndIsSavedBackAsNull)
{
    TempDir dir;
    const std::string path = dir.file("config.json");
    // Built with to_json so that the old record has every key the strict reader asks for.
    const std::string legacy = to_json(line("204")).dump();
    write_file(path, R"j({"account": )j" + legacy + R"j(, "accounts": [], "ringtone_volume": 35})j");

    LoadedConfig loaded = load_config_file(path);
    ASSERT_EQ(loaded.problem, "");
    // Migration is a separate step on the loaded configuration in memory; the new form reaches the
    // disk with the save below.
    migrate_legacy_account(loaded.config);
    ASSERT_EQ(loaded.config.accounts.size(), 1u);
    EXPECT_EQ(loaded.config.accounts[0], line("204"));
    EXPECT_FALSE(loaded.config.account);
    EXPECT_EQ(loaded.config.ringtone_volume, 35);
    ASSERT_TRUE(save_config_file(loaded.config, path));
    const std::string saved = read_file(path);
    // rfind with position 0 can match only at the start, so this is a prefix test: account is null
    // and the first line follows at once.
    EXPECT_EQ(saved.rfind("{\n  \"account\": null,\n  \"accounts\": [\n    {\n", 0), 0u) << saved;
    EXPECT_EQ(load_config_file(path).config, loaded.config);

    // With lines already there, the old single line is left alone.
    SavedConfig both;
    // Migration acts only on an empty list. Here account even stays set, because clearing it would
    // lose the old line without having moved it.
    both.account = line("legacy");
    both.accounts = {line("1"), line("2")};
    const SavedConfig before = both;
    migrate_legacy_account(both);
    EXPECT_EQ(both, before);
}

TEST(ConfigSeeds, EmptyListsGetTheDemonstrationDataInMemoryOnly)
{
    TempDir dir;
    const std::string path = dir.file("config.json");
    const std::string text = R"j({"contacts": [], "sms_threads": []})j";
    write_file(path, text);

    // Both passes read the same file, so the second shows that seeding the first time left no
    // trace on disk.
    for (int start = 0; start < 2; ++start) {  // every start until a save writes them
        LoadedConfig loaded = load_config_file(path);
        seed_demo_data(loaded.config);
        ASSERT_EQ(loaded.config.contacts.size(), 5u);
        EXPECT_EQ(loaded.config.contacts[0],
                  (BlfContact{"100", "Aurore · Administration", "Poste interne", "Disponible"}));
        EXPECT_EQ(loaded.config.contacts[3],
                  (BlfContact{"600", "Réception générale", "Groupe d'appels", "Département"}));
        EXPECT_EQ(loaded.config.contacts[4],
                  (BlfContact{"*97", "Messagerie vocale", "Boîte vocale Norvo", "Service"}));
        ASSERT_EQ(loaded.config.sms_threads.size(), 2u);
        EXPECT_EQ(loaded.config.sms_threads[0].peer_name, "Garage Dufour & Fils");
        EXPECT_EQ(loaded.config.sms_threads[0].messages.size(), 2u);
        EXPECT_TRUE(loaded.config.sms_threads[0].messages[1].outgoing);
        EXPECT_EQ(loaded.config.sms_threads[1].unread, 1u);
        // The size of this thread is not asserted first; at(0) throws if it is empty, where [0]
        // would be undefined.
        EXPECT_EQ(loaded.config.sms_threads[1].messages.at(0).time, "16 h 40");
        EXPECT_EQ(read_file(path), text);
    }

    // Lists the user already has are kept as they are, each on its own.
    SavedConfig own;
    // Contacts are filled and threads are empty, so only the threads may receive demonstration
    // data.
    own.contacts = {{"204", "Moi", "Poste", "Disponible"}};
    seed_demo_data(own);
    EXPECT_EQ(own.contacts.size(), 1u);
    EXPECT_EQ(own.sms_threads, seeded_sms_threads());
}

TEST(ConfigHistory, NewestFirstAndCappedAtOneHundred)
{
    SavedConfig config;
    // Each entry goes in at the front, so P0, added first, ends up last. The count reaches the cap
    // exactly and nothing is dropped yet.
    for (std::uint32_t i = 0; i < 100; ++i)
        add_history_entry(config, {"10 h 00", "Entrant (Ligne 1)", "P" + std::to_string(i), i});
    ASSERT_EQ(config.history.size(), 100u);
    EXPECT_EQ(config.history.front().peer, "P99");
    EXPECT_EQ(config.history.back().peer, "P0");

    // The 101st entry: the size stays at 100 and P99 moves from index 0 to 1.
    add_history_entry(config, {"10 h 01", "Sortant (Ligne 2)", "nouveau", 7});
    ASSERT_EQ(config.history.size(), 100u);
    EXPECT_EQ(config.history.front(), (CallHistoryEntry{"10 h 01", "Sortant (Ligne 2)", "nouveau", 7}));
    EXPECT_EQ(config.history[1].peer, "P99");
    EXPECT_EQ(config.history.back().peer, "P1");  // the oldest, P0, is gone
}

TEST(ConfigSave, PrivateFileAndFailuresLeaveNothingBehind)
{
    TempDir dir;
    const std::string path = dir.file("config.json");
    // The existing file is readable by others, which shows that a save does not inherit the mode
    // of the file it replaces.
    write_file(path, "{}");
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(save_config_file(full_config(), path));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path), config_file_text(full_config()));
    EXPECT_EQ(read_file(path).back(), '}');

    // Saving does not create missing parent folders: it returns false, and the folder must still
    // be absent afterwards.
    EXPECT_FALSE(save_config_file(full_config(), dir.file("absent/config.json")));
    EXPECT_FALSE(exists(dir.file("absent")));
}

// A child saves two different configurations in turn as fast as it can and is
// killed at varied moments; whatever moment the kill lands on, the file must be
// one whole configuration, never a mix or a truncated one.
TEST(ConfigSave, KillMidWriteKeepsAWholeFile)
{
    TempDir dir;
    const std::string path = dir.file("config.json");
    // The two configurations differ greatly in length, so a short text written over a long one
    // would leave a tail and fail to parse.
    SavedConfig small;
    SavedConfig big = full_config();
    // With the entry from full_config this makes 101 additions; the cap drops that first one and
    // leaves 100.
    for (std::uint32_t i = 0; i < 100; ++i)
        add_history_entry(big, {"10 h 00", "Entrant (Ligne 1)", "Correspondant " + std::to_string(i), i});
    ASSERT_TRUE(save_config_file(small, path));

    // The fixed seed repeats the same delays on every run, although where each kill lands still
    // depends on the machine.
    std::mt19937 random(12345);
    for (int round = 0; round < 40; ++round) {
        // The child sends one byte after its first save and the parent waits for it. Otherwise the
        // kill could land before the child had saved anything, and the round would prove nothing.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            // The child must not leave this loop, or it would go on to run the parent's remaining
            // tests. On a failed write it uses _exit, which skips exit handlers and destructors
            // inherited from the parent.
            for (long n = 0;; ++n) {
                save_config_file(n % 2 ? big : small, path);
                if (n == 0 && write(ready[1], "x", 1) != 1)
                    _exit(1);
            }
        }
        // With the parent's write end closed, read returns 0 if the child dies early, instead of
        // blocking forever.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);  // the loop is running
        close(ready[0]);
        // The kill point is what varies; the file is judged, not the timing.
        usleep(std::uniform_int_distribution<useconds_t>(0, 20'000)(random));
        // SIGKILL cannot be caught, so the child gets no chance to finish or tidy up a save.
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting comes before reading: once the child is reaped, no further save can change the
        // file.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Confirms that the signal ended the child, not its own _exit(1).
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string text = read_file(path);
        auto parsed = parse_saved_config(text);
        ASSERT_TRUE(parsed.ok()) << "round " << round << ": " << parsed.error() << "\n" << text.size() << " bytes";
        // Either one is right, since the kill may fall before or after a replacement takes effect.
        EXPECT_TRUE(parsed.value() == small || parsed.value() == big) << "round " << round;
        EXPECT_EQ(mode_of(path), 0600u);
    }
}
