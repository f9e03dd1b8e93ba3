/*
 * Builds a client TLS context that verifies the server and remembers why it was refused. The host
 * and the refusal sit in one record attached to the SSL_CTX, where the OpenSSL callbacks find it
 * from any connection made with that context. A new handshake clears the reason, a failed
 * verification writes it, and tls_policy_error reads it.
 */
#include "tls_policy.h"

#include "ca_store.h"
#include "re_include.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vorovedu {

namespace {

// Per-context state, owned by the SSL_CTX through its ex-data slot so that a
// connection still closing after its line was released never sees freed memory.
struct TlsState {
	std::string host;
	bool host_is_ip = false;
	std::string error;
};

void free_state(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *)
{
	delete static_cast<TlsState *>(ptr);
}

int state_index()
{
	// Registered once per process; OpenSSL then calls free_state for each context it frees, with
	// null where no record was set, which delete accepts.
	static const int idx =
		SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_state);
	return idx;
}

TlsState *state_of(const SSL_CTX *ctx)
{
	return ctx ? static_cast<TlsState *>(SSL_CTX_get_ex_data(ctx, state_index()))
		   : nullptr;
}

// Keeps OpenSSL's verdict; only remembers the first reason of a refusal.
int verify_cb(int preverify_ok, X509_STORE_CTX *store)
{
	if (preverify_ok)
		return 1;
	auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(
		store, SSL_get_ex_data_X509_STORE_CTX_idx()));
	TlsState *st = ssl ? state_of(SSL_get_SSL_CTX(ssl)) : nullptr;
	if (st && st->error.empty())
		st->error = X509_verify_cert_error_string(
			X509_STORE_CTX_get_error(store));
	return 0;
}

// Names the server in the ClientHello; runs before OpenSSL builds it.
void info_cb(const SSL *ssl, int where, int)
{
	if (!(where & SSL_CB_HANDSHAKE_START) || SSL_is_server(ssl))
		return;
	TlsState *st = state_of(SSL_get_SSL_CTX(ssl));
	if (!st)
		return;
	st->error.clear();
	// SNI carries DNS names only, so an address is not sent.
	if (!st->host_is_ip)
		SSL_set_tlsext_host_name(const_cast<SSL *>(ssl), st->host.c_str());
}

}  // namespace

int tls_policy_alloc(struct tls **tlsp, const std::string &ca_file,
		     const std::string &host, bool host_is_ip, bool *ca_loaded)
{
	struct tls *tls = nullptr;
	int err = tls_alloc(&tls, TLS_METHOD_SSLV23, nullptr, nullptr);
	if (err)
		return err;

	auto *ctx = static_cast<SSL_CTX *>(tls_openssl_context(tls));
	auto *st = new TlsState{host, host_is_ip, {}};
	if (!ctx || !SSL_CTX_set_ex_data(ctx, state_index(), st)) {
		// The context owns st only once SSL_CTX_set_ex_data has succeeded, so here it is deleted
		// by hand; the EINVAL path below must not do so.
		delete st;
		mem_deref(tls);
		return ENOMEM;
	}

	*ca_loaded = ca_store_attach(ctx, ca_file);

	SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
	SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_cb);
	SSL_CTX_set_info_callback(ctx, info_cb);

	X509_VERIFY_PARAM *vp = SSL_CTX_get0_param(ctx);
	// "*.example.org" can still match, "w*.example.org" cannot. OpenSSL checks the name or address
	// as part of verification, so a mismatch reaches verify_cb like any other error.
	X509_VERIFY_PARAM_set_hostflags(vp, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
	const int ok = host_is_ip
			       ? X509_VERIFY_PARAM_set1_ip_asc(vp, host.c_str())
			       : X509_VERIFY_PARAM_set1_host(vp, host.c_str(), 0);
	if (ok != 1) {
		mem_deref(tls);
		return EINVAL;
	}

	*tlsp = tls;
	return 0;
}

std::string tls_policy_error(struct tls *tls)
{
	if (!tls)
		return {};
	TlsState *st = state_of(static_cast<SSL_CTX *>(tls_openssl_context(tls)));
	return st ? st->error : std::string{};
}

}  // namespace vorovedu
