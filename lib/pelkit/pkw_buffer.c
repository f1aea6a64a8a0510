/*
 * Grows a byte buffer on demand and hands its storage over when the content is complete. Storage
 * is first allocated by an append or a reserve; neededSize picks the size, grow obtains it and
 * adopt resets the three pointers together. Growth may move the block, so pointers from
 * pkwBufferData are good only until the next append or reserve. Functions that return the buffer
 * give NULL on failure and leave the content as it was. Buffers with secrets call
 * pkwBufferReserveWiped before appending and pkwBufferDetachWiped at the end.
 */
#include "lib/pelkit/pkw_buffer.h"

#include <stdlib.h>
#include <string.h>

/* The capacity field always names the real storage size after an
 * allocation, so growth computed from it can never come out smaller than
 * what is held. Sizes past UINT32_MAX fail like an allocation failure. */

void pkwBufferInit(PkwBuffer *buffer, uint32_t capacity)
{
    if (buffer == NULL)
        return;
    /* Existing storage is forgotten, not freed, so it must have been released or handed over
       first. */
    buffer->start = NULL;
    buffer->write = NULL;
    buffer->end = NULL;
    buffer->capacity = capacity != 0 ? capacity : 512u;
}

size_t pkwBufferLength(const PkwBuffer *buffer)
{
    if (buffer == NULL || buffer->start == NULL)
        return 0;
    return (size_t)(buffer->write - buffer->start);
}

size_t pkwBufferFree(const PkwBuffer *buffer)
{
    if (buffer == NULL || buffer->start == NULL)
        return 0;
    return (size_t)(buffer->end - buffer->write);
}

unsigned char *pkwBufferData(const PkwBuffer *buffer)
{
    return buffer != NULL ? buffer->start : NULL;
}

static void adopt(PkwBuffer *buffer, unsigned char *storage, size_t held, uint32_t size)
{
    buffer->start = storage;
    buffer->write = storage + held;
    buffer->end = storage + size;
    buffer->capacity = size;
}

/* Size of the storage an append of `length` bytes needs; 0 when none is
 * needed, UINT64_MAX when it would not fit the capacity field. */
static uint64_t neededSize(const PkwBuffer *buffer, size_t length, int singleByte)
{
    if (buffer->start == NULL) {
        /* The first block is the larger of twice the data and the preset capacity: with 512
           preset, 100 bytes get 512 and 300 bytes get 600. */
        uint64_t want = singleByte ? 2u : 2u * (uint64_t)length;
        if (want < buffer->capacity)
            want = buffer->capacity;
        /* an allocation of 0 bytes fails like any other */
        return want == 0 || want > UINT32_MAX ? UINT64_MAX : want;
    }
    size_t avail = (size_t)(buffer->end - buffer->write);
    /* An append must leave at least one byte free. With 512 bytes of storage and 500 held, 11 more
       fit, but 12 grow the block to 512 + 24 = 536. */
    if (singleByte ? avail >= 2 : length < avail)
        return 0;
    uint64_t grow = singleByte ? 2u : 2u * (uint64_t)length;
    uint64_t want = (uint64_t)buffer->capacity + grow;
    return want > UINT32_MAX ? UINT64_MAX : want;
}

static int grow(PkwBuffer *buffer, uint64_t want, int wiped)
{
    if (want == UINT64_MAX)
        return -1;
    if (buffer->start == NULL) {
        if (want == 0)
            return -1;
        unsigned char *storage = malloc((size_t)want);
        if (storage == NULL)
            return -1;
        adopt(buffer, storage, 0, (uint32_t)want);
        return 0;
    }
    size_t held = pkwBufferLength(buffer);
    unsigned char *storage;
    if (wiped) {
        storage = malloc((size_t)want);
        if (storage == NULL)
            return -1;
        memcpy(storage, buffer->start, held);
        /* The whole old block is wiped, not just the held part, since bytes removed by
           pkwBufferDropLast still lie past the write position. */
        explicit_bzero(buffer->start, (size_t)(buffer->end - buffer->start));
        free(buffer->start);
    } else {
        /* The result goes into a separate variable because a failed realloc leaves the old block
           valid and still owned by the buffer. */
        storage = realloc(buffer->start, (size_t)want);
        if (storage == NULL)
            return -1;
    }
    adopt(buffer, storage, held, (uint32_t)want);
    return 0;
}

PkwBuffer *pkwBufferAppendByte(PkwBuffer *buffer, unsigned char byte)
{
    if (buffer == NULL)
        return NULL;
    uint64_t want = neededSize(buffer, 1, 1);
    if (want != 0 && grow(buffer, want, 0) != 0)
        return NULL;
    *buffer->write++ = byte;
    return buffer;
}

PkwBuffer *pkwBufferAppend(PkwBuffer *buffer, size_t length, const void *bytes)
{
    if (buffer == NULL)
        return NULL;
    /* NULL bytes append nothing and count as success, whatever the length. */
    if (bytes == NULL)
        return buffer;
    /* `bytes` must not point into this buffer, since growing can free the block it refers to. */
    uint64_t want = neededSize(buffer, length, 0);
    if (want != 0 && grow(buffer, want, 0) != 0)
        return NULL;
    if (length != 0)
        memcpy(buffer->write, bytes, length);
    buffer->write += length;
    return buffer;
}

PkwBuffer *pkwBufferReserveWiped(PkwBuffer *buffer, size_t length)
{
    if (buffer == NULL)
        return NULL;
    /* Uses the same size rule as pkwBufferAppend, so an append of up to `length` bytes right after
       this finds room and never reaches realloc. */
    uint64_t want = neededSize(buffer, length, 0);
    if (want != 0 && grow(buffer, want, 1) != 0)
        return NULL;
    return buffer;
}

PkwBuffer *pkwBufferAppendString(PkwBuffer *buffer, const char *text)
{
    if (buffer == NULL)
        return NULL;
    if (text == NULL)
        return buffer;
    return pkwBufferAppend(buffer, strlen(text), text);
}

PkwBuffer *pkwBufferWriteAt(PkwBuffer *buffer, size_t offset, size_t length, const void *bytes)
{
    if (buffer == NULL)
        return NULL;
    if (bytes == NULL)
        return buffer;
    size_t held = pkwBufferLength(buffer);
    /* Only bytes already written can be replaced. Subtracting avoids overflow in offset + length:
       with 10 held, offset 8 and length 3 fail because 3 > 2. */
    if (offset > held || length > held - offset)
        return NULL;
    if (length != 0)
        memcpy(buffer->start + offset, bytes, length);
    return buffer;
}

void pkwBufferDropLast(PkwBuffer *buffer)
{
    if (buffer != NULL && buffer->start != NULL && buffer->write > buffer->start)
        buffer->write--;
}

void *pkwBufferDetach(PkwBuffer *buffer)
{
    if (buffer == NULL || buffer->start == NULL)
        return NULL;
    size_t held = pkwBufferLength(buffer);
    unsigned char *storage = buffer->start;
    uint32_t capacity = buffer->capacity;
    /* The buffer is empty and reusable from here on, and its next first block starts from the size
       it had grown to. */
    pkwBufferInit(buffer, capacity);
    if (held == 0) {
        /* Nothing written: hand out nothing rather than a zero-size block. */
        free(storage);
        return NULL;
    }
    unsigned char *shrunk = realloc(storage, held);
    /* If shrinking fails, the larger block is still valid and is returned instead. The caller
       frees either one. */
    return shrunk != NULL ? shrunk : storage;
}

/* NULL means either an empty buffer or a failed allocation; after a failure pkwBufferLength is
   still non-zero. */
void *pkwBufferDetachWiped(PkwBuffer *buffer)
{
    if (buffer == NULL || buffer->start == NULL)
        return NULL;
    size_t held = pkwBufferLength(buffer);
    size_t size = (size_t)(buffer->end - buffer->start);
    unsigned char *storage = buffer->start;
    uint32_t capacity = buffer->capacity;
    unsigned char *copy = NULL;
    if (held != 0) {
        copy = malloc(held);
        if (copy == NULL)
            return NULL; /* the buffer keeps its content */
        memcpy(copy, storage, held);
    }
    explicit_bzero(storage, size);
    free(storage);
    pkwBufferInit(buffer, capacity);
    return copy;
}

void pkwBufferRelease(PkwBuffer *buffer, int wipe)
{
    if (buffer == NULL)
        return;
    if (buffer->start != NULL) {
        if (wipe)
            explicit_bzero(buffer->start, pkwBufferLength(buffer));
        free(buffer->start);
    }
    /* Clearing the pointers keeps a second release from freeing the block again. */
    pkwBufferInit(buffer, buffer->capacity);
}
