// ca_store.cpp: the CA bundle parsed once per engine run.
#include "ca_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vorovedu {

namespace {

// Engine-thread state.
X509_STORE *g_store = nullptr;
std::string g_store_file;
bool g_store_loaded = false;

void load(const std::string &ca_file)
{
	ca_store_release();
	g_store = X509_STORE_new();
	g_store_file = ca_file;
	g_store_loaded = g_store && !ca_file.empty() &&
			 X509_STORE_load_file(g_store, ca_file.c_str()) == 1;
	ERR_clear_error();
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
