#include "lib/pelkit/lrpc2_sign.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "lib/pelkit/lrpc2_frame.h"

static void put32(unsigned char *p, uint32_t v) { memcpy(p, &v, 4); }

/* Wire layout of the version-4 and version-5 headers: offset, size and the
 * image field it carries. */
typedef struct FieldPlace {
    unsigned char offset;
    unsigned char size;
    unsigned short member;
} FieldPlace;

#define F(off, sz, name) {off, sz, (unsigned short)offsetof(LRPC2HeaderImage, name)}
static const FieldPlace kV5[] = {
    F(0, 4, magic),     F(4, 2, headerLength), F(6, 4, version),       F(10, 4, pidLow),
    F(14, 4, pidHigh),  F(18, 4, sequence),    F(22, 4, timeLow),      F(26, 4, timeHigh),
    F(30, 2, flags),    F(32, 4, signatureLow), F(36, 4, signatureHigh), F(40, 4, status),
    F(44, 4, bodyLength),
};
static const FieldPlace kV4[] = {
    F(0, 4, magic),    F(4, 2, headerLength), F(6, 4, version),  F(10, 4, pidLow),   F(14, 4, pidHigh),
    F(18, 4, sequence), F(22, 4, timeLow),    F(26, 4, timeHigh), F(30, 4, bodyLength),
};
#undef F

static void encode(const FieldPlace *places, size_t count, const LRPC2HeaderImage *h, unsigned char *out)
{
    for (size_t i = 0; i < count; i++)
        memcpy(out + places[i].offset, (const unsigned char *)h + places[i].member, places[i].size);
}

static void decode(const FieldPlace *places, size_t count, const unsigned char *in, LRPC2HeaderImage *h)
{
    for (size_t i = 0; i < count; i++)
        memcpy((unsigned char *)h + places[i].member, in + places[i].offset, places[i].size);
}

void LRPC2WriteHeaderV5(const LRPC2HeaderImage *h, unsigned char *out)
{
    encode(kV5, sizeof(kV5) / sizeof(kV5[0]), h, out);
}

void LRPC2ReadHeaderV5(const unsigned char *in, LRPC2HeaderImage *h)
{
    decode(kV5, sizeof(kV5) / sizeof(kV5[0]), in, h);
}

void LRPC2WriteHeaderV4(const LRPC2HeaderImage *h, unsigned char *out)
{
    encode(kV4, sizeof(kV4) / sizeof(kV4[0]), h, out);
}

void LRPC2ReadHeaderV4(const unsigned char *in, LRPC2HeaderImage *h)
{
    decode(kV4, sizeof(kV4) / sizeof(kV4[0]), in, h);
}

int LRPC2Signature(const void *bytes, size_t length, const void *trailer, size_t trailerLength, uint32_t seedLow,
                   uint32_t seedHigh, uint64_t *signature)
{
    if (bytes == NULL || signature == NULL || length == 0)
        return LRPC2_ERR_PARAMETER;
    uint64_t seed = ((uint64_t)seedHigh << 32) | seedLow;
    /* Streaming gives the hash of the concatenation without building it. */
    XXH64_state_t state;
    XXH64_reset(&state, seed);
    XXH64_update(&state, bytes, length);
    if (trailer != NULL && trailerLength != 0)
        XXH64_update(&state, trailer, trailerLength);
    *signature = XXH64_digest(&state);
    explicit_bzero(&state, sizeof(state));
    return 0;
}

static void buildTrailer(const LRPC2HeaderImage *h, unsigned char trailer[20])
{
    put32(trailer + 0, h->sequence + LRPC2_TRAILER_ADDEND);
    put32(trailer + 4, h->pidLow);
    put32(trailer + 8, h->pidHigh);
    put32(trailer + 12, h->timeLow);
    put32(trailer + 16, h->timeHigh);
    for (int i = 0; i < 20; i++)
        trailer[i] ^= LRPC2_TRAILER_MASK;
}

int LRPC2SignHeader(LRPC2HeaderImage *h, uint64_t *signature)
{
    if (h == NULL || h->frame == NULL)
        return LRPC2_ERR_BAD_SESSION;
    if (signature == NULL)
        return LRPC2_ERR_PARAMETER;
    size_t total = (size_t)LRPC2_V5_HEADER_SIZE + h->bodyLength;
    unsigned char *copy = malloc(total);
    if (copy == NULL)
        return LRPC2_ERR_NO_MEMORY;
    uint32_t low = h->signatureLow, high = h->signatureHigh;
    h->signatureLow = 0;
    h->signatureHigh = 0;
    LRPC2WriteHeaderV5(h, copy);
    h->signatureLow = low;
    h->signatureHigh = high;
    if (h->bodyLength != 0)
        memcpy(copy + LRPC2_V5_HEADER_SIZE, h->frame + LRPC2_V5_HEADER_SIZE, h->bodyLength);
    unsigned char trailer[20];
    buildTrailer(h, trailer);
    int rc = LRPC2Signature(copy, total, trailer, sizeof(trailer), h->sequence ^ LRPC2_SEED_MIX, h->sequence,
                            signature);
    explicit_bzero(trailer, sizeof(trailer));
    explicit_bzero(copy, total);
    free(copy);
    return rc;
}

int LRPC2VerifyHeader(LRPC2HeaderImage *h)
{
    uint64_t expected;
    int rc = LRPC2SignHeader(h, &expected);
    if (rc != 0)
        return rc;
    uint64_t got = ((uint64_t)h->signatureHigh << 32) | h->signatureLow;
    return got == expected ? 0 : LRPC2_ERR_ACCESS_DENIED;
}
