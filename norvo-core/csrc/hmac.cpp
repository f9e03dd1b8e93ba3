// HMAC-SHA256 for the provider's signed web requests; nothing to do with SIP
// but part of the engine's C interface.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

#include "vorovedu.h"

extern "C" int norvo_hmac_sha256_hex(const char *key, const char *message,
				     char *out)
{
	if (!key || !message || !out)
		return -1;
	unsigned char md[EVP_MAX_MD_SIZE];
	unsigned int md_len = 0;
	const unsigned char *ok = HMAC(
		EVP_sha256(), key, static_cast<int>(std::strlen(key)),
		reinterpret_cast<const unsigned char *>(message),
		std::strlen(message), md, &md_len);
	if (!ok || md_len != 32)
		return -1;
	static const char HEX[] = "0123456789abcdef";
	for (unsigned int i = 0; i < md_len; ++i) {
		out[2 * i] = HEX[md[i] >> 4];
		out[2 * i + 1] = HEX[md[i] & 15];
	}
	out[64] = '\0';
	return 0;
}
