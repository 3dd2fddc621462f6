// Single DES (FIPS 46), one 8-byte block at a time, with the bits of every
// key, input and output byte numbered from the byte's lowest bit: bit 1 of
// each byte in the DES tables is its least significant bit. The scrambler's
// stored texts depend on exactly this numbering.
#ifndef VNLX_COMMON_DES_H
#define VNLX_COMMON_DES_H

#include <cstdint>

struct DesSchedule {
    uint64_t subkey[16];    // 48-bit round keys, DES bit n at bit n-1
};

// The parity bit of each key byte (its highest bit here) is ignored.
void desSetKey(DesSchedule *schedule, const unsigned char key[8]);
void desEncryptBlock(const DesSchedule *schedule, const unsigned char in[8],
                     unsigned char out[8]);
void desDecryptBlock(const DesSchedule *schedule, const unsigned char in[8],
                     unsigned char out[8]);

#endif
