// ca_store.cpp: the CA bundle read once per engine run, its certificates
// parsed only when a chain asks for their subject.
//
// A parsed certificate costs OpenSSL several kB of small allocations, and a
// desktop bundle holds some 140 of them while a line's server is vouched for
// by one. So the store starts empty and gets one lookup of our own: the
// bundle kept as DER, indexed by subject hash. When verification needs an
// issuer, the lookup parses every certificate of that subject into the
// store, where OpenSSL finds them from then on (as its hashed-folder lookup
// does).
#include "ca_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace vorovedu {

namespace {

struct BundleEntry {
	unsigned long subject_hash = 0;
	std::vector<unsigned char> der;   // with its trust settings (i2d_X509_AUX)
	bool in_store = false;
};

using Bundle = std::vector<BundleEntry>;

// Every certificate of the PEM file, in file order; empty when it cannot be
// read or holds none.
Bundle read_bundle(const std::string &ca_file)
{
	Bundle bundle;
	std::unique_ptr<BIO, decltype(&BIO_free)> in{BIO_new_file(ca_file.c_str(), "r"), BIO_free};
	if (!in)
		return bundle;
	while (X509 *x = PEM_read_bio_X509_AUX(in.get(), nullptr, nullptr, nullptr)) {
		BundleEntry e;
		e.subject_hash = X509_NAME_hash_ex(X509_get_subject_name(x), nullptr, nullptr, nullptr);
		const int len = i2d_X509_AUX(x, nullptr);
		if (len > 0) {
			e.der.resize(static_cast<size_t>(len));
			unsigned char *p = e.der.data();
			i2d_X509_AUX(x, &p);
			bundle.push_back(std::move(e));
		}
		X509_free(x);
	}
	ERR_clear_error();   // the end of the file reads as a PEM error
	bundle.shrink_to_fit();
	return bundle;
}

void free_bundle(X509_LOOKUP *lookup)
{
	delete static_cast<Bundle *>(X509_LOOKUP_get_method_data(lookup));
}

// OpenSSL asks for the certificates named `name`: every one of the bundle
// goes into the store (the chain may need any of them: cross-signed roots
// share a subject), and the store's first one is the answer. The answer
// borrows the store's reference, as OpenSSL's own folder lookup does: the
// caller takes a reference of its own from it and never frees the answer.
int lookup_subject(X509_LOOKUP *lookup, X509_LOOKUP_TYPE type, const X509_NAME *name, X509_OBJECT *ret)
{
	auto *bundle = static_cast<Bundle *>(X509_LOOKUP_get_method_data(lookup));
	if (!bundle || type != X509_LU_X509)
		return 0;
	const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, nullptr);
	X509_STORE *store = X509_LOOKUP_get_store(lookup);
	for (BundleEntry &e : *bundle) {
		if (e.subject_hash != hash || e.in_store)
			continue;
		const unsigned char *p = e.der.data();
		X509 *x = d2i_X509_AUX(nullptr, &p, static_cast<long>(e.der.size()));
		if (!x)
			continue;
		if (X509_NAME_cmp(X509_get_subject_name(x), name) == 0)
			e.in_store = X509_STORE_add_cert(store, x) == 1;
		X509_free(x);   // the store holds its own reference
	}
	ERR_clear_error();
	// The store's own copy: a certificate listed twice is kept once.
	X509_STORE_lock(store);
	X509_OBJECT *held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
	X509 *answer = held ? X509_OBJECT_get0_X509(held) : nullptr;
	const int ok = answer && X509_OBJECT_set1_X509(ret, answer);
	X509_STORE_unlock(store);
	if (ok)
		X509_free(answer);   // give back the reference set1 took: the answer borrows
	return ok;
}

X509_LOOKUP_METHOD *bundle_method()
{
	// One method table for the process: stores of past runs may still use it.
	static X509_LOOKUP_METHOD *method = [] {
		X509_LOOKUP_METHOD *m = X509_LOOKUP_meth_new("norvo CA bundle");
		if (m) {
			X509_LOOKUP_meth_set_free(m, free_bundle);
			X509_LOOKUP_meth_set_get_by_subject(m, lookup_subject);
		}
		return m;
	}();
	return method;
}

// Engine-thread state.
X509_STORE *g_store = nullptr;
std::string g_store_file;
bool g_store_loaded = false;

void load(const std::string &ca_file)
{
	ca_store_release();
	g_store = X509_STORE_new();
	g_store_file = ca_file;
	if (!g_store || ca_file.empty() || !bundle_method())
		return;
	auto bundle = std::make_unique<Bundle>(read_bundle(ca_file));
	if (bundle->empty())
		return;
	X509_LOOKUP *lookup = X509_STORE_add_lookup(g_store, bundle_method());
	if (!lookup)
		return;
	// The lookup owns the bundle from here on and frees it with the store.
	X509_LOOKUP_set_method_data(lookup, bundle.release());
	g_store_loaded = true;
}

}  // namespace

bool ca_store_attach(struct ssl_ctx_st *ctx, const std::string &ca_file)
{
	if (!g_store || !g_store_loaded || ca_file != g_store_file)
		load(ca_file);
	if (!g_store)
		return false;
	SSL_CTX_set1_cert_store(ctx, g_store);
	return g_store_loaded;
}

void ca_store_release()
{
	X509_STORE_free(g_store);
	g_store = nullptr;
	g_store_file.clear();
	g_store_loaded = false;
}

}  // namespace vorovedu
