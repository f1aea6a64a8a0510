/* Frame header reading and the checks that client and server share. */
#include "lib/pelkit/lrpc2_session_internal.h"

#include <stdlib.h>
#include <string.h>

int lrpc2ReadFrameRest(int fd, int timeout, int isSocket, const unsigned char *head, unsigned headerSize,
                       uint32_t bodyLength, unsigned char **frame, size_t *size)
{
    size_t total = (size_t)headerSize + bodyLength;
    unsigned char *buffer = malloc(total);
    if (buffer == NULL)
        return LRPC2_ERR_NO_MEMORY;
    memcpy(buffer, head, headerSize);
    int rc = LRPC2RecvAll(fd, buffer + headerSize, bodyLength, timeout, isSocket);
    if (rc != 0) {
        free(buffer);
        return rc;
    }
    *frame = buffer;
    *size = total;
    return 0;
}

int lrpc2ReceiveFrameV2(int fd, int timeout, int isSocket, LRPC2HeaderImage *h, unsigned char **frame,
                        size_t *size)
{
    unsigned char head[LRPC2_V2_HEADER_SIZE];
    int rc = LRPC2RecvAll(fd, head, sizeof(head), timeout, isSocket);
    if (rc != 0)
        return rc;
    memset(h, 0, sizeof(*h));
    memcpy(&h->magic, head, 4);
    memcpy(&h->frameLength, head + 4, 4);
    if (h->magic != LRPC2_MAGIC)
        return LRPC2_ERR_MAGIC;
    if (h->frameLength < LRPC2_V2_HEADER_SIZE || h->frameLength > LRPC2_MAX_BODY)
        return LRPC2_ERR_LENGTH;
    return lrpc2ReadFrameRest(fd, timeout, isSocket, head, sizeof(head), h->frameLength - LRPC2_V2_HEADER_SIZE,
                              frame, size);
}

int lrpc2ReadHeader(int fd, int timeout, int isSocket, unsigned char *head, unsigned headerSize,
                    LRPC2HeaderImage *h)
{
    int rc = LRPC2RecvAll(fd, head, headerSize, timeout, isSocket);
    if (rc != 0)
        return rc;
    memset(h, 0, sizeof(*h));
    if (headerSize == LRPC2_V5_HEADER_SIZE)
        LRPC2ReadHeaderV5(head, h);
    else
        LRPC2ReadHeaderV4(head, h);
    return 0;
}

int lrpc2CheckFixedFields(const LRPC2HeaderImage *h, unsigned headerSize, uint32_t version)
{
    if (h->magic != LRPC2_MAGIC)
        return LRPC2_ERR_MAGIC;
    if (h->headerLength != headerSize)
        return LRPC2_ERR_HEADER_LENGTH;
    if (h->version != version)
        return LRPC2_ERR_VERSION;
    return 0;
}

int lrpc2ReceiveFrameV5(int fd, int timeout, int isSocket, LRPC2HeaderImage *h, uint32_t maxBody, int signingOn,
                        unsigned char **frame, size_t *size, int *refused)
{
    unsigned char head[LRPC2_V5_HEADER_SIZE];
    int rc = lrpc2ReadHeader(fd, timeout, isSocket, head, sizeof(head), h);
    if (rc != 0)
        return rc;
    if (h->bodyLength > maxBody)
        return LRPC2_ERR_LENGTH;
    rc = lrpc2ReadFrameRest(fd, timeout, isSocket, head, sizeof(head), h->bodyLength, frame, size);
    if (rc != 0)
        return rc;
    /* The body is read before the header is trusted: the signature covers
     * both. */
    h->frame = *frame;
    if (h->flags & LRPC2_FRAME_SIGNED)
        *refused = LRPC2VerifyHeader(h) != 0;
    else
        *refused = signingOn != 0;
    h->frame = NULL;
    return 0;
}
