/*
 * Checks how service addresses are built from built-in hosts, or from base URLs set in the
 * environment, and how a provisioning code is escaped.
 */
#include <gtest/gtest.h>

#include "common/endpoints.h"
#include "local_server.h"

using namespace norvo;
using norvo::test::ScopedEnv;

TEST(Endpoints, BuiltInHostsUseHttps)
{
    // Both overrides are absent here, so a developer's own environment cannot change the result.
    ScopedEnv pbx("NORVO_PBX_BASE_URL", nullptr);
    ScopedEnv portal("NORVO_PORTAL_BASE_URL", nullptr);
    EXPECT_EQ(push_api_url(), "https://" NORVO_TEST_PBX_HOST "/app/norvo_push/");
    EXPECT_EQ(sms_api_url(), "https://" NORVO_TEST_PORTAL_HOST "/norvo-api/sms.php");
    EXPECT_EQ(update_manifest_url(), "https://" NORVO_TEST_PORTAL_HOST NORVO_TEST_MANIFEST_PATH);
}

TEST(Endpoints, OverridesReplaceSchemeHostAndPort)
{
    // The final slash is there on purpose: joining must not give "//app".
    ScopedEnv pbx("NORVO_PBX_BASE_URL", "http://127.0.0.1:8080/");
    ScopedEnv portal("NORVO_PORTAL_BASE_URL", "https://localhost:9443");
    EXPECT_EQ(provisioning_address("AB12cd"), "http://127.0.0.1:8080/app/provision/index.php?address=AB12cd");
    EXPECT_EQ(push_api_url(), "http://127.0.0.1:8080/app/norvo_push/");
    EXPECT_EQ(sms_api_url(), "https://localhost:9443/norvo-api/sms.php");
}

TEST(Endpoints, ProvisioningCodeCannotChangeTheRequest)
{
    ScopedEnv pbx("NORVO_PBX_BASE_URL", "https://pbx.test");
    // Escaping "&", "=" and "#" keeps the whole code inside the one address parameter.
    EXPECT_EQ(provisioning_address("ab&admin=1#x y"),
              "https://pbx.test/app/provision/index.php?address=ab%26admin%3D1%23x%20y");
}
