/* Message layout shared by the message, protection and session units. */
#ifndef PELKIT_LRPC2_MSG_INTERNAL_H
#define PELKIT_LRPC2_MSG_INTERNAL_H

#include <stdint.h>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/pkw_buffer.h"

enum {
    LRPC2_MSG_FLAG_SENSITIVE = 1,
    LRPC2_MSG_FLAG_ONE_WAY = 2,
    LRPC2_PENDING_STRING_SET = 1,
    LRPC2_PENDING_KEY_VALUE_SET = 2,
};

struct LRPC2Msg {
    int state;
    const LRPC2MessageTableDesc *table;
    unsigned char flags;
    unsigned headerReserve;
    /* Building */
    unsigned char pendingSet;
    unsigned pendingCount;
    size_t pendingCountPos;
    PkwBuffer buffer;
    /* Complete: bytes is the whole image, reserve included */
    unsigned char *bytes;
    size_t size;
    const unsigned char *dataStart;
    const unsigned char *dataEnd;
    const unsigned char *cursor;
};

/* Common checks of every add; closes an open set unless `member`. */
int lrpc2MsgPrepareAdd(LRPC2Msg *msg, int member);
/* Appends bytes; a failure makes the message Invalid and gives 200. */
int lrpc2MsgAppend(LRPC2Msg *msg, const void *bytes, size_t length);
int lrpc2MsgAppendCounted(LRPC2Msg *msg, const void *bytes, size_t length, int isNull);
/* Common checks of every read: 0 when the next field has `type`. */
int lrpc2MsgPrepareRead(const LRPC2Msg *msg, int type);
/* Reads the counted bytes at *pos (not past end): the value start and
 * length, with isNull set for the null length. 0 or 203. */
int lrpc2ReadCounted(const unsigned char **pos, const unsigned char *end, const unsigned char **value,
                     uint32_t *length, int *isNull);

#endif
