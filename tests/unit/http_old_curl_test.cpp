// Requests through a libcurl that refuses one of the options keeping them to
// HTTP(S) and the server verified: each is refused before anything is fetched.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/http.h"
#include "local_server.h"
#include "temp_dir.h"

namespace norvo {
namespace {

constexpr const char *TOO_OLD = "bibliothèque libcurl trop ancienne (7.85.0 ou plus récente requise)";

HttpRequest request_to(const std::string &url)
{
    HttpRequest r;
    r.url = url;
    return r;
}

TEST(OldCurl, RequestFailsWhenASafetyOptionIsRefused)
{
    test::LocalServer server{test::LocalServer::Mode::Http};
    server.set_route("/doc", test::Route{.body = "document"});
    test::TempDir dir;
    test::write_file(dir.path() + "/secret", "secret");
    struct Case {
        CURLoption refused;
        std::string url;
    };
    const Case cases[] = {
        // Without the list, curl would read a local file for a "file:" link.
        {CURLOPT_PROTOCOLS_STR, "file://" + dir.path() + "/secret"},
        {CURLOPT_PROTOCOLS_STR, server.base_url() + "/doc"},
        {CURLOPT_REDIR_PROTOCOLS_STR, server.base_url() + "/doc"},
        {CURLOPT_SSL_VERIFYPEER, server.base_url() + "/doc"},
        {CURLOPT_SSL_VERIFYHOST, server.base_url() + "/doc"},
    };
    for (const Case &c : cases) {
        test::ScopedEnv refused{"NORVO_TEST_REFUSED_CURLOPT", std::to_string(c.refused)};
        const auto got = http_get(request_to(c.url));
        ASSERT_FALSE(got.ok()) << c.refused << " " << c.url << ": " << got.value().body;
        EXPECT_NE(got.error().find(TOO_OLD), std::string::npos) << got.error();
    }
    EXPECT_TRUE(server.requests().empty());
    // The same library with nothing refused fetches as usual.
    const auto fetched = http_get(request_to(server.base_url() + "/doc"));
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(fetched.value().body, "document");
}

}  // namespace
}  // namespace norvo
