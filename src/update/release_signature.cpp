/*
 * Decides whether a file's bytes carry a valid Ed25519 signature for a given public key. Key and
 * signature arrive as base64 text, pass through the same strict decoder and must have their exact
 * raw lengths before OpenSSL sees them. Each refusal returns its own message, and true comes back
 * only for an empty key or a verified signature.
 */
#include "update/release_signature.h"

#include <memory>

#include <openssl/evp.h>

#include "common/text.h"

namespace norvo {

namespace {

constexpr size_t KEY_BYTES = 32;
constexpr size_t SIGNATURE_BYTES = 64;

struct PkeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

}  // namespace

std::string_view release_public_key() { return NORVO_RELEASE_PUBLIC_KEY; }

std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    // Only the last two characters may be '=', so one further in is refused here, as are blanks,
    // which EVP_DecodeBlock would skip at the ends.
    if (text.substr(0, text.size() - padding).find_first_not_of(ALPHABET) != std::string_view::npos)
        return std::nullopt;
    // Sized for the padded length: a 32-byte key is 44 characters with one '=', giving 33 bytes
    // here and 32 after the final resize.
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) != out.size())
        return std::nullopt;
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(out.size() - padding);
    return out;
}

Result<bool> check_release_signature(std::string_view file, const std::optional<std::string> &signature,
                                     std::string_view public_key)
{
    if (public_key.empty())
        return true;
    const auto key = decode_base64(trim(public_key));
    if (!key || key->size() != KEY_BYTES)
        return Failure{"la clé publique de publication de ce programme est invalide"};
    if (!signature)
        return Failure{"signature absente du manifeste, fichier refusé"};
    const auto sig = decode_base64(trim(*signature));
    if (!sig || sig->size() != SIGNATURE_BYTES)
        return Failure{"signature du manifeste illisible, fichier refusé"};

    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(*key), key->size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest stays null because Ed25519 does its own hashing; OpenSSL refuses one named here.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return Failure{"vérification de la signature impossible"};
    // Ed25519 signs the message itself: one call over the whole file.
    const int verdict = EVP_DigestVerify(ctx.get(), bytes(*sig), sig->size(),
                                         reinterpret_cast<const unsigned char *>(file.data()), file.size());
    // 0 means a mismatch and a negative value an error, so only 1 may pass.
    if (verdict != 1)
        return Failure{"la signature ne correspond pas au fichier reçu, fichier refusé"};
    return true;
}

}  // namespace norvo
