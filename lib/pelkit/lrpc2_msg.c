/* Building, completing, validating and releasing LRPC2 messages. */
#include "lib/pelkit/lrpc2_msg_internal.h"

#include <stdlib.h>
#include <string.h>

static const unsigned char kZeros[64];

static unsigned char flagsForId(const LRPC2MessageTableDesc *table, int id)
{
    const LRPC2MessageType *row = LRPC2FindMessageType(table, id);
    unsigned char flags = 0;
    if (row != NULL) {
        if (row->flags & LRPC2_ROW_SENSITIVE)
            flags |= LRPC2_MSG_FLAG_SENSITIVE;
        if (row->flags & LRPC2_ROW_ONE_WAY)
            flags |= LRPC2_MSG_FLAG_ONE_WAY;
    }
    return flags;
}

static void setError(int *error, int code)
{
    if (error != NULL)
        *error = code;
}

LRPC2Msg *LRPC2MsgNew(int id, const LRPC2MessageTableDesc *table, unsigned headerReserve, int *error)
{
    if (table == NULL || LRPC2FindMessageType(table, id) == NULL) {
        setError(error, LRPC2_MSG_INVALID);
        return NULL;
    }
    LRPC2Msg *msg = calloc(1, sizeof(*msg));
    if (msg == NULL) {
        setError(error, LRPC2_MSG_NO_MEMORY);
        return NULL;
    }
    msg->state = LRPC2_MSG_BUILDING;
    msg->table = table;
    msg->flags = flagsForId(table, id);
    msg->headerReserve = headerReserve;
    pkwBufferInit(&msg->buffer, 0);
    unsigned left = headerReserve;
    int ok = 1;
    while (ok && left > 0) {
        unsigned chunk = left < sizeof(kZeros) ? left : (unsigned)sizeof(kZeros);
        ok = pkwBufferAppend(&msg->buffer, chunk, kZeros) != NULL;
        left -= chunk;
    }
    uint16_t wireId = (uint16_t)id;
    if (!ok || pkwBufferAppend(&msg->buffer, sizeof(wireId), &wireId) == NULL) {
        pkwBufferRelease(&msg->buffer, 0);
        free(msg);
        setError(error, LRPC2_MSG_NO_MEMORY);
        return NULL;
    }
    setError(error, 0);
    return msg;
}

int LRPC2MsgState(const LRPC2Msg *msg)
{
    return msg != NULL ? msg->state : LRPC2_MSG_RELEASED;
}

unsigned LRPC2MsgHeaderReserve(const LRPC2Msg *msg)
{
    return msg != NULL ? msg->headerReserve : 0;
}

int LRPC2MsgIsSensitive(const LRPC2Msg *msg)
{
    return msg != NULL && (msg->flags & LRPC2_MSG_FLAG_SENSITIVE) != 0;
}

static int closeOpenSet(LRPC2Msg *msg)
{
    if (msg->pendingSet == 0)
        return 0;
    uint32_t count = msg->pendingCount;
    msg->pendingSet = 0;
    msg->pendingCount = 0;
    if (pkwBufferWriteAt(&msg->buffer, msg->pendingCountPos, sizeof(count), &count) == NULL) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_NO_MEMORY;
    }
    return 0;
}

int lrpc2MsgPrepareAdd(LRPC2Msg *msg, int member)
{
    if (msg == NULL || msg->state == LRPC2_MSG_INVALID_STATE || msg->state == LRPC2_MSG_RELEASED)
        return LRPC2_MSG_INVALID;
    if (msg->state != LRPC2_MSG_BUILDING)
        return LRPC2_MSG_AT_END;
    return member ? 0 : closeOpenSet(msg);
}

int lrpc2MsgAppend(LRPC2Msg *msg, const void *bytes, size_t length)
{
    int ok;
    if (msg->flags & LRPC2_MSG_FLAG_SENSITIVE)
        ok = pkwBufferReserveWiped(&msg->buffer, length) != NULL &&
             pkwBufferAppend(&msg->buffer, length, bytes) != NULL;
    else
        ok = pkwBufferAppend(&msg->buffer, length, bytes) != NULL;
    if (!ok) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_NO_MEMORY;
    }
    return 0;
}

int lrpc2MsgAppendCounted(LRPC2Msg *msg, const void *bytes, size_t length, int isNull)
{
    if (!isNull && length >= LRPC2_NULL_LENGTH) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_NO_MEMORY;
    }
    uint32_t wireLength = isNull ? LRPC2_NULL_LENGTH : (uint32_t)length;
    int rc = lrpc2MsgAppend(msg, &wireLength, sizeof(wireLength));
    if (rc == 0 && !isNull && length != 0)
        rc = lrpc2MsgAppend(msg, bytes, length);
    return rc;
}

static int appendTyped(LRPC2Msg *msg, unsigned char type, const void *value, size_t length)
{
    int rc = lrpc2MsgAppend(msg, &type, 1);
    if (rc == 0)
        rc = lrpc2MsgAppend(msg, value, length);
    return rc;
}

int LRPC2MsgAddBool(LRPC2Msg *msg, int value)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    unsigned char b = value != 0;
    return appendTyped(msg, LRPC2_FIELD_BOOL, &b, 1);
}

int LRPC2MsgAddInt(LRPC2Msg *msg, int value)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    int32_t v = value;
    return appendTyped(msg, LRPC2_FIELD_INT, &v, sizeof(v));
}

int LRPC2MsgAddUInt(LRPC2Msg *msg, unsigned value)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    uint32_t v = value;
    return appendTyped(msg, LRPC2_FIELD_UINT, &v, sizeof(v));
}

static int addCounted(LRPC2Msg *msg, unsigned char type, const void *bytes, size_t length, int isNull)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    rc = lrpc2MsgAppend(msg, &type, 1);
    return rc != 0 ? rc : lrpc2MsgAppendCounted(msg, bytes, length, isNull);
}

int LRPC2MsgAddString(LRPC2Msg *msg, const char *text)
{
    return addCounted(msg, LRPC2_FIELD_STRING, text, text ? strlen(text) : 0, text == NULL);
}

int LRPC2MsgAddPassword(LRPC2Msg *msg, const char *text)
{
    return addCounted(msg, LRPC2_FIELD_PASSWORD, text, text ? strlen(text) : 0, text == NULL);
}

int LRPC2MsgAddBlob(LRPC2Msg *msg, const void *data, size_t length)
{
    return addCounted(msg, LRPC2_FIELD_BLOB, data, data ? length : 0, data == NULL);
}

static int appendCount(LRPC2Msg *msg, unsigned char type, uint32_t count)
{
    int rc = lrpc2MsgAppend(msg, &type, 1);
    return rc != 0 ? rc : lrpc2MsgAppend(msg, &count, sizeof(count));
}

int LRPC2MsgAddStringArray(LRPC2Msg *msg, const char *const *array)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    if (array == NULL)
        return LRPC2_MSG_UNEXPECTED;
    size_t count = 0;
    while (array[count] != NULL)
        count++;
    if (count >= LRPC2_NULL_LENGTH) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_NO_MEMORY;
    }
    rc = appendCount(msg, LRPC2_FIELD_STRING_SET, (uint32_t)count);
    for (size_t i = 0; rc == 0 && i < count; i++)
        rc = lrpc2MsgAppendCounted(msg, array[i], strlen(array[i]), 0);
    return rc;
}

static int beginSet(LRPC2Msg *msg, unsigned char type, unsigned char pending)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    size_t pos = pkwBufferLength(&msg->buffer) + 1;
    rc = appendCount(msg, type, 0);
    if (rc == 0) {
        msg->pendingSet = pending;
        msg->pendingCount = 0;
        msg->pendingCountPos = pos;
    }
    return rc;
}

int LRPC2MsgBeginStringSet(LRPC2Msg *msg)
{
    return beginSet(msg, LRPC2_FIELD_STRING_SET, LRPC2_PENDING_STRING_SET);
}

int LRPC2MsgBeginKeyValueSet(LRPC2Msg *msg)
{
    return beginSet(msg, LRPC2_FIELD_KEY_VALUE_SET, LRPC2_PENDING_KEY_VALUE_SET);
}

/* A set-member call needs its set open; a refused call spoils the message. */
static int prepareMember(LRPC2Msg *msg, unsigned char pending)
{
    int rc = lrpc2MsgPrepareAdd(msg, 1);
    if (rc != 0)
        return rc;
    if (msg->pendingSet != pending || msg->pendingCount >= LRPC2_NULL_LENGTH - 1) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_UNEXPECTED;
    }
    return 0;
}

int LRPC2MsgAddToStringSet(LRPC2Msg *msg, const char *text)
{
    int rc = prepareMember(msg, LRPC2_PENDING_STRING_SET);
    if (rc != 0)
        return rc;
    msg->pendingCount++;
    return lrpc2MsgAppendCounted(msg, text ? text : "", text ? strlen(text) : 0, 0);
}

int LRPC2MsgAddBytesToStringSet(LRPC2Msg *msg, const void *bytes, size_t length)
{
    int rc = prepareMember(msg, LRPC2_PENDING_STRING_SET);
    if (rc != 0)
        return rc;
    msg->pendingCount++;
    int isNull = bytes == NULL || length == 0;
    return lrpc2MsgAppendCounted(msg, bytes, isNull ? 0 : length, isNull);
}

static int appendText(LRPC2Msg *msg, const char *text)
{
    return lrpc2MsgAppendCounted(msg, text, text ? strlen(text) : 0, text == NULL);
}

int LRPC2MsgAddKeyValueArray(LRPC2Msg *msg, const LRPC2KeyValue *pairs)
{
    int rc = lrpc2MsgPrepareAdd(msg, 0);
    if (rc != 0)
        return rc;
    if (pairs == NULL)
        return LRPC2_MSG_UNEXPECTED;
    size_t count = 0;
    while (pairs[count].key != NULL || pairs[count].value != NULL)
        count++;
    if (count >= LRPC2_NULL_LENGTH) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_NO_MEMORY;
    }
    rc = appendCount(msg, LRPC2_FIELD_KEY_VALUE_SET, (uint32_t)count);
    for (size_t i = 0; rc == 0 && i < count; i++) {
        rc = appendText(msg, pairs[i].key);
        if (rc == 0)
            rc = appendText(msg, pairs[i].value);
    }
    return rc;
}

int LRPC2MsgAddKeyValue(LRPC2Msg *msg, const char *key, const char *value)
{
    int rc = prepareMember(msg, LRPC2_PENDING_KEY_VALUE_SET);
    if (rc != 0)
        return rc;
    if (key == NULL && value == NULL) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_WRONG_TYPE;
    }
    msg->pendingCount++;
    rc = appendText(msg, key);
    return rc != 0 ? rc : appendText(msg, value);
}

int LRPC2MsgFinalize(LRPC2Msg *msg)
{
    if (msg == NULL || msg->state == LRPC2_MSG_INVALID_STATE || msg->state == LRPC2_MSG_RELEASED)
        return LRPC2_MSG_INVALID;
    if (msg->state != LRPC2_MSG_BUILDING)
        return LRPC2_MSG_AT_END;
    int rc = closeOpenSet(msg);
    if (rc != 0)
        return rc;
    unsigned char end = LRPC2_FIELD_END;
    rc = lrpc2MsgAppend(msg, &end, 1);
    if (rc != 0)
        return rc;
    size_t size = pkwBufferLength(&msg->buffer);
    unsigned char *bytes = (msg->flags & LRPC2_MSG_FLAG_SENSITIVE) ? pkwBufferDetachWiped(&msg->buffer)
                                                                    : pkwBufferDetach(&msg->buffer);
    if (bytes == NULL) {
        msg->state = LRPC2_MSG_INVALID_STATE;
        return LRPC2_MSG_NO_MEMORY;
    }
    msg->bytes = bytes;
    msg->size = size;
    msg->dataStart = bytes + msg->headerReserve;
    msg->dataEnd = bytes + size;
    msg->cursor = msg->dataStart + 2;
    msg->state = LRPC2_MSG_COMPLETE;
    return 0;
}

/* Skips counted bytes at *pos; 0 when they fit before end. */
static int skipCounted(const unsigned char **pos, const unsigned char *end)
{
    const unsigned char *value;
    uint32_t length;
    int isNull;
    return lrpc2ReadCounted(pos, end, &value, &length, &isNull);
}

int lrpc2ReadCounted(const unsigned char **pos, const unsigned char *end, const unsigned char **value,
                     uint32_t *length, int *isNull)
{
    const unsigned char *p = *pos;
    if ((size_t)(end - p) < 4)
        return LRPC2_MSG_AT_END;
    uint32_t n;
    memcpy(&n, p, 4);
    p += 4;
    if (n == LRPC2_NULL_LENGTH) {
        *value = NULL;
        *length = 0;
        *isNull = 1;
        *pos = p;
        return 0;
    }
    if ((size_t)(end - p) < n)
        return LRPC2_MSG_AT_END;
    *value = p;
    *length = n;
    *isNull = 0;
    *pos = p + n;
    return 0;
}

int LRPC2MsgValidate(const unsigned char *bytes, size_t length)
{
    if (bytes == NULL || length < 2)
        return 0;
    const unsigned char *p = bytes + 2;
    const unsigned char *end = bytes + length;
    if (p == end)
        return 0;
    while (p < end) {
        unsigned char type = *p++;
        uint32_t count;
        switch (type) {
        case LRPC2_FIELD_END:
            return p == end;
        case LRPC2_FIELD_BOOL:
            if (end - p < 1)
                return 0;
            p += 1;
            break;
        case LRPC2_FIELD_INT:
        case LRPC2_FIELD_UINT:
            if (end - p < 4)
                return 0;
            p += 4;
            break;
        case LRPC2_FIELD_STRING:
        case LRPC2_FIELD_PASSWORD:
        case LRPC2_FIELD_BLOB:
        case LRPC2_FIELD_PROTECTED_BLOB:
            if (skipCounted(&p, end) != 0)
                return 0;
            break;
        case LRPC2_FIELD_STRING_SET:
        case LRPC2_FIELD_KEY_VALUE_SET: {
            if (end - p < 4)
                return 0;
            memcpy(&count, p, 4);
            p += 4;
            uint64_t items = type == LRPC2_FIELD_STRING_SET ? count : 2u * (uint64_t)count;
            /* every item needs at least its 4-byte length */
            if (items > (uint64_t)(end - p) / 4)
                return 0;
            for (uint64_t i = 0; i < items; i++)
                if (skipCounted(&p, end) != 0)
                    return 0;
            break;
        }
        default:
            return 0;
        }
    }
    return 0;
}

LRPC2Msg *LRPC2MsgFromBytes(unsigned char *bytes, size_t size, int copy, const LRPC2MessageTableDesc *table,
                            unsigned headerReserve, int *error)
{
    if (bytes == NULL || size == 0 || size <= headerReserve || table == NULL ||
        !LRPC2MsgValidate(bytes + headerReserve, size - headerReserve)) {
        setError(error, LRPC2_MSG_INVALID);
        return NULL;
    }
    LRPC2Msg *msg = calloc(1, sizeof(*msg));
    if (msg == NULL) {
        setError(error, LRPC2_MSG_NO_MEMORY);
        return NULL;
    }
    unsigned char *own = bytes;
    if (copy) {
        own = malloc(size);
        if (own == NULL) {
            free(msg);
            setError(error, LRPC2_MSG_NO_MEMORY);
            return NULL;
        }
        memcpy(own, bytes, size);
    }
    uint16_t id;
    memcpy(&id, own + headerReserve, sizeof(id));
    msg->state = LRPC2_MSG_COMPLETE;
    msg->table = table;
    msg->flags = flagsForId(table, id);
    msg->headerReserve = headerReserve;
    pkwBufferInit(&msg->buffer, 0);
    msg->bytes = own;
    msg->size = size;
    msg->dataStart = own + headerReserve;
    msg->dataEnd = own + size;
    msg->cursor = msg->dataStart + 2;
    setError(error, 0);
    return msg;
}

int LRPC2MsgGetBytes(LRPC2Msg *msg, unsigned char **data, size_t *length)
{
    if (msg != NULL && msg->state == LRPC2_MSG_BUILDING) {
        if (data != NULL)
            *data = NULL;
        if (length != NULL)
            *length = 0;
        return LRPC2_MSG_NOT_COMPLETE;
    }
    if (msg == NULL || msg->state != LRPC2_MSG_COMPLETE)
        return LRPC2_MSG_INVALID;
    if (data != NULL)
        *data = msg->bytes;
    if (length != NULL)
        *length = msg->size;
    return 0;
}

void LRPC2MsgFree(LRPC2Msg *msg)
{
    if (msg == NULL)
        return;
    int wipe = (msg->flags & LRPC2_MSG_FLAG_SENSITIVE) != 0;
    if (msg->buffer.start != NULL) {
        if (wipe)
            explicit_bzero(msg->buffer.start, (size_t)(msg->buffer.end - msg->buffer.start));
        pkwBufferRelease(&msg->buffer, 0);
    }
    if (msg->bytes != NULL) {
        if (wipe)
            explicit_bzero(msg->bytes, msg->size);
        free(msg->bytes);
    }
    explicit_bzero(msg, sizeof(*msg));
    free(msg);
}

int LRPC2MsgGetId(const LRPC2Msg *msg, int *id)
{
    if (msg == NULL || msg->state != LRPC2_MSG_COMPLETE)
        return LRPC2_MSG_INVALID;
    uint16_t v;
    memcpy(&v, msg->dataStart, sizeof(v));
    if (id != NULL)
        *id = v;
    return 0;
}

int LRPC2MsgGetOneWay(const LRPC2Msg *msg, int *flag)
{
    if (msg == NULL || msg->state != LRPC2_MSG_COMPLETE)
        return LRPC2_MSG_INVALID;
    if (flag != NULL)
        *flag = (msg->flags & LRPC2_MSG_FLAG_ONE_WAY) != 0;
    return 0;
}

const char *LRPC2MsgErrorName(int code)
{
    switch (code) {
    case 200: return "Out of memory";
    case 201: return "Unexpected data";
    case 202: return "Incorrect data type";
    case 203: return "At end of message";
    case 204: return "Message not completed";
    case 205: return "Encryption type not supported";
    case 206: return "Encryption or decryption error";
    case 207: return "Message invalid";
    default: return NULL;
    }
}
