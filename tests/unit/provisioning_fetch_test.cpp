// Provisioning against real local HTTP and HTTPS servers.
#include <gtest/gtest.h>

#include "local_server.h"
#include "provisioning/provisioning.h"

using namespace norvo;
using norvo::test::LocalServer;
using norvo::test::Route;
using norvo::test::ScopedEnv;
using norvo::test::test_pki;

namespace {

// One complete line, number 0, which is the least a document needs to be accepted. The identity is
// entity-encoded, so a correct display name also shows that decoding took place.
const char *const DOCUMENT =
    "<provision>\n"
    "<section name=\"auth_info_0\">\n"
    "<entry name=\"username\">201</entry>\n"
    "<entry name=\"domain\">pbx.example</entry>\n"
    "<entry name=\"ha1\">0123456789abcdef0123456789abcdef</entry>\n"
    "</section>\n"
    "<section name=\"proxy_0\">\n"
    "<entry name=\"reg_identity\">&quot;Accueil&quot; &lt;sip:201@pbx.example&gt;</entry>\n"
    "<entry name=\"reg_proxy\">sip:127.0.0.1:5061;transport=tls</entry>\n"
    "</section>\n"
    "</provision>\n";

// A fixed prefix followed by a cause that varies, so tests compare the start of the message and
// not the whole.
const std::string CONNECT_ERROR = "Impossible de joindre le serveur de configuration : ";

// Member order matters. C++ builds members in declaration order, so server_ must come before pbx_,
// which needs its base_url(). With pbx_ pointing at the local server, bare codes are fetched from
// there and not from the real provider.
class ProvisioningFetch : public ::testing::Test {
protected:
    ScopedEnv extra_ca_{"NORVO_EXTRA_CA_FILE", test_pki().ca_file};
    LocalServer server_{LocalServer::Mode::Https};
    ScopedEnv pbx_{"NORVO_PBX_BASE_URL", server_.base_url()};

    void SetUp() override
    {
        // Both routes serve the same document, so a successful parse does not tell which address
        // was used. Tests that care compare provisioning_url or the server's log.
        server_.set_route("/app/provision/index.php", Route{.body = DOCUMENT});
        server_.set_route("/prov", Route{.body = DOCUMENT});
    }
    std::string host_port() const { return server_.base_url().substr(std::string("https://").size()); }
};

}  // namespace

TEST_F(ProvisioningFetch, ThreeLinkFormsReachTheRightAddress)
{
    // The provider's scheme, pasted with spaces: only its prefix becomes https://.
    auto a = fetch_and_parse_all("  provlinkbs://" + host_port() + "/prov?c=1&d=2  \n");
    ASSERT_TRUE(a.ok()) << a.error();
    // The stored address is the rewritten https one with surrounding blanks gone, not the text
    // that was pasted.
    EXPECT_EQ(a.value()[0].provisioning_url, server_.base_url() + "/prov?c=1&d=2");
    EXPECT_EQ(a.value()[0].display_name, "Accueil");

    // An ordinary https address is used unchanged.
    auto b = fetch_and_parse_all(server_.base_url() + "/prov");
    ASSERT_TRUE(b.ok()) << b.error();

    // A bare code goes to the provider's address, percent-encoded.
    auto c = fetch_and_parse_all("Ab3 &x=1#");
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c.value()[0].provisioning_url, server_.base_url() + "/app/provision/index.php?address=Ab3%20%26x%3D1%23");

    // The provider's scheme elsewhere than at the start is a bare code too.
    auto d = fetch_and_parse_all("x provlinkbs://a");
    ASSERT_TRUE(d.ok()) << d.error();

    // The log holds the four fetches in call order. For the second and fourth links this is the
    // check that the right address was reached, since above they are merely tested for success.
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].path, "/prov?c=1&d=2");
    EXPECT_EQ(requests[1].path, "/prov");
    EXPECT_EQ(requests[2].path, "/app/provision/index.php?address=Ab3%20%26x%3D1%23");
    // The whole text becomes one parameter value: the space turns into %20, the colon into %3A and
    // each slash into %2F.
    EXPECT_EQ(requests[3].path, "/app/provision/index.php?address=x%20provlinkbs%3A%2F%2Fa");
    for (const auto &r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("User-Agent"), "Norvo-Telecom-Windows/0.1");
    }
}

TEST_F(ProvisioningFetch, PastedDocumentNeedsNoServer)
{
    // Leading blanks must not hide the markup, otherwise the text would be taken for a bare code
    // and sent to the server. With no address involved, provisioning_url stays empty.
    auto r = fetch_and_parse_all(std::string("\n  ") + DOCUMENT);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()[0].provisioning_url, "");
    EXPECT_TRUE(server_.requests().empty());
    // Blank input is refused with a request to paste a link; it is not treated as an empty code.
    EXPECT_EQ(fetch_and_parse_all(" \t\n").error(), "Veuillez coller votre lien de configuration.");
}

TEST_F(ProvisioningFetch, ServerFailuresGiveTheirMessages)
{
    server_.set_route("/gone", Route{.status = 404, .body = "absent"});
    // The byte 0xFF cannot occur in UTF-8, so this reply fails as unreadable text even though it
    // contains a provision tag. The next route is readable text that lacks the required sections,
    // which gives a different message.
    server_.set_route("/binary", Route{.body = "\xff\xfe<provision>"});
    server_.set_route("/html", Route{.body = "<html>Erreur</html>"});

    const auto gone = fetch_and_parse_all(server_.base_url() + "/gone");
    // rfind with position 0 can match at the start alone, so a result of 0 means the message
    // begins with the prefix.
    EXPECT_EQ(gone.error().rfind(CONNECT_ERROR, 0), 0u) << gone.error();
    EXPECT_NE(gone.error().find("404"), std::string::npos) << gone.error();

    EXPECT_EQ(fetch_and_parse_all(server_.base_url() + "/binary").error().rfind("Réponse illisible : ", 0), 0u);
    EXPECT_EQ(fetch_and_parse_all(server_.base_url() + "/html").error(),
              "Lien invalide (élément manquant : auth_info_0 / proxy_0)");
}

TEST(ProvisioningFetchTrust, CertificatesAreAlwaysVerified)
{
    LocalServer untrusted(LocalServer::Mode::HttpsUntrusted);
    untrusted.set_route("/prov", Route{.body = DOCUMENT});
    // Trusting the test CA must not extend to a server whose certificate was issued by a different
    // one.
    ScopedEnv extra_ca("NORVO_EXTRA_CA_FILE", test_pki().ca_file);
    const auto r = fetch_and_parse_all(untrusted.base_url() + "/prov");
    EXPECT_EQ(r.error().rfind(CONNECT_ERROR, 0), 0u) << r.error();

    // Without the extra trust, the test CA is unknown too.
    LocalServer server(LocalServer::Mode::Https);
    server.set_route("/prov", Route{.body = DOCUMENT});
    // Declared after extra_ca and therefore in force for the fetch below, which now meets a server
    // that the earlier setting would have accepted.
    ScopedEnv no_extra("NORVO_EXTRA_CA_FILE", nullptr);
    EXPECT_EQ(fetch_and_parse_all(server.base_url() + "/prov").error().rfind(CONNECT_ERROR, 0), 0u);
}

TEST(ProvisioningFetchPlain, HttpLinkAndClosedPort)
{
    // No CA variable is set here because plain HTTP involves no certificate.
    LocalServer plain(LocalServer::Mode::Http);
    plain.set_route("/prov", Route{.body = DOCUMENT});
    auto r = fetch_and_parse_all(plain.base_url() + "/prov");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()[0].user, "201");

    // Port 1 on loopback: nothing listens.
    EXPECT_EQ(fetch_and_parse_all("http://127.0.0.1:1/prov").error().rfind(CONNECT_ERROR, 0), 0u);
}
