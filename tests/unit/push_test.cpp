// The push registration client against a real local HTTPS server.
#include <gtest/gtest.h>

#include <chrono>


#include "hmac_check.h"
#include "local_server.h"
#include "push/push.h"

using namespace norvo;
using norvo::test::hmac_hex;
using norvo::test::LocalServer;
using norvo::test::Route;
using norvo::test::ScopedEnv;
using norvo::test::test_pki;
using namespace std::chrono_literals;

namespace {

const char *const PATH = "/app/norvo_push/";
// Comes from the build, so the expected signed text follows the configured service name.
const std::string TAG = NORVO_TEST_PUSH_SERVICE;

// The ha1 value is the key of the expected signature below. The provisioning address and display
// name are empty because the push request does not carry them.
SipAccount test_line()
{
    return {"", "201", "pbx.example", "0123456789abcdef0123456789abcdef", "sip:127.0.0.1:5061;transport=tls", ""};
}

Route reply(int status, const std::string &body)
{
    Route r;
    r.status = status;
    r.body = body;
    return r;
}


// Whole seconds, the same unit as the "ts" field, so the bounds around a call can be compared with
// it inclusively.
std::int64_t now_secs()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// server_ must be declared before pbx_, whose value is the server's address, and the CA setting
// must be in place for the client to accept that server.
class PushApi : public ::testing::Test {
protected:
    ScopedEnv extra_ca_{"NORVO_EXTRA_CA_FILE", test_pki().ca_file};
    LocalServer server_{LocalServer::Mode::Https};
    ScopedEnv pbx_{"NORVO_PBX_BASE_URL", server_.base_url()};
    SipAccount line_ = test_line();
};

}  // namespace

TEST(PushSignedMessage, TagThenFieldsJoinedByColons)
{
    // Fields are joined without escaping, so the colon in "tok:1" appears as is. The token comes
    // last, and an empty one still leaves its colon at the end.
    EXPECT_EQ(push::service_tag(), TAG);
    EXPECT_EQ(push::signed_message("register", "201", "pbx.example", 1700000000, "dev-1", "tok:1"),
              TAG + ":register:201@pbx.example:1700000000:dev-1:tok:1");
    EXPECT_EQ(push::signed_message("unregister", "201", "pbx.example", 0, "dev-1", ""),
              TAG + ":unregister:201@pbx.example:0:dev-1:");
}

TEST_F(PushApi, RegisterAndUnregisterSendSevenSignedKeysInOrder)
{
    server_.set_route(PATH, reply(200, R"({"ok": true})"));
    // The quotes in the device name and the accented token show that signing uses the raw text
    // while the body uses its JSON form.
    const struct {
        const char *action;
        std::string token;
    } cases[] = {{"register", "fcm:AbC_12-é"}, {"unregister", ""}};

    for (const auto &c : cases) {
        // The timestamp is taken inside the call, so the test cannot know it in advance and
        // brackets it between two clock readings.
        const auto before = now_secs();
        auto done = std::string(c.action) == "register" ? push::register_device(line_, "appareil \"1\"", c.token)
                                                        : push::unregister(line_, "appareil \"1\"");
        const auto after = now_secs();
        ASSERT_TRUE(done.ok()) << c.action << ": " << done.error();

        const auto requests = server_.requests();
        ASSERT_FALSE(requests.empty());
        // The log grows across iterations, so the last entry belongs to the call just made. The
        // count after the loop confirms one request per call, with no retry.
        const auto &r = requests.back();
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, PATH);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "Norvo-Telecom-Windows/0.1");

        const auto ts_value = nlohmann::json::parse(r.body).at("ts");
        ASSERT_TRUE(ts_value.is_number_integer()) << r.body;
        const auto ts = ts_value.get<std::int64_t>();
        EXPECT_GE(ts, before);
        EXPECT_LE(ts, after);
        // Recomputes the signature with a separate HMAC helper from the timestamp found in the
        // body. An unregister signs an empty token, so its text ends in a colon.
        const std::string auth = hmac_hex(line_.ha1, TAG + ":" + c.action + ":201@pbx.example:" +
                                                         std::to_string(ts) + ":appareil \"1\":" + c.token);
        // Compares the whole body byte for byte: keys sorted, no spaces, and the empty token still
        // present for unregister.
        EXPECT_EQ(r.body, std::string(R"({"action":")") + c.action + R"(","auth":")" + auth +
                              R"(","device":"appareil \"1\"","domain":"pbx.example","token":)" +
                              nlohmann::json(c.token).dump() + R"(,"ts":)" + std::to_string(ts) +
                              R"(,"user":"201"})");
    }
    EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(PushApi, EachFailingStepGivesItsMessage)
{
    // Rows follow the order of the checks. The HTTP status comes first, so a 500 fails even with
    // "ok" true and a 403 does not show the body's own error. Then come invalid UTF-8, invalid or
    // duplicate-key JSON, and an "ok" that is missing or not a boolean, as with 1. A false "ok"
    // gives the server's error text, or a default message when there is none.
    const struct {
        int status;
        std::string body;
        std::string error;  // exact, or the prefix when prefix is true
        bool prefix;
    } cases[] = {
        {500, R"({"ok": true})", "Erreur réseau : ", true},
        {403, R"({"ok": false, "error": "Signature refusée"})", "Erreur réseau : ", true},
        {200, "{\"ok\": \xc3(}", "Réponse illisible : ", true},
        {200, "<html>", "Réponse invalide : ", true},
        {200, R"({"ok": true, "ok": true})", "Réponse invalide : ", true},
        {200, R"({"error": "x"})", "Réponse invalide : ", true},
        {200, R"({"ok": 1})", "Réponse invalide : ", true},
        {200, R"({"ok": false})", "Service push indisponible", false},
        {200, R"({"ok": false, "error": "Appareil inconnu"})", "Appareil inconnu", false},
    };
    for (const auto &c : cases) {
        // Setting the same path again replaces the previous reply, so one server covers all rows.
        server_.set_route(PATH, reply(c.status, c.body));
        auto done = push::register_device(line_, "dev-1", "tok");
        ASSERT_FALSE(done.ok()) << c.status << " " << c.body;
        if (c.prefix) {
            EXPECT_TRUE(done.error().starts_with(c.error)) << c.body << " gave: " << done.error();
            // The prefix alone would tell the user nothing, so some cause must follow it.
            EXPECT_GT(done.error().size(), c.error.size()) << "no cause after the prefix: " << c.body;
        } else {
            EXPECT_EQ(done.error(), c.error) << c.body;
        }
    }

    // Success needs nothing but "ok"; other keys are ignored.
    for (const char *body : {R"({"ok": true})", R"({"ok": true, "error": null, "id": 9})"}) {
        server_.set_route(PATH, reply(200, body));
        auto done = push::unregister(line_, "dev-1");
        EXPECT_TRUE(done.ok()) << body << ": " << done.error();
    }
}

TEST_F(PushApi, SilentServerEndsAtTheTimeLimit)
{
    Route silent;
    silent.hang = true;
    server_.set_route(PATH, silent);

    const auto start = std::chrono::steady_clock::now();
    // The last argument is the time limit in milliseconds, kept short so that the test does not
    // wait for the default.
    auto done = push::register_device(line_, "dev-1", "tok", 300);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().starts_with("Erreur réseau : ")) << done.error();
    // 5 s is far above the 300 ms limit, which leaves room for a slow machine yet still shows that
    // the limit was applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}
