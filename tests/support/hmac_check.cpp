/*
 * Computes an HMAC-SHA256 with one OpenSSL call and spells the digest as two lower-case hex digits
 * per byte, high half first, so the byte 0x3F adds "3f" to the result.
 */
#include "hmac_check.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace norvo::test {

std::string hmac_hex(const std::string &key, const std::string &message)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(message.data()),
         message.size(), md, &len);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 15];
    }
    return hex;
}

}  // namespace norvo::test
