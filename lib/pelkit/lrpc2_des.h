/* DES (FIPS 46-3) in CBC mode for the protected message field. */
#ifndef PELKIT_LRPC2_DES_H
#define PELKIT_LRPC2_DES_H

#include <stddef.h>
#include <stdint.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

typedef struct LRPC2DesSchedule {
    uint64_t round[16]; /* 48-bit round keys */
} LRPC2DesSchedule;

void LRPC2DesSetOddParity(unsigned char key[8]);
/* 0, -1 for a key byte without odd parity, -2 for a weak or semi-weak key. */
int LRPC2DesKeySchedule(const unsigned char key[8], LRPC2DesSchedule *schedule);
/* Single-block primitive over a prepared schedule. */
void LRPC2DesBlock(const LRPC2DesSchedule *schedule, const unsigned char in[8], unsigned char out[8], int decrypt);
/* The last short block is completed with zero bytes; the output has the
 * padded length when encrypting; decrypting reads the padded ciphertext and
 * writes exactly `length` bytes. */
int LRPC2DesCbcEncrypt(const unsigned char *input, unsigned char *output, size_t length, const unsigned char key[8],
                       const unsigned char iv[8]);
int LRPC2DesCbcDecrypt(const unsigned char *input, unsigned char *output, size_t length, const unsigned char key[8],
                       const unsigned char iv[8]);

PKW_END_DECLS

#endif
