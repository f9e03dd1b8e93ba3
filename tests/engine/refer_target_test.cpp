// The Refer-To values a transferor may send us: what we dial, and what we refuse.
#include <gtest/gtest.h>

#include "refer_target.h"

using vorovedu::parse_refer_target;

TEST(ReferTarget, TargetsOfTheLineDomainAreDialled)
{
	struct Case {
		const char *refer_to, *uri, *replaces;
	} cases[] = {
		{"<sip:102@pbx.example>", "sip:102@pbx.example", ""},
		{"\"Réception\" <sips:102@PBX.example:5061;transport=tls>", "sips:102@PBX.example:5061", ""},
		{"sip:102@pbx.example", "sip:102@pbx.example", ""},
		{"<tel:+1-514-555-0100>", "sip:+15145550100@pbx.example", ""},
		{"5145550100", "sip:5145550100@pbx.example", ""},
		{"<sip:105@pbx.example?Replaces=a1%40host%3Bto-tag%3Dx%3Bfrom-tag%3Dy&Require=replaces>",
		 "sip:105@pbx.example", "a1@host;to-tag=x;from-tag=y"},
	};
	for (const Case &c : cases) {
		auto t = parse_refer_target(c.refer_to, "pbx.example");
		ASSERT_TRUE(t) << c.refer_to;
		EXPECT_EQ(t->uri, c.uri) << c.refer_to;
		EXPECT_EQ(t->replaces, c.replaces) << c.refer_to;
	}
}

TEST(ReferTarget, OtherTargetsAreRefused)
{
	for (const char *refer_to : {
		     "<sip:102@elsewhere.example>",      // another domain
		     "<http://pbx.example/102>",          // not SIP
		     "<mailto:102@pbx.example>",
		     "<sip:pbx.example>",                 // nobody to call
		     "<tel:+1514555abc>",                 // not dialable
		     "<sip:102@pbx.example?Replaces=a%0D%0AX-Evil:1>",  // a line break in a header
		     "<sip:102@pbx.example?Replaces=a%4>",  // broken escape
		     "<sip:102@pbx.example",              // unclosed
		     "",
	     })
		EXPECT_FALSE(parse_refer_target(refer_to, "pbx.example")) << refer_to;
}
