// media_self_check.h: checks, at engine start, that the pieces of the media
// path made of plain code really work, so the start-up log names one that
// does not. Internal to the media files.
#pragma once

// "g711" (both laws code and decode a tone), "g722", "auresamp" (G.711's
// 8 kHz resampling), "srtp" (an AES-CM-128 context) and "mixminus" (the mix
// of a known conference frame): true when the piece works. False for any
// other name: a piece this file does not check is never claimed to work.
bool media_self_check(const char *name);
