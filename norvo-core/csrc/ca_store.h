// One store of trusted certificates for every line of an engine run.
//
// The CA bundle is read once into one X509_STORE, and each line's OpenSSL
// context takes a reference to it (SSL_CTX_set1_cert_store), instead of every
// context parsing the whole bundle into its own store. The store parses a
// certificate of the bundle only when a chain names its subject, so a run
// keeps in memory the few roots its servers use. Engine thread only.
#pragma once

#include <string>

struct ssl_ctx_st;   // OpenSSL's SSL_CTX

namespace vorovedu {

// Gives `ctx` the store of `ca_file`, loading it at the first call of the run
// (again after a load that found no certificate, or for another file).
// Returns whether the store holds any trust anchor; when it does not, every
// handshake on `ctx` fails verification.
bool ca_store_attach(struct ssl_ctx_st *ctx, const std::string &ca_file);

// Engine stop: drops the run's reference. Contexts still alive keep the store
// until they go.
void ca_store_release();

}  // namespace vorovedu
