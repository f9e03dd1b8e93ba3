// The SMS client and the desktop's background listing against a real local
// HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>


#include "hmac_check.h"
#include "local_server.h"
#include "sms/sms.h"

using namespace norvo;
using norvo::test::hmac_hex;
using norvo::test::LocalServer;
using norvo::test::Route;
using norvo::test::ScopedEnv;
using norvo::test::test_pki;
using namespace std::chrono_literals;

namespace {

const char *const PATH = "/norvo-api/sms.php";
// Prefixes tell which step failed: the exchange itself, the decoding of the bytes as text, or the
// reading of that text as the expected JSON.
const char *const NETWORK = "Erreur réseau : ";
const char *const UNREADABLE = "Réponse illisible : ";
const char *const INVALID = "Réponse invalide : ";

// The user, the domain and the ha1 key go into the signature, so a change here changes the
// expected bodies too.
SipAccount test_line()
{
    return {"", "201", "pbx.example", "0123456789abcdef0123456789abcdef", "sip:127.0.0.1:5061;transport=tls",
            "Accueil"};
}

// A delay keeps a listing in flight long enough for a test to act while it runs.
Route reply(int status, const std::string &body, int delay_ms = 0)
{
    Route r;
    r.status = status;
    r.body = body;
    r.delay_ms = delay_ms;
    return r;
}


// The body the server must have received for line at ts, "auth" recomputed here.
std::string expected_body(const SipAccount &line, const std::string &before_auth, const std::string &after_auth_keys,
                          std::int64_t ts)
{
    // The signature is computed with the test's own HMAC, so an error in the client's cannot hide
    // itself. Keys stand in byte order, so before_auth must hold keys that sort before "auth",
    // after_auth_keys those between "domain" and "ts", and both must end with their own comma
    // unless empty.
    const std::string auth = hmac_hex(line.ha1, line.user + "@" + line.domain + ":" + std::to_string(ts));
    return "{" + before_auth + "\"auth\":\"" + auth + "\",\"domain\":\"" + line.domain + "\"," + after_auth_keys +
           "\"ts\":" + std::to_string(ts) + ",\"user\":\"" + line.user + "\"}";
}

// "extra", "avatar" and "id" are not part of the records and must be ignored. The second
// conversation has an empty name and no messages, which is valid.
const char *const INBOX_REPLY = R"({
  "ok": true, "from_number": "+15145550100", "extra": [1, 2],
  "threads": [
    {"peer_name": "Élise", "peer_number": "+15145550199", "unread": 2, "avatar": "x",
     "messages": [{"outgoing": false, "text": "Bonjour 👋", "time": "09 h 14", "id": 7},
                  {"outgoing": true, "text": "Salut", "time": "09 h 15"}]},
    {"peer_name": "", "peer_number": "611", "unread": 0, "messages": []}
  ]})";

const std::vector<SmsThread> INBOX_THREADS = {
    {"Élise", "+15145550199", 2, {{false, "Bonjour 👋", "09 h 14"}, {true, "Salut", "09 h 15"}}},
    {"", "611", 0, {}},
};

class SmsApi : public ::testing::Test {
protected:
    // Declaration order matters in this fixture. The extra certificate file is in place before a
    // request is made, and the server must exist before portal_ can take its address. Destruction
    // runs the other way round, so the address setting goes before the server does.
    ScopedEnv extra_ca_{"NORVO_EXTRA_CA_FILE", test_pki().ca_file};
    LocalServer server_{LocalServer::Mode::Https};
    ScopedEnv portal_{"NORVO_PORTAL_BASE_URL", server_.base_url()};
    SipAccount line_ = test_line();

    // The one logged request's ts, after checking method, path and headers.
    std::int64_t check_request(const test::LoggedRequest &r, std::int64_t before, std::int64_t after)
    {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, PATH);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "Norvo-Telecom-Windows/0.1");
        const auto ts = nlohmann::json::parse(r.body).at("ts");
        EXPECT_TRUE(ts.is_number_integer()) << r.body;
        // The time has to lie between the two clock readings taken around the call. It is returned
        // so that the caller can rebuild the signature, which depends on it.
        const auto value = ts.get<std::int64_t>();
        EXPECT_GE(value, before);
        EXPECT_LE(value, after);
        return value;
    }

    // Receipt as the frame loop does it, until the listing in flight has ended.
    bool wait_for_receipt(SmsPoll &poll, std::vector<SmsThread> &threads)
    {
        // Ten seconds is only a guard against hanging; normally the loop ends as soon as the
        // result has been received.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool replaced = false;
        while (poll.sms_loading && std::chrono::steady_clock::now() < deadline) {
            // The call stands on the left of || on purpose: the other way round, it would be
            // skipped once replaced is true and the result would not be collected.
            replaced = receive_sms_result(poll, threads) || replaced;
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_FALSE(poll.sms_loading) << "the listing never ended";
        return replaced;
    }
};

}  // namespace

TEST_F(SmsApi, ListSignsItsRequestAndReadsConversations)
{
    server_.set_route(PATH, reply(200, INBOX_REPLY));

    const auto before = sms::unix_seconds_now();
    auto inbox = sms::list(line_);
    const auto after = sms::unix_seconds_now();

    ASSERT_TRUE(inbox.ok()) << inbox.error();
    EXPECT_EQ(inbox.value().from_number, "+15145550100");
    EXPECT_EQ(inbox.value().threads, INBOX_THREADS);

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto ts = check_request(requests[0], before, after);
    // The whole body is compared, so an additional key, another order or a stray space fails as
    // well.
    EXPECT_EQ(requests[0].body, expected_body(line_, R"("action":"list",)", "", ts));
}

TEST_F(SmsApi, SendPostsDestinationAndTextUnchanged)
{
    server_.set_route(PATH, reply(200, R"({"ok": true})"));
    // Accents, an emoji, quotes and a line break must all survive, and the destination keeps its
    // spaces and brackets.
    const std::string text = "Rappel « RDV » à 14 h\n\"merci\" 😀";

    const auto before = sms::unix_seconds_now();
    auto sent = sms::send(line_, "+1 (514) 555-0199", text);
    const auto after = sms::unix_seconds_now();

    ASSERT_TRUE(sent.ok()) << sent.error();
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto ts = check_request(requests[0], before, after);
    // dump() escapes the quotes and the line break and leaves the UTF-8 bytes alone. "text", "to"
    // and "ts" follow each other in byte order.
    const std::string middle = "\"text\":" + nlohmann::json(text).dump() + ",\"to\":\"+1 (514) 555-0199\",";
    EXPECT_EQ(requests[0].body, expected_body(line_, R"("action":"send",)", middle, ts));
}

TEST(SmsSignedBody, OwnKeysReplaceTheCallersAndAllKeysComeInByteOrder)
{
    const SipAccount line = test_line();
    // The caller's "user", "ts" and "auth" are overwritten, so a request cannot be signed for one
    // user and name another. "Alpha" comes before "action" because capitals have lower byte
    // values.
    const auto body = sms::signed_body(
        line, {{"user", "intrus"}, {"ts", "hier"}, {"auth", "0"}, {"zeta", 1}, {"Alpha", 2}, {"action", "list"}}, 42);
    const std::string auth = hmac_hex(line.ha1, "201@pbx.example:42");
    EXPECT_EQ(body, R"({"Alpha":2,"action":"list","auth":")" + auth +
                        R"(","domain":"pbx.example","ts":42,"user":"201","zeta":1})");
}

TEST_F(SmsApi, EachFailingStepGivesItsMessage)
{
    // Rows follow the order of the checks: HTTP status, then text encoding, then JSON shape, then
    // "ok". The shape covers a doubled "ok", a missing or negative "unread" and a message without
    // "time". The shape is read in full before "ok" counts, so a refusal with malformed "threads"
    // reports the malformed reply and not the server's own message.
    const struct {
        int status;
        std::string body;
        std::string error;  // exact, or the prefix when prefix is true
        bool prefix;
    } cases[] = {
        {500, R"({"ok": true})", NETWORK, true},  // whatever the body says
        {404, "", NETWORK, true},
        {200, "{\"ok\": true, \"error\": \"\xff\"}", UNREADABLE, true},
        {200, "pas du JSON", INVALID, true},
        {200, "", INVALID, true},
        {200, "[]", INVALID, true},
        {200, R"({"ok": true, "ok": false})", INVALID, true},
        {200, R"({"from_number": "+1514"})", INVALID, true},
        {200, R"({"ok": "true"})", INVALID, true},
        {200, R"({"ok": true, "threads": [{"peer_name": "a", "peer_number": "1", "messages": []}]})", INVALID, true},
        {200, R"({"ok": true, "threads": [{"peer_name": "a", "peer_number": "1", "unread": -1, "messages": []}]})",
         INVALID, true},
        {200, R"({"ok": true, "threads": [{"peer_name": "a", "peer_number": "1", "unread": 0,
                   "messages": [{"outgoing": true, "text": "x"}]}]})",
         INVALID, true},
        {200, R"({"ok": false})", "Service SMS indisponible", false},
        {200, R"({"ok": false, "error": null})", "Service SMS indisponible", false},
        {200, R"({"ok": false, "error": "Numéro non autorisé", "threads": "x"})", INVALID, true},  // read first
        {200, R"({"ok": false, "error": "Numéro non autorisé"})", "Numéro non autorisé", false},
    };
    for (const auto &c : cases) {
        server_.set_route(PATH, reply(c.status, c.body));
        auto inbox = sms::list(line_);
        ASSERT_FALSE(inbox.ok()) << c.status << " " << c.body;
        if (c.prefix) {
            EXPECT_TRUE(inbox.error().starts_with(c.error)) << c.body << " gave: " << inbox.error();
            // The prefix alone would not tell the user what went wrong, so some cause has to
            // follow it.
            EXPECT_GT(inbox.error().size(), c.error.size()) << "no cause after the prefix: " << c.body;
        } else {
            EXPECT_EQ(inbox.error(), c.error) << c.body;
        }
    }

    // "ok" alone is a success with nothing in it.
    server_.set_route(PATH, reply(200, R"({"ok": true})"));
    auto empty = sms::list(line_);
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(empty.value().from_number, "");
    EXPECT_TRUE(empty.value().threads.empty());
}

TEST_F(SmsApi, SilentServerEndsAtTheTimeLimit)
{
    Route silent;
    silent.hang = true;
    server_.set_route(PATH, silent);

    const auto start = std::chrono::steady_clock::now();
    // The server does not answer, so only the limits passed here can end the call. Running out of
    // time is reported like other network errors.
    auto sent = send_sms_to_server(&line_, "611", "allo", {2'000, 300});
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().starts_with(NETWORK)) << sent.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(SmsApi, SendingWithoutALineSendsNothing)
{
    // The route would accept the message, so an empty request list shows that the missing line was
    // noticed before anything was sent.
    server_.set_route(PATH, reply(200, R"({"ok": true})"));
    auto sent = send_sms_to_server(nullptr, "611", "allo");
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "Aucun compte SIP actif");
    EXPECT_TRUE(server_.requests().empty());
}

TEST(SmsLine, ActiveLineIsClampedToTheLastLine)
{
    std::vector<SipAccount> lines = {test_line(), test_line()};
    lines[1].user = "202";
    // The result points into the caller's list, so it is valid only while that list stays
    // unchanged. With no lines there is nothing to clamp to and the result is null.
    EXPECT_EQ(sms_line({}, 0), nullptr);
    EXPECT_EQ(sms_line(lines, 0), &lines[0]);
    EXPECT_EQ(sms_line(lines, 1), &lines[1]);
    EXPECT_EQ(sms_line(lines, 7), &lines[1]);
}

TEST_F(SmsApi, OneListingAtATimeAndItsResultReplacesOrKeepsConversations)
{
    SmsPoll poll;
    std::vector<SmsThread> threads = {{"Local", "555", 1, {{true, "brouillon", "10 h 00"}}}};
    const auto local = threads;

    // No line: nothing starts.
    start_sms_poll(poll, nullptr);
    EXPECT_FALSE(poll.sms_loading);
    EXPECT_FALSE(poll.sms_rx);

    // A slow listing; a second trigger while it is in flight starts nothing, and
    // editing the line afterwards does not reach the worker's copy.
    server_.set_route(PATH, reply(200, INBOX_REPLY, 300));
    // A copy of the fixture's line, so that changing the user below does not touch line_, which
    // later listings still use.
    SipAccount line = line_;
    start_sms_poll(poll, &line);
    EXPECT_TRUE(poll.sms_loading);
    line.user = "999";
    start_sms_poll(poll, &line);
    EXPECT_TRUE(wait_for_receipt(poll, threads));
    EXPECT_EQ(threads, INBOX_THREADS);
    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The request still names user 201, although the line was changed to 999 while the listing was
    // running.
    EXPECT_EQ(nlohmann::json::parse(requests[0].body).at("user"), "201");

    // An empty inbox and a failure both leave the conversations as they are.
    threads = local;
    // Both replies end the listing, so the next one can start, but report that nothing was
    // replaced. Otherwise a passing failure would wipe the conversations on screen.
    for (const char *body : {R"({"ok": true, "threads": []})", R"({"ok": false})"}) {
        server_.set_route(PATH, reply(200, body));
        start_sms_poll(poll, &line_);
        EXPECT_FALSE(wait_for_receipt(poll, threads)) << body;
        EXPECT_EQ(threads, local) << body;
    }
    // One slow listing and two short ones; the refused start and the one without a line sent
    // nothing.
    EXPECT_EQ(server_.requests().size(), 3u);
}

TEST_F(SmsApi, PeriodicTriggerWaitsMoreThanFourSecondsAndNeverOverlaps)
{
    server_.set_route(PATH, reply(200, INBOX_REPLY, 300));
    SmsPoll poll;
    std::vector<SmsThread> threads;
    // Later frames get made-up times based on t0, so the 4 s rule is tested without waiting for
    // it.
    const auto t0 = std::chrono::steady_clock::now();

    tick_sms_poll(poll, t0, &line_);  // the first frame on the screen lists at once
    EXPECT_TRUE(poll.sms_loading);
    EXPECT_EQ(poll.last_sms_poll, t0);

    tick_sms_poll(poll, t0 + 4s, &line_);  // not more than 4 s: nothing
    EXPECT_EQ(poll.last_sms_poll, t0);

    // The time of the last poll moves on even though no listing could start, so the next attempt
    // waits a further 4 s rather than coming at the next frame.
    tick_sms_poll(poll, t0 + 4001ms, &line_);  // due, but one listing is still in flight
    EXPECT_EQ(poll.last_sms_poll, t0 + 4001ms);

    EXPECT_TRUE(wait_for_receipt(poll, threads));
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST(SmsRecords, StoredFormKeepsDeclaredOrderAndReadsBack)
{
    const auto stored = to_json(INBOX_THREADS[0]).dump();
    // Stored records keep the order in which their fields are declared, unlike the request bodies,
    // whose keys are sorted.
    EXPECT_EQ(stored, R"({"peer_name":"Élise","peer_number":"+15145550199","unread":2,"messages":[)"
                      R"({"outgoing":false,"text":"Bonjour 👋","time":"09 h 14"},)"
                      R"({"outgoing":true,"text":"Salut","time":"09 h 15"}]})");
    auto back = parse_json_as<SmsThread>(stored);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), INBOX_THREADS[0]);
}

TEST(SmsMerge, LocalConversationsAndSendsStayUntilTheServerListsThem)
{
    const SmsMessage sent{true, "Je rappelle", "10 h 00"};
    // Two identical sends to 611 are kept on purpose, to show that one listed message removes one
    // of them and not both.
    SmsLocal local{.created = {"4185550111"}, .sent = {{"4185550111", sent}, {"611", sent}, {"611", sent}}};
    const SmsThread marc{"Marc", "611", 1, {{false, "Allo", "09 h 00"}}};
    const SmsThread elise{"Élise", "5145550199", 0, {}};

    // Not listed yet: the started conversation on top with its message, the two
    // sends at the end of Marc's conversation.
    std::vector<SmsThread> merged = merge_sms_listing({elise, marc}, local);
    ASSERT_EQ(merged.size(), 3u);
    // The server has no name for a conversation started here, so its number serves as the name.
    EXPECT_EQ(merged[0], (SmsThread{"4185550111", "4185550111", 0, {sent}}));
    EXPECT_EQ(merged[1], elise);
    EXPECT_EQ(merged[2].messages, (std::vector<SmsMessage>{marc.messages[0], sent, sent}));
    // Merging forgets nothing that the server has not listed yet, so the same sends appear again
    // at the next listing.
    EXPECT_EQ(local.sent.size(), 3u);

    // The server lists the conversation and one of the two sends (its own time):
    // each is taken from the server and dropped here, one for one.
    SmsThread listed_new{"Garage", "4185550111", 0, {{true, "Je rappelle", "10 h 01"}}};
    SmsThread marc_now = marc;
    marc_now.messages.push_back({true, "Je rappelle", "10 h 01"});
    // The listed copies say 10 h 01 where the local ones say 10 h 00, so a send is recognized by
    // its number and text and not by its time. For 611 that gives two listed messages plus the one
    // still waiting, three in all.
    merged = merge_sms_listing({marc_now, listed_new}, local);
    EXPECT_TRUE(local.created.empty());
    EXPECT_EQ(local.sent, (std::vector<std::pair<std::string, SmsMessage>>{{"611", sent}}));
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].messages.size(), 3u);  // Marc: the listed send and the one still on its way
    EXPECT_EQ(merged[1], listed_new);

    // A conversation the server drops while a send to it is not listed comes back with it.
    merged = merge_sms_listing({listed_new}, local);
    ASSERT_EQ(merged.size(), 2u);
    // The conversation is rebuilt from the waiting send alone: it is named after its number, and
    // the name and older messages from the former listing are gone.
    EXPECT_EQ(merged[0], (SmsThread{"611", "611", 0, {sent}}));
}
