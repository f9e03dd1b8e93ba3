/*
 * Lets a stored digest stand in for a password: for the three-string format, __wrap_md5_printf
 * passes the third argument to ha1_decode, and formats and hashes the text only if that refuses
 * it.
 */
#include "ha1_hook.h"

#include <stdarg.h>
#include <string.h>

#define HAVE_INTTYPES_H 1
#define HAVE_STDBOOL_H 1
#include <re.h>

int __wrap_md5_printf(uint8_t *md, const char *fmt, ...);

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int ha1_decode(const char *password, uint8_t md[16])
{
	const size_t mlen = strlen(HA1_MARKER);
	/* Digits collect here first, so a bad one late in the string leaves md unwritten. */
	uint8_t out[16];

	if (!password || strncmp(password, HA1_MARKER, mlen) != 0)
		return -1;
	password += mlen;
	if (strlen(password) != 32)
		return -1;
	for (int i = 0; i < 16; i++) {
		int hi = hex_value(password[2 * i]);
		int lo = hex_value(password[2 * i + 1]);
		if (hi < 0 || lo < 0)
			return -1;
		/* The first digit is the high half: "a7" gives 10 << 4 | 7 = 167. */
		out[i] = (uint8_t)(hi << 4 | lo);
	}
	memcpy(md, out, sizeof(out));
	return 0;
}

/* Replaces libre's md5_printf for every caller inside libre. A variadic
 * function cannot be forwarded, so the ordinary case formats and hashes here,
 * exactly as the original does. */
int __wrap_md5_printf(uint8_t *md, const char *fmt, ...)
{
	struct mbuf mb;
	va_list ap;
	int err;

	if (!md || !fmt)
		return EINVAL;

	if (strcmp(fmt, "%s:%s:%s") == 0) {
		const char *pass;
		va_start(ap, fmt);
		(void)va_arg(ap, const char *);
		(void)va_arg(ap, const char *);
		pass = va_arg(ap, const char *);
		va_end(ap);
		if (ha1_decode(pass, md) == 0)
			return 0;
	}

	mbuf_init(&mb);
	/* Starts again from the first argument, since the password check above consumed its own pass
	   over the list. */
	va_start(ap, fmt);
	err = mbuf_vprintf(&mb, fmt, ap);
	va_end(ap);
	if (!err)
		md5(mb.buf, mb.end, md);
	mbuf_reset(&mb);
	return err;
}
