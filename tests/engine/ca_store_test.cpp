// The run's CA store, which parses a bundle's certificates only when a chain
// names their subject: chains are judged as if the whole bundle were loaded.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ca_store.h"

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Owns a certificate and the private key behind its public key. The smart pointers make it
// move-only, and their deleters are plain function pointers, so both members must be given one
// here.
struct Issued {
    Key key{nullptr, EVP_PKEY_free};
    Cert cert{nullptr, X509_free};
};

// A certificate for `cn`, signed by `issuer` (self-signed when null).
Issued issue(const std::string &cn, const Issued *issuer, bool ca)
{
    Issued out;
    // A fresh key per call is what lets two certificates share a name and still be different
    // roots.
    out.key.reset(EVP_EC_gen("P-256"));
    out.cert.reset(X509_new());
    X509 *x = out.cert.get();
    // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions
    // added below.
    X509_set_version(x, 2);
    // The counter outlives the call, so certificates of one issuer never share a serial number
    // within a run.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    // Starting a minute in the past keeps a certificate valid when it is verified right after it
    // is made.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
    // A self-signed certificate copies its own subject here, so the subject must be filled in
    // first.
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : X509_get_subject_name(x));
    X509_set_pubkey(x, out.key.get());
    X509V3_CTX v3;
    // The public key has to be set by now, because "hash" derives the subject identifier from it.
    // For a self-signed certificate the issuer is `x` itself, so the subject identifier must also
    // be added before the authority identifier that copies it.
    X509V3_set_ctx(&v3, issuer ? issuer->cert.get() : x, x, nullptr, nullptr, 0);
    // Key identifiers, as real roots carry: they tell twins apart.
    const std::pair<int, const char *> extensions[] = {
        {NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE"},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    for (const auto &[nid, value] : extensions) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the names, key and extensions; a later
    // change would invalidate it.
    X509_sign(x, issuer ? issuer->key.get() : out.key.get(), EVP_sha256());
    return out;
}

// The process id in the path keeps test processes running side by side from overwriting each
// other's bundle.
struct CaStore : ::testing::Test {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("norvo-ca-store-" + std::to_string(getpid()) + ".pem")).string();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};

    // Runs before the members are destroyed, so the store is released while `ctx` still exists.
    void TearDown() override
    {
        vorovedu::ca_store_release();
        std::filesystem::remove(path);
    }

    void write_bundle(const std::vector<const Issued *> &roots)
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (const Issued *r : roots)
            PEM_write_X509(f, r->cert.get());
        std::fclose(f);
    }

    // Returns the verification error, X509_V_OK when the chain is accepted. No untrusted
    // certificates are passed, so an issuer can come only from the store of `ctx`, which
    // successive calls share.
    int verify(const Issued &leaf)
    {
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> sc{X509_STORE_CTX_new(),
                                                                           X509_STORE_CTX_free};
        X509_STORE_CTX_init(sc.get(), SSL_CTX_get_cert_store(ctx.get()), leaf.cert.get(), nullptr);
        X509_verify_cert(sc.get());
        return X509_STORE_CTX_get_error(sc.get());
    }
};

TEST_F(CaStore, ChainsAreJudgedAgainstTheWholeBundle)
{
    // Two roots share one subject with different keys, as a renewed or
    // cross-signed root does; decoys around them.
    const Issued decoy_a = issue("Decoy A", nullptr, true), decoy_b = issue("Decoy B", nullptr, true);
    // Same subject, different keys: a lookup by name alone cannot tell which one signed a leaf.
    const Issued twin_1 = issue("Twin Root", nullptr, true), twin_2 = issue("Twin Root", nullptr, true);
    const Issued outsider = issue("Outsider Root", nullptr, true);
    write_bundle({&decoy_a, &twin_1, &decoy_b, &twin_2});
    ASSERT_TRUE(vorovedu::ca_store_attach(ctx.get(), path));

    const Issued intermediate = issue("Intermediate", &decoy_b, true);
    const struct {
        const char *name;
        Issued leaf;
        int expected;
    } cases[] = {
        {"issued by a root of the bundle", issue("a.example", &decoy_a, false), X509_V_OK},
        {"issued by the first of two twins", issue("b.example", &twin_1, false), X509_V_OK},
        {"issued by the second of two twins", issue("c.example", &twin_2, false), X509_V_OK},
        {"issued by a root outside the bundle", issue("d.example", &outsider, false),
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
        {"self-signed", issue("e.example", nullptr, false), X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT},
    };
    // The cases share one store and run in order, so the second twin is needed after a chain has
    // already named that subject.
    for (const auto &c : cases)
        EXPECT_EQ(verify(c.leaf), c.expected) << c.name;

    // An intermediate the server would send: the chain reaches its root.
    const Issued leaf = issue("f.example", &intermediate, false);
    // Frees the stack but not its elements: the intermediate still belongs to its Issued and would
    // otherwise be freed twice.
    std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509) *)> untrusted{sk_X509_new_null(),
                                                                           [](STACK_OF(X509) *s) { sk_X509_free(s); }};
    sk_X509_push(untrusted.get(), intermediate.cert.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> sc{X509_STORE_CTX_new(), X509_STORE_CTX_free};
    // The path is f.example, then Intermediate from the untrusted stack, then Decoy B from the
    // bundle.
    X509_STORE_CTX_init(sc.get(), SSL_CTX_get_cert_store(ctx.get()), leaf.cert.get(), untrusted.get());
    EXPECT_EQ(X509_verify_cert(sc.get()), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(sc.get()));
}

TEST_F(CaStore, ABundleWithoutCertificatesTrustsNothing)
{
    for (const char *text : {"", "not a certificate\n"}) {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
        EXPECT_FALSE(vorovedu::ca_store_attach(ctx.get(), path)) << '"' << text << '"';
        // This root is never written to the bundle, so its leaf shows that a refused attach leaves
        // no issuer to be found.
        const Issued root = issue("Root", nullptr, true);
        EXPECT_EQ(verify(issue("a.example", &root, false)), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    }
    EXPECT_FALSE(vorovedu::ca_store_attach(ctx.get(), path + ".missing"));
}

}  // namespace
