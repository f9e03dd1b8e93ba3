// The release signature of a downloaded package: Ed25519 over the whole file,
// checked against the public key the build carries, so that a package the
// provider did not sign is never installed even if its host was taken over.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace norvo {

// The build's release public key: base64 of the 32-byte Ed25519 key, empty
// when the build carries none.
std::string_view release_public_key();

// Checks the manifest's signature (base64 of the 64-byte Ed25519 signature)
// of `file` against `public_key` (as release_public_key gives it). With no key
// there is nothing to check and any signature is accepted; with a key, a
// missing, malformed or wrong signature is refused with its French cause.
Result<bool> check_release_signature(std::string_view file, const std::optional<std::string> &signature,
                                     std::string_view public_key);

// Base64 (standard alphabet, padded) decoding; nullopt for anything else.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace norvo
