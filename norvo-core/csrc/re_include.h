// The one way the engine includes libre and librem. Include it from .cpp files
// only, never from a header that code outside the engine sees.
//
// Without HAVE_STDBOOL_H, <re.h> turns bool/true/false into macros and breaks
// later standard headers; without HAVE_INTTYPES_H it lacks the fixed-width
// integer types. USE_OPENSSL exposes tls_openssl_context(), through which the
// engine configures certificate verification.
#pragma once

#ifndef HAVE_INTTYPES_H
#define HAVE_INTTYPES_H 1
#endif
#ifndef HAVE_STDBOOL_H
#define HAVE_STDBOOL_H 1
#endif
#ifndef USE_OPENSSL
#define USE_OPENSSL 1
#endif

#include <cstdint>
#include <memory>

#include <re.h>
#include <rem.h>

// Move-only holder for a libre object; releases it with mem_deref. Only
// create and destroy these on the engine thread.
struct ReDeref {
	void operator()(void *p) const { mem_deref(p); }
};
template <typename T>
using ReRef = std::unique_ptr<T, ReDeref>;
