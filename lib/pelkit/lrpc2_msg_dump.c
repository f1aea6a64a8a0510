/* One-line text form of a message, for logs and the stand-in's records. */
#include "lib/pelkit/lrpc2_msg_internal.h"

#include <stdio.h>
#include <string.h>

/* Renders a message as text by walking its raw bytes, without touching the message's own read
   cursor, so a dump can be taken between two reads. LRPC2MsgDump picks the byte range from the
   message's state, dumpBytes prints the id and loops over the fields, and putField consumes one
   value after its type byte. This struct carries the position, the end and the output buffer
   through all of them. Damaged or unfinished data ends the walk with a marker in the text instead
   of an error code. */
typedef struct DumpWalk {
    const unsigned char *p;
    const unsigned char *end;
    const unsigned char *pendingCountAt; /* count word of an open set, or none */
    uint32_t pendingCount;
    PkwBuffer *out;
} DumpWalk;

static void put(DumpWalk *w, const char *text)
{
    pkwBufferAppendString(w->out, text);
}

static void putNumber(DumpWalk *w, const char *format, long long value)
{
    /* The longest long long takes 20 characters with its sign, which leaves room for the few
       literal characters the formats here add. */
    char text[32];
    snprintf(text, sizeof(text), format, value);
    put(w, text);
}

static void putHex(DumpWalk *w, const unsigned char *bytes, uint32_t length)
{
    static const char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < length; i++) {
        char pair[4] = {digits[bytes[i] >> 4], digits[bytes[i] & 15], ' ', '\0'};
        /* The last byte drops its trailing blank, so the bytes 0a and ff come out as "0a ff". */
        if (i + 1 == length)
            pair[2] = '\0';
        put(w, pair);
    }
}

static int takeU32(DumpWalk *w, uint32_t *value)
{
    if (w->end - w->p < 4)
        return -1;
    /* While a set is still open its running count is kept in the message, so the count is taken
       from there and not from the word in the buffer. */
    if (w->p == w->pendingCountAt)
        *value = w->pendingCount;
    else
        memcpy(value, w->p, 4);
    w->p += 4;
    return 0;
}

/* Counted bytes: value start and length, or isNull. */
static int takeCounted(DumpWalk *w, const unsigned char **value, uint32_t *length, int *isNull)
{
    return lrpc2ReadCounted(&w->p, w->end, value, length, isNull) == 0 ? 0 : -1;
}

static int putString(DumpWalk *w)
{
    const unsigned char *value;
    uint32_t length;
    int isNull;
    if (takeCounted(w, &value, &length, &isNull) != 0)
        return -1;
    /* Null is printed without quotes, which keeps it apart from an empty string, printed as "". */
    if (isNull) {
        put(w, "STRING:0");
        return 0;
    }
    put(w, "\"");
    pkwBufferAppend(w->out, length, value);
    put(w, "\"");
    return 0;
}

static int putBlob(DumpWalk *w, const char *label)
{
    const unsigned char *value;
    uint32_t length;
    int isNull;
    if (takeCounted(w, &value, &length, &isNull) != 0)
        return -1;
    /* A null blob prints as BLOB:0, an empty one as BLOB:[0]() and the two bytes 0a ff as
       BLOB:[2](0a ff). */
    if (isNull) {
        put(w, label);
        put(w, ":0");
        return 0;
    }
    put(w, label);
    putNumber(w, ":[%lld](", length);
    putHex(w, value, length);
    put(w, ")");
    return 0;
}

/* One field after its type byte; -1 when its value is cut short. */
static int putField(DumpWalk *w, unsigned char type)
{
    uint32_t count;
    switch (type) {
    case LRPC2_FIELD_BOOL:
        if (w->end - w->p < 1)
            return -1;
        put(w, *w->p++ ? "True" : "False");
        return 0;
    case LRPC2_FIELD_INT: {
        int32_t v;
        if (w->end - w->p < 4)
            return -1;
        /* Fields are packed without padding, so the value may be unaligned and is copied out
           instead of being read through a cast pointer. */
        memcpy(&v, w->p, 4);
        w->p += 4;
        putNumber(w, "%lld", v);
        return 0;
    }
    case LRPC2_FIELD_UINT: {
        uint32_t v;
        if (w->end - w->p < 4)
            return -1;
        memcpy(&v, w->p, 4);
        w->p += 4;
        /* The "u" marks the unsigned type. The value widens to long long, so 4294967295 prints as
           such and not as -1. */
        putNumber(w, "u%lld", v);
        return 0;
    }
    case LRPC2_FIELD_STRING:
        return putString(w);
    case LRPC2_FIELD_PASSWORD: {
        const unsigned char *value;
        uint32_t length;
        int isNull;
        if (takeCounted(w, &value, &length, &isNull) != 0)
            return -1;
        /* The password itself stays out of the text; takeCounted has still stepped over it, so
           that the next field is found. */
        put(w, isNull ? "PASSWORD:0" : "(password)");
        return 0;
    }
    case LRPC2_FIELD_BLOB:
        return putBlob(w, "BLOB");
    case LRPC2_FIELD_PROTECTED_BLOB:
        return putBlob(w, "PROTECTED_BLOB");
    case LRPC2_FIELD_STRING_SET:
        if (takeU32(w, &count) != 0)
            return -1;
        put(w, "ss(");
        for (uint32_t i = 0; i < count; i++) {
            if (i != 0)
                put(w, ",");
            if (putString(w) != 0)
                return -1;
        }
        put(w, ")");
        return 0;
    case LRPC2_FIELD_KEY_VALUE_SET:
        if (takeU32(w, &count) != 0)
            return -1;
        /* Two pairs print as kv(("a","1"),("b","2")). */
        put(w, "kv(");
        for (uint32_t i = 0; i < count; i++) {
            put(w, i != 0 ? ",(" : "(");
            if (putString(w) != 0)
                return -1;
            put(w, ",");
            if (putString(w) != 0)
                return -1;
            put(w, ")");
        }
        put(w, ")");
        return 0;
    /* dumpBytes filters out the end marker and unknown types before calling, so this answers only
       a type that has no case above. */
    default:
        return -2;
    }
}

/* Prints the id, by name if the table has one, then the fields in brackets. Id 7 without a name,
   followed by a true bool, the int 5 and the end marker, gives 7[True,5]. */
static void dumpBytes(DumpWalk *w, const LRPC2MessageTableDesc *table)
{
    if (w->end - w->p < 2) {
        put(w, "<msg-type-missing>");
        return;
    }
    uint16_t id;
    memcpy(&id, w->p, 2);
    w->p += 2;
    const char *name = LRPC2MessageName(table, id);
    if (name != NULL)
        put(w, name);
    else
        putNumber(w, "%lld", id);
    put(w, "[");
    int first = 1;
    while (w->p < w->end) {
        unsigned char type = *w->p++;
        if (type == LRPC2_FIELD_END) {
            put(w, "]");
            return;
        }
        /* The length of an unknown field can't be told, so there is no way to find the field after
           it and the walk stops. */
        if (type > LRPC2_FIELD_PROTECTED_BLOB) {
            put(w, "<unknown MsgType>");
            return;
        }
        if (!first)
            put(w, ",");
        first = 0;
        if (putField(w, type) != 0) {
            put(w, "<incomplete>");
            return;
        }
    }
    /* The data ran out before an end marker, as it does for a message dumped while it still lacks
       one. */
    put(w, "<incomplete>");
}

char *LRPC2MsgDump(const LRPC2Msg *msg)
{
    PkwBuffer out;
    pkwBufferInit(&out, 512);
    DumpWalk w;
    memset(&w, 0, sizeof(w));
    w.out = &out;
    if (msg == NULL) {
        put(&w, "Msg=0");
    } else if (msg->state == LRPC2_MSG_COMPLETE) {
        w.p = msg->dataStart;
        w.end = msg->dataEnd;
        dumpBytes(&w, msg->table);
    } else {
        const unsigned char *start = pkwBufferData(&msg->buffer);
        size_t held = pkwBufferLength(&msg->buffer);
        /* Checked before the reserve is added, since the start would otherwise lie past the bytes
           held. A buffer with exactly the reserve passes, and dumpBytes then reports the missing
           id. */
        if (start == NULL || held < msg->headerReserve) {
            put(&w, "<msg-type-missing>");
        } else {
            w.p = start + msg->headerReserve;
            w.end = start + held;
            if (msg->pendingSet != 0) {
                /* pendingCountPos is an offset from the start of the buffer, reserve included, so
                   it is added to `start` and not to w.p. */
                w.pendingCountAt = start + msg->pendingCountPos;
                w.pendingCount = msg->pendingCount;
            }
            dumpBytes(&w, msg->table);
        }
    }
    /* The terminator makes the buffer a C string before it is detached and handed to the caller.
       If it can't be added, the partial text is released and the result is NULL. */
    if (pkwBufferAppendByte(&out, '\0') == NULL) {
        pkwBufferRelease(&out, 0);
        return NULL;
    }
    return pkwBufferDetach(&out);
}
