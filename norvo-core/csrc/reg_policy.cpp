/*
 * Computes when to try a registration again, how long a granted one lasts and which identifier the
 * line presents. granted_expiry walks the response's Contacts through on_contact, which gathers
 * candidates in a ContactMatch, and then picks the closest match. instance_urn hashes its two
 * arguments, so equal inputs give an equal identifier. Nothing is kept between calls.
 */
#include "reg_policy.h"

#include <unistd.h>

#include <algorithm>

#include "re_include.h"
#include "small_file.h"

namespace vorovedu {

uint64_t retry_delay_ms(unsigned failures, double unit)
{
	static constexpr uint64_t steps_s[] = {5, 10, 20, 40, 60};
	// Failures 0 and 1 both use the first step, 5 and up the last. Three failures with unit 0.5
	// give 20000 * 1.0 = 20000 ms.
	const size_t i = std::min<size_t>(failures ? failures - 1 : 0, 4);
	const double base = double(steps_s[i]) * 1000.0;
	const double jitter = 0.8 + 0.4 * std::clamp(unit, 0.0, 1.0);
	return static_cast<uint64_t>(base * jitter);
}

uint32_t retry_after_s(const struct sip_msg *msg)
{
	const struct sip_hdr *h = msg ? sip_msg_hdr(msg, SIP_HDR_RETRY_AFTER) : nullptr;
	if (!h)
		return 0;
	// "Retry-After: 120 (comment);duration=60": the leading number counts.
	struct pl num;
	if (re_regex(h->val.p, h->val.l, "[0-9]+", &num))
		return 0;
	return std::min<uint32_t>(pl_u32(&num), 3600);
}

namespace {

struct ContactMatch {
	std::string_view cuser, instance;
	// The flags tell a granted expiry of 0 from no match at all.
	bool found_own = false, found_user = false;
	uint32_t own = 0, user = 0;
};

bool pl_is(const struct pl &pl, std::string_view s)
{
	return pl.l == s.size() && std::equal(s.begin(), s.end(), pl.p);
}

bool on_contact(const struct sip_hdr *hdr, const struct sip_msg *, void *arg)
{
	auto *m = static_cast<ContactMatch *>(arg);
	struct sip_addr addr;
	struct pl expires;
	// Returning false lets sip_msg_hdr_apply go on, so a Contact without an expires parameter is
	// passed over.
	if (sip_addr_decode(&addr, &hdr->val) ||
	    msg_param_decode(&addr.params, "expires", &expires))
		return false;
	if (!pl_is(addr.uri.user, m->cuser))
		return false;
	const uint32_t value = pl_u32(&expires);
	struct pl inst;
	if (!m->instance.empty() &&
	    !msg_param_decode(&addr.params, "+sip.instance", &inst)) {
		// quoted "<urn:uuid:…>"
		std::string_view v(inst.p, inst.l);
		// Drops the quote and angle bracket at each end; the length test keeps size() - 4 from
		// wrapping.
		if (v.size() >= 4 && v.front() == '"' && v.back() == '"')
			v = v.substr(2, v.size() - 4);
		if (v == m->instance) {
			// When several Contacts match, the shortest expiry counts: 600 and 300 give 300.
			m->own = m->found_own ? std::min(m->own, value) : value;
			m->found_own = true;
			return false;
		}
	}
	m->user = m->found_user ? std::min(m->user, value) : value;
	m->found_user = true;
	return false;
}

}  // namespace

uint32_t granted_expiry(const struct sip_msg *msg, std::string_view cuser,
			std::string_view instance, uint32_t asked)
{
	if (!msg)
		return asked;
	ContactMatch m{cuser, instance};
	sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, on_contact, &m);
	if (m.found_own)
		return m.own;
	if (m.found_user)
		return m.user;
	if (pl_isset(&msg->expires))
		return pl_u32(&msg->expires);
	return asked;
}

std::string instance_urn(std::string_view machine, std::string_view aor)
{
	std::string seed = "norvo-instance:";
	seed.append(machine).append(":").append(aor);
	uint8_t d[16];
	md5(reinterpret_cast<const uint8_t *>(seed.data()), seed.size(), d);
	// The masks replace only the version and variant bits of the hash: 0xa7 becomes 0x37 here, and
	// 0xff becomes 0xbf in d[8].
	d[6] = uint8_t((d[6] & 0x0f) | 0x30);  // name-based (MD5) UUID
	d[8] = uint8_t((d[8] & 0x3f) | 0x80);
	char out[64];
	re_snprintf(out, sizeof(out),
		    "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-"
		    "%02x%02x%02x%02x%02x%02x",
		    d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], d[9],
		    d[10], d[11], d[12], d[13], d[14], d[15]);
	return out;
}

std::string machine_id()
{
	for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
		const std::string text = read_small_file(path, 256);
		const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
		const std::string_view id = line_head(first_line).first;
		if (!id.empty())
			return std::string(id);
	}
	char host[256] = "";
	// The buffer starts zeroed and its last byte is held back, so the name ends in NUL even when
	// cut short.
	gethostname(host, sizeof(host) - 1);
	return host;
}

}  // namespace vorovedu
