/*
 * Runs the HTTP client against a local server and against a bare socket, checking both what the
 * caller gets back and what reached the server. A test first sets the CA variable if TLS is
 * involved, then starts a LocalServer, adds routes, sends a request and reads the server's log.
 * Failures are compared by their exact French text, so rewording a message in the client breaks
 * these tests. The log matters most in the refusal tests, where an empty one shows that nothing
 * was sent.
 */
#include "common/http.h"

#include <algorithm>
#include <optional>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "local_server.h"

namespace norvo {
namespace {

using test::LocalServer;
using test::Route;
using test::ScopedEnv;
using test::test_pki;

constexpr const char *CERT_REFUSED = "certificat du serveur non reconnu";
// A marker, not a path. It is recognised by comparing pointers, so table rows must use this
// constant and not a copy of its text; the real CA path comes from test_pki() at run time.
constexpr const char *TRUSTED = "(private CA)";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers are a vector of pairs and not a map, so their order survives up to the client and can be
// checked on arrival.
HttpRequest request_to(const std::string &url, Headers headers = {})
{
    HttpRequest r;
    r.url = url;
    r.headers = std::move(headers);
    return r;
}

Route reply(int status, const std::string &body = "", Headers headers = {})
{
    Route r;
    r.status = status;
    r.body = body;
    r.headers = std::move(headers);
    return r;
}

// Position of a header in the order the server received them, or -1.
long header_position(const test::LoggedRequest &r, const std::string &name)
{
    // The comparison is case-sensitive and the first match wins if a name is repeated.
    const auto it = std::find_if(r.headers.begin(), r.headers.end(), [&](const auto &h) { return h.first == name; });
    return it == r.headers.end() ? -1 : static_cast<long>(it - r.headers.begin());
}

TEST(Http, GetOverTrustedTlsSendsHeadersInOrderAndReturnsBody)
{
    // Has to stay alive during the request: the server's certificate comes from a private CA that
    // the client accepts through this variable.
    ScopedEnv ca("NORVO_EXTRA_CA_FILE", test_pki().ca_file);
    LocalServer server;
    server.set_route("/app/provision/index.php", reply(200, "<xml>réponse</xml>", {{"Content-Type", "text/xml"}}));

    auto res = http_get(request_to(server.base_url() + "/app/provision/index.php?address=a%20b&x=1",
                                   {{"User-Agent", "Norvo-Telecom-Windows/0.1"}, {"X-Zeta", "1"}, {"X-Alpha", "2"}}));

    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res.value().status, 200);
    EXPECT_EQ(res.value().body, "<xml>réponse</xml>");
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    // The query arrives exactly as written: "%20" is neither decoded nor encoded a second time.
    EXPECT_EQ(logged[0].path, "/app/provision/index.php?address=a%20b&x=1");
    EXPECT_EQ(logged[0].header("User-Agent"), "Norvo-Telecom-Windows/0.1");
    const long ua = header_position(logged[0], "User-Agent");
    const long zeta = header_position(logged[0], "X-Zeta");
    const long alpha = header_position(logged[0], "X-Alpha");
    // This chain also catches a missing header. If X-Zeta were absent its position would be -1,
    // and ua < -1 fails for any ua that passed the first test.
    EXPECT_TRUE(ua >= 0 && ua < zeta && zeta < alpha) << ua << " " << zeta << " " << alpha;
}

TEST(Http, PostSendsBodyWithCallersContentType)
{
    ScopedEnv ca("NORVO_EXTRA_CA_FILE", test_pki().ca_file);
    LocalServer server;
    server.set_route("/norvo-api/sms.php", reply(201, R"({"ok":true})"));
    const std::string body = R"({"action":"send","text":"Bonjour, ça va ?"})";

    auto res = http_post(request_to(server.base_url() + "/norvo-api/sms.php",
                                    {{"Content-Type", "application/json"}, {"User-Agent", "Norvo-Telecom-Windows/0.1"}}),
                         body);

    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res.value().status, 201);
    EXPECT_EQ(res.value().body, R"({"ok":true})");
    const auto logged = server.requests();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "POST");
    EXPECT_EQ(logged[0].body, body);
    EXPECT_EQ(logged[0].header("Content-Type"), "application/json");
    // The caller's Content-Type keeps its place ahead of User-Agent, so a POST preserves header
    // order as a GET does.
    EXPECT_LT(header_position(logged[0], "Content-Type"), header_position(logged[0], "User-Agent"));
}

TEST(Http, RefusesServersItCannotVerify)
{
    // Two rows lack a usable extra CA, the next has the right CA but a server signed by another,
    // and the last has a good signature for the wrong host name. That last row has its own
    // message, which separates a name mismatch from an unknown issuer.
    const struct {
        const char *name;
        LocalServer::Mode mode;
        const char *extra_ca;  // nullptr: variable unset; TRUSTED: the private CA
        const char *error;
    } cases[] = {
        {"private CA not trusted", LocalServer::Mode::Https, nullptr, CERT_REFUSED},
        {"unreadable extra CA file", LocalServer::Mode::Https, "/nonexistent/ca.pem", CERT_REFUSED},
        {"issued by another CA", LocalServer::Mode::HttpsUntrusted, TRUSTED, CERT_REFUSED},
        {"issued for another host", LocalServer::Mode::HttpsWrongHost, TRUSTED,
         "le nom du serveur ne correspond pas à son certificat"},
    };
    for (const auto &c : cases) {
        // The optional lets either branch build the ScopedEnv in place while keeping it alive to
        // the end of the iteration, past the request below.
        std::optional<ScopedEnv> ca;
        if (c.extra_ca == nullptr)
            ca.emplace("NORVO_EXTRA_CA_FILE", nullptr);
        else
            ca.emplace("NORVO_EXTRA_CA_FILE", c.extra_ca == TRUSTED ? test_pki().ca_file : c.extra_ca);
        LocalServer server(c.mode);
        server.set_route("/", reply(200, "secret"));
        // A POST with a body is used so that the empty log below also shows the body was withheld
        // when the handshake failed.
        auto res = http_post(request_to(server.base_url() + "/"), "identifiants");
        ASSERT_FALSE(res.ok()) << c.name;
        EXPECT_EQ(res.error(), c.error) << c.name;
        EXPECT_TRUE(server.requests().empty()) << c.name << ": the request reached the server";
    }
}

TEST(Http, ErrorStatusesFailWithTheirCode)
{
    LocalServer server(LocalServer::Mode::Http);
    // "/absent" gets no route on purpose: the server answers 404 for a path it does not know.
    server.set_route("/panne", reply(500, "erreur interne"));
    server.set_route("/interdit", reply(403));

    const struct {
        const char *path;
        const char *error;
    } cases[] = {
        {"/absent", "le serveur a répondu avec le statut HTTP 404"},
        {"/panne", "le serveur a répondu avec le statut HTTP 500"},
        {"/interdit", "le serveur a répondu avec le statut HTTP 403"},
    };
    for (const auto &c : cases) {
        auto res = http_get(request_to(server.base_url() + c.path));
        ASSERT_FALSE(res.ok()) << c.path;
        EXPECT_EQ(res.error(), c.error) << c.path;
    }
}

TEST(Http, SilentServerHitsTheTotalTimeLimit)
{
    LocalServer server(LocalServer::Mode::Http);
    // The two routes stall differently: one never answers, the other answers after 5,000 ms, far
    // beyond the 300 ms limit set below. Both must end with the same timeout message.
    Route silent;
    silent.hang = true;
    Route slow = reply(200, "trop tard");
    slow.delay_ms = 5'000;
    server.set_route("/muet", silent);
    server.set_route("/lent", slow);

    for (const char *path : {"/muet", "/lent"}) {
        HttpRequest req = request_to(server.base_url() + path);
        req.total_timeout_ms = 300;
        auto res = http_get(req);
        ASSERT_FALSE(res.ok()) << path;
        EXPECT_EQ(res.error(), "délai d'attente dépassé") << path;
    }
}

TEST(Http, ClosedPortIsRefused)
{
    // A socket bound but not listening holds the port, so nobody else can take it.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), len), 0);
    // The port was left at zero, so bind let the system choose a free one. This call reads the
    // chosen port back into addr for the URL.
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);

    auto res = http_get(request_to("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/"));
    // Closed after the request, since closing earlier would free the port for another process
    // while the client connects.
    close(fd);

    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), "connexion refusée");
}

TEST(Http, PlainHttpFollowsRedirectsOnlyToWebAddressesAndOnlyFiveTimes)
{
    LocalServer server(LocalServer::Mode::Http);
    server.set_route("/nouveau", reply(200, "arrivé"));
    server.set_route("/ancien", reply(302, "", {{"Location", "/nouveau"}}));
    server.set_route("/boucle", reply(302, "", {{"Location", "/boucle"}}));
    // A redirect to a local file would let a server choose what the client reads from disk, so the
    // scheme is checked on redirects too.
    server.set_route("/fichier", reply(302, "", {{"Location", "file:///etc/hostname"}}));

    auto direct = http_get(request_to(server.base_url() + "/nouveau"));
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(direct.value().body, "arrivé");

    auto moved = http_get(request_to(server.base_url() + "/ancien"));
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(moved.value().status, 200);
    EXPECT_EQ(moved.value().body, "arrivé");

    auto loop = http_get(request_to(server.base_url() + "/boucle"));
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error(), "trop de redirections");
    // The 3 are the requests made above: one for "/nouveau", then "/ancien" and its redirect
    // target.
    EXPECT_EQ(server.requests().size(), 3u + 6u);  // the first try plus five redirects

    // The same refusal is expected whether the file address comes from a redirect or straight from
    // the caller.
    for (const std::string &url : {server.base_url() + "/fichier", std::string("file:///etc/hostname")}) {
        auto res = http_get(request_to(url));
        ASSERT_FALSE(res.ok()) << url;
        EXPECT_EQ(res.error(), "protocole non pris en charge") << url;
    }
}

TEST(Http, RefusesHeadersThatWouldSplitTheRequest)
{
    LocalServer server(LocalServer::Mode::Http);
    // The CR LF inside the value would end the User-Agent line and make "X-Injecte: 1" a header of
    // its own. The error names the header without repeating its value.
    auto res = http_get(request_to(server.base_url() + "/", {{"User-Agent", "x\r\nX-Injecte: 1"}}));
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(), "en-tête HTTP invalide : User-Agent");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace norvo
