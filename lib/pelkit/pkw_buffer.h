/* Growable byte buffer: messages are built in one, counts are patched in
 * place, and the finished bytes are detached and handed over. */
#ifndef PELKIT_PKW_BUFFER_H
#define PELKIT_PKW_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

typedef struct PkwBuffer {
    unsigned char *start; /* first byte of the storage, none while nothing is stored */
    unsigned char *write; /* one past the last written byte */
    unsigned char *end;   /* one past the last byte of the storage */
    uint32_t capacity;    /* first allocation size, then the real storage size */
} PkwBuffer;

void pkwBufferInit(PkwBuffer *buffer, uint32_t capacity);
PkwBuffer *pkwBufferAppendByte(PkwBuffer *buffer, unsigned char byte);
PkwBuffer *pkwBufferAppend(PkwBuffer *buffer, size_t length, const void *bytes);
PkwBuffer *pkwBufferAppendString(PkwBuffer *buffer, const char *text);
PkwBuffer *pkwBufferWriteAt(PkwBuffer *buffer, size_t offset, size_t length, const void *bytes);
void pkwBufferDropLast(PkwBuffer *buffer);
size_t pkwBufferLength(const PkwBuffer *buffer);
unsigned char *pkwBufferData(const PkwBuffer *buffer);
void *pkwBufferDetach(PkwBuffer *buffer);
void pkwBufferRelease(PkwBuffer *buffer, int wipe);

/* For buffers that hold secrets: make room for an append of `length` bytes
 * by moving the content into fresh storage and wiping the old block, so no
 * copy is left behind by realloc. The growth rule is the one of
 * pkwBufferAppend. */
PkwBuffer *pkwBufferReserveWiped(PkwBuffer *buffer, size_t length);
/* Detach without realloc: the content is copied into an exact-size block and
 * the old storage is wiped before it is freed. */
void *pkwBufferDetachWiped(PkwBuffer *buffer);

/* Free space left in the storage (0 without storage). */
size_t pkwBufferFree(const PkwBuffer *buffer);

PKW_END_DECLS

#endif
