// Password scrambler: the "!CRYPT!" text form in which the product keeps
// passwords in its files. It hides a password from casual reading; it is
// not encryption to rely on.
//
// Form: "!CRYPT!" and one record per 64-byte chunk of (three salt digits +
// password), records separated by '!'. A record of L bytes in B = (L+7)/8
// blocks is '0'+B, L as two hex digits, each enciphered block as 16 hex
// digits, and an 8-digit checksum of the plain chunk.
#ifndef VNLX_COMMON_DMCRYPT_H
#define VNLX_COMMON_DMCRYPT_H

#include <ctime>

extern "C" {

// Scrambles the text `in` into `out`. Returns the length of the scrambled
// text (prefix included, terminator not); -(size needed, terminator
// included) when `outSize` is too small, with nothing written; 0 when an
// argument is null or `outSize` is negative.
int dm_encryptString(const char *in, char *out, int outSize);

// Unscrambles `buf` in place and returns the password's length. A text
// without the "!CRYPT!" prefix is emptied and 0 returned; null gives -1.
// Never fails otherwise: records that do not decode pass through as text.
int dm_decryptString(char *buf);

// The same pair for any bytes, NULs included, in the "!CRYPTB!" form:
// `inLen` bytes of `in` are scrambled (0 also when `inLen` is negative).
// Unscrambling leaves the bytes followed by a terminator and returns their
// count.
int dm_encryptBuffer(const char *in, int inLen, char *out, int outSize);
int dm_decryptBuffer(char *buf);

// Schedules the 8-byte key and enciphers one 8-byte block with it, in the
// scrambler's bit order.
void dm_encryptBlock(const unsigned char key[8], const unsigned char in[8],
                     unsigned char out[8]);

}

// Mixes the first four characters of the two phrases into the 8-byte key,
// which holds the initial block on entry.
void dm_deriveKey(unsigned char *key, const char *phrase1, const char *phrase2);

// The scrambler's key, built from the material stored in the program; the
// key itself is never stored whole.
void dm_scramblerKey(unsigned char key[8]);

// Seam for tests: where the salt's time comes from (time by default).
// Passing null restores the default.
typedef time_t (*DmTimeSource)(time_t *);
void dmcryptSetTimeSource(DmTimeSource source);

#endif
