#pragma once

#include <string>

namespace norvo::test {

// HMAC-SHA256 as lower-case hex, computed with OpenSSL directly so that tests
// check the program's signatures against an independent computation.
std::string hmac_hex(const std::string &key, const std::string &message);

}  // namespace norvo::test
