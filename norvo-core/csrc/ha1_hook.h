/*
 * Digest with a stored HA1. libre computes HA1 = MD5(user:realm:password)
 * with md5_printf("%s:%s:%s", ...); the engine is linked with
 * -Wl,--wrap=md5_printf so that this call reaches __wrap_md5_printf, which
 * takes a password of the form HA1_MARKER + 32 hex digits as the HA1 itself.
 * The marker starts with a byte no typed password holds, so only the engine's
 * own authentication handlers produce it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HA1_MARKER "\x01" "ha1:"

/* 0 and the 16 bytes in md when password is HA1_MARKER + 32 hex digits,
 * otherwise -1 and md untouched. */
int ha1_decode(const char *password, uint8_t md[16]);

#ifdef __cplusplus
}
#endif
