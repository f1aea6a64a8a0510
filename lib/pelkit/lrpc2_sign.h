/* Frame signatures: XXH64 over the header (signature words zero), the body
 * and a trailer derived from the header. The hash is unkeyed: it catches
 * corruption and peers that do not speak the protocol, not forgery. */
#ifndef PELKIT_LRPC2_SIGN_H
#define PELKIT_LRPC2_SIGN_H

#include <stddef.h>
#include <stdint.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define LRPC2_MAGIC 0xABCD8012u
#define LRPC2_V5_HEADER_SIZE 48u
#define LRPC2_V4_HEADER_SIZE 34u
#define LRPC2_V2_HEADER_SIZE 8u
#define LRPC2_TRAILER_ADDEND 0x4C525032u
#define LRPC2_TRAILER_MASK 0x5Au
#define LRPC2_SEED_MIX 0x9E3779B9u
#define LRPC2_FRAME_SIGNED 1u
#define LRPC2_FRAME_ONE_WAY 2u

/* The fields of the last header sent or received, in wire order, plus the
 * frame they describe (header followed by the body). */
typedef struct LRPC2HeaderImage {
    uint32_t magic;
    uint16_t headerLength;
    uint32_t version;
    uint32_t pidLow;
    uint32_t pidHigh;
    uint32_t sequence;
    uint32_t timeLow;
    uint32_t timeHigh;
    uint16_t flags;
    uint32_t signatureLow;
    uint32_t signatureHigh;
    uint32_t status;
    uint32_t bodyLength;
    uint32_t frameLength; /* versions 2 and 3 */
    const unsigned char *frame;
} LRPC2HeaderImage;

int LRPC2Signature(const void *bytes, size_t length, const void *trailer, size_t trailerLength, uint32_t seedLow,
                   uint32_t seedHigh, uint64_t *signature);
int LRPC2SignHeader(LRPC2HeaderImage *headerImage, uint64_t *signature);
int LRPC2VerifyHeader(LRPC2HeaderImage *headerImage);

/* Version-5 header image to and from its 48 wire bytes. */
void LRPC2WriteHeaderV5(const LRPC2HeaderImage *image, unsigned char *out);
void LRPC2ReadHeaderV5(const unsigned char *in, LRPC2HeaderImage *image);
void LRPC2WriteHeaderV4(const LRPC2HeaderImage *image, unsigned char *out);
void LRPC2ReadHeaderV4(const unsigned char *in, LRPC2HeaderImage *image);

PKW_END_DECLS

#endif
