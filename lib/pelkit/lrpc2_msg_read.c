/* Reading the fields of a complete LRPC2 message in order. Nothing is
 * allocated from a count before the counted bytes are known to be there. */
#include "lib/pelkit/lrpc2_msg_internal.h"

#include <stdlib.h>
#include <string.h>

/* Reads fields from a complete message by checking the type byte under the cursor, decoding the
   value behind it and then moving the cursor past both. This check comes first in the typed
   getters; it moves nothing, and it answers LRPC2_MSG_AT_END both at the end of the data and on an
   end marker. Single values and sets advance the cursor only once they have fully succeeded, so
   after a failure the same field can be read again. Sets are walked once by readSetCount to prove
   their entries are present, and a second time to copy them. The release helpers at the end rely
   on the terminators that the set getters leave in their lists. */
int lrpc2MsgPrepareRead(const LRPC2Msg *msg, int type)
{
    if (msg == NULL || msg->state != LRPC2_MSG_COMPLETE)
        return LRPC2_MSG_INVALID;
    if (msg->cursor >= msg->dataEnd)
        return LRPC2_MSG_AT_END;
    int next = *msg->cursor;
    if (next == type)
        return 0;
    return next == LRPC2_FIELD_END ? LRPC2_MSG_AT_END : LRPC2_MSG_WRONG_TYPE;
}

/* Looks only at the state and the position, not at the next byte, so it gives 0 when the cursor
   stands on an end marker. */
int LRPC2MsgCheckReadable(const LRPC2Msg *msg)
{
    if (msg == NULL || msg->state != LRPC2_MSG_COMPLETE)
        return LRPC2_MSG_INVALID;
    return msg->cursor >= msg->dataEnd ? LRPC2_MSG_AT_END : 0;
}

int LRPC2MsgPeekType(const LRPC2Msg *msg, int *type)
{
    int rc = LRPC2MsgCheckReadable(msg);
    /* An end marker is reported as type LRPC2_FIELD_END with result 0, so a loop over the fields
       must test the type as well as the result. */
    if (rc == 0 && type != NULL)
        *type = *msg->cursor;
    return rc;
}

static int readFixed(LRPC2Msg *msg, int type, void *out, size_t size)
{
    int rc = lrpc2MsgPrepareRead(msg, type);
    if (rc != 0)
        return rc;
    /* The 1 is the type byte: an int needs 5 bytes from the cursor, a bool 2. */
    if ((size_t)(msg->dataEnd - msg->cursor) < 1 + size)
        return LRPC2_MSG_AT_END;
    if (out != NULL)
        memcpy(out, msg->cursor + 1, size);
    msg->cursor += 1 + size;
    return 0;
}

int LRPC2MsgGetBool(LRPC2Msg *msg, int *value)
{
    unsigned char b;
    int rc = readFixed(msg, LRPC2_FIELD_BOOL, &b, 1);
    /* The stored byte is passed on as it is, so a true value may be any non-zero number up to 255. */
    if (rc == 0 && value != NULL)
        *value = b;
    return rc;
}

int LRPC2MsgGetInt(LRPC2Msg *msg, int *value)
{
    int32_t v;
    int rc = readFixed(msg, LRPC2_FIELD_INT, &v, sizeof(v));
    if (rc == 0 && value != NULL)
        *value = v;
    return rc;
}

int LRPC2MsgGetUInt(LRPC2Msg *msg, unsigned *value)
{
    uint32_t v;
    int rc = readFixed(msg, LRPC2_FIELD_UINT, &v, sizeof(v));
    if (rc == 0 && value != NULL)
        *value = v;
    return rc;
}

/* A terminated copy of counted bytes, none for the null value. */
static int copyText(const unsigned char *value, uint32_t length, int isNull, char **text)
{
    if (isNull) {
        *text = NULL;
        return 0;
    }
    /* Widened before the addition, so the room for the terminator is not lost to 32-bit
       wraparound. */
    char *copy = malloc((size_t)length + 1);
    if (copy == NULL)
        return LRPC2_MSG_NO_MEMORY;
    if (length != 0)
        memcpy(copy, value, length);
    copy[length] = '\0';
    *text = copy;
    return 0;
}

/* The next field of `type` as counted bytes; *next is where it ends. */
static int peekCounted(const LRPC2Msg *msg, int type, const unsigned char **next, const unsigned char **value,
                       uint32_t *length, int *isNull)
{
    int rc = lrpc2MsgPrepareRead(msg, type);
    if (rc != 0)
        return rc;
    *next = msg->cursor + 1;
    return lrpc2ReadCounted(next, msg->dataEnd, value, length, isNull);
}

static int readText(LRPC2Msg *msg, int type, char **text)
{
    const unsigned char *p, *value;
    uint32_t length;
    int isNull;
    int rc = peekCounted(msg, type, &p, &value, &length, &isNull);
    if (rc != 0)
        return rc;
    /* With a NULL `text` the field is checked and skipped without a copy. */
    if (text != NULL) {
        rc = copyText(value, length, isNull, text);
        if (rc != 0)
            return rc;
    }
    msg->cursor = p;
    return 0;
}

int LRPC2MsgGetString(LRPC2Msg *msg, char **text)
{
    return readText(msg, LRPC2_FIELD_STRING, text);
}

int LRPC2MsgGetPassword(LRPC2Msg *msg, char **text)
{
    return readText(msg, LRPC2_FIELD_PASSWORD, text);
}

int LRPC2MsgGetBlob(LRPC2Msg *msg, void **data, size_t *length)
{
    const unsigned char *p, *value;
    uint32_t n;
    int isNull;
    int rc = peekCounted(msg, LRPC2_FIELD_BLOB, &p, &value, &n, &isNull);
    if (rc != 0)
        return rc;
    /* Null gives a NULL pointer and an empty blob a real one, both with length 0, so a caller that
       must tell them apart has to look at the pointer. */
    void *copy = NULL;
    if (!isNull && data != NULL) {
        /* malloc(0) may return NULL, which would look like a lack of memory, so an empty blob asks
           for one byte. */
        copy = malloc(n != 0 ? n : 1);
        if (copy == NULL)
            return LRPC2_MSG_NO_MEMORY;
        if (n != 0)
            memcpy(copy, value, n);
    }
    if (data != NULL)
        *data = copy;
    if (length != NULL)
        *length = isNull ? 0 : n;
    msg->cursor = p;
    return 0;
}

/* Reads the count of a set and checks that `items` counted strings per
 * entry follow it; p is left after the count. */
static int readSetCount(LRPC2Msg *msg, int type, unsigned perEntry, const unsigned char **p, uint32_t *count)
{
    int rc = lrpc2MsgPrepareRead(msg, type);
    if (rc != 0)
        return rc;
    const unsigned char *q = msg->cursor + 1;
    if ((size_t)(msg->dataEnd - q) < 4)
        return LRPC2_MSG_AT_END;
    memcpy(count, q, 4);
    q += 4;
    *p = q;
    /* Walk the entries before anything is sized from the count. */
    const unsigned char *walk = q;
    /* The product is formed in 64 bits, as a 32-bit count times two strings per pair could wrap. */
    uint64_t items = (uint64_t)*count * perEntry;
    if (*count == LRPC2_NULL_LENGTH)
        return LRPC2_MSG_INVALID;
    /* Each counted string takes at least its 4-byte length, so a count that can't fit is refused
       before the loop. With 40 bytes left at most 10 strings fit, and a count of 1000 fails at
       once. */
    if (items > (uint64_t)(msg->dataEnd - walk) / 4)
        return LRPC2_MSG_AT_END;
    /* `walk` moves over the entries while *p stays at the first one for the caller's second pass. */
    for (uint64_t i = 0; i < items; i++) {
        const unsigned char *value;
        uint32_t n;
        int isNull;
        rc = lrpc2ReadCounted(&walk, msg->dataEnd, &value, &n, &isNull);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int LRPC2MsgGetStringSet(LRPC2Msg *msg, char ***array)
{
    const unsigned char *p;
    uint32_t count;
    int rc = readSetCount(msg, LRPC2_FIELD_STRING_SET, 1, &p, &count);
    if (rc != 0)
        return rc;
    /* Keeps the allocation size below within 32 bits: 0x3FFFFFFF pointers of 4 bytes make
       0xFFFFFFFC. The sum is 64-bit so that the largest count can't wrap to 0. */
    if ((uint64_t)count + 1 > 0x3FFFFFFFu)
        return LRPC2_MSG_INVALID;
    char **list = NULL;
    if (array != NULL) {
        /* The extra zeroed slot is the NULL that ends the list. An empty set therefore gives a
           list with just that entry, not a NULL list. */
        list = calloc((size_t)count + 1, sizeof(char *));
        if (list == NULL)
            return LRPC2_MSG_NO_MEMORY;
    }
    /* The entries already passed the walk in readSetCount, so what can still fail here is the
       memory for a copy. */
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *value;
        uint32_t n;
        int isNull;
        rc = lrpc2ReadCounted(&p, msg->dataEnd, &value, &n, &isNull);
        if (rc == 0 && list != NULL)
            rc = copyText(value, n, isNull, &list[i]);
        if (rc != 0) {
            /* null members leave holes, so free by count */
            for (uint32_t j = 0; list != NULL && j < i; j++)
                free(list[j]);
            free(list);
            return rc;
        }
    }
    if (array != NULL)
        *array = list;
    msg->cursor = p;
    return 0;
}

int LRPC2MsgGetCountedStringSet(LRPC2Msg *msg, LRPC2CountedString **records)
{
    if (records == NULL)
        return LRPC2_MSG_INVALID;
    *records = NULL;
    const unsigned char *p;
    uint32_t count;
    int rc = readSetCount(msg, LRPC2_FIELD_STRING_SET, 1, &p, &count);
    if (rc != 0)
        return rc;
    /* Half the bound of the plain string set, because an entry here has two 4-byte members on a
       32-bit platform. */
    if ((uint64_t)count + 1 > 0x1FFFFFFFu)
        return LRPC2_MSG_INVALID;
    /* The zeroed extra record, with length 0 and NULL text, is the terminator
       LRPC2FreeCountedStringList looks for. */
    LRPC2CountedString *list = calloc((size_t)count + 1, sizeof(*list));
    if (list == NULL)
        return LRPC2_MSG_NO_MEMORY;
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *value;
        uint32_t n;
        int isNull;
        rc = lrpc2ReadCounted(&p, msg->dataEnd, &value, &n, &isNull);
        if (rc == 0)
            rc = copyText(value, n, isNull, &list[i].text);
        if (rc != 0) {
            /* Entry i has no text when its copy fails, so only the ones before it are freed. */
            for (uint32_t j = 0; j < i; j++)
                free(list[j].text);
            free(list);
            return rc;
        }
        /* a null member keeps a length that no terminator has */
        list[i].length = isNull ? LRPC2_NULL_LENGTH : n;
    }
    *records = list;
    msg->cursor = p;
    return 0;
}

int LRPC2MsgGetKeyValueSet(LRPC2Msg *msg, LRPC2KeyValue **pairs)
{
    const unsigned char *p;
    uint32_t count;
    int rc = readSetCount(msg, LRPC2_FIELD_KEY_VALUE_SET, 2, &p, &count);
    if (rc != 0)
        return rc;
    if ((uint64_t)count + 1 > 0x1FFFFFFFu)
        return LRPC2_MSG_INVALID;
    LRPC2KeyValue *list = NULL;
    if (pairs != NULL) {
        list = calloc((size_t)count + 1, sizeof(*list));
        if (list == NULL)
            return LRPC2_MSG_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *k, *v;
        uint32_t kn, vn;
        int kNull, vNull;
        rc = lrpc2ReadCounted(&p, msg->dataEnd, &k, &kn, &kNull);
        if (rc == 0)
            rc = lrpc2ReadCounted(&p, msg->dataEnd, &v, &vn, &vNull);
        /* A pair of two nulls would read as the list's end and hide the
         * rest of the list from its release. */
        if (rc == 0 && kNull && vNull)
            rc = LRPC2_MSG_INVALID;
        /* Without a list the pairs are still decoded and checked, so skipping a set refuses a pair
           of two nulls just as reading it does. */
        if (rc == 0 && list != NULL) {
            rc = copyText(k, kn, kNull, &list[i].key);
            if (rc == 0) {
                rc = copyText(v, vn, vNull, &list[i].value);
                /* The cleanup below frees only the pairs before i, so the key of this half-made
                   pair must go here. */
                if (rc != 0)
                    free(list[i].key);
            }
        }
        if (rc != 0) {
            for (uint32_t j = 0; list != NULL && j < i; j++) {
                free(list[j].key);
                free(list[j].value);
            }
            free(list);
            return rc;
        }
    }
    if (pairs != NULL)
        *pairs = list;
    msg->cursor = p;
    return 0;
}

/* Collects `count` separate fields that follow one another, not a set with a count of its own.
   Each goes through the normal getter, so a field of another type in between ends the read with
   that getter's code. */
static int readArray(LRPC2Msg *msg, int **ints, int count, int isBool)
{
    if (ints == NULL)
        return LRPC2_MSG_INVALID;
    *ints = NULL;
    /* Nothing asked for is a success with a NULL array, and the message isn't even looked at. */
    if (count <= 0)
        return 0;
    if (count > 0x3FFFFFFF)
        return LRPC2_MSG_INVALID;
    int rc = LRPC2MsgCheckReadable(msg);
    if (rc != 0)
        return rc;
    size_t fieldSize = isBool ? 2 : 5;
    /* Tested before the allocation, so the memory asked for is bounded by the data present. Three
       ints need 15 bytes; with 14 left, 14 / 5 is 2 and the read is refused. */
    if ((size_t)(msg->dataEnd - msg->cursor) / fieldSize < (size_t)count)
        return LRPC2_MSG_AT_END;
    int *values = calloc((size_t)count, sizeof(int));
    if (values == NULL)
        return LRPC2_MSG_NO_MEMORY;
    for (int i = 0; i < count; i++) {
        rc = isBool ? LRPC2MsgGetBool(msg, &values[i]) : LRPC2MsgGetInt(msg, &values[i]);
        if (rc != 0) {
            free(values);
            return rc;
        }
    }
    *ints = values;
    return 0;
}

int LRPC2MsgGetBoolArray(LRPC2Msg *msg, int **ints, int count)
{
    return readArray(msg, ints, count, 1);
}

int LRPC2MsgGetIntArray(LRPC2Msg *msg, int **ints, int count)
{
    return readArray(msg, ints, count, 0);
}

void LRPC2FreeWiped(void *memory, size_t length, int wipe)
{
    if (memory == NULL)
        return;
    /* explicit_bzero is used because a plain memset just before free may be dropped by the
       compiler. */
    if (wipe && length != 0)
        explicit_bzero(memory, length);
    free(memory);
}

void LRPC2FreeString(char *text, int wipe)
{
    if (text == NULL)
        return;
    /* The length must be taken while the text is intact, since clearing destroys the string that
       strlen measures. */
    if (wipe)
        explicit_bzero(text, strlen(text));
    free(text);
}

void LRPC2FreeStringList(char **list, int wipe)
{
    if (list == NULL)
        return;
    for (char **p = list; *p != NULL; p++)
        LRPC2FreeString(*p, wipe);
    free(list);
}

/* Has the one-argument form, so it can be used where a release callback takes just the list. */
void LRPC2FreeStringListPlain(char **list)
{
    LRPC2FreeStringList(list, 0);
}

void LRPC2FreeKeyValueList(LRPC2KeyValue *pairs, int wipe)
{
    if (pairs == NULL)
        return;
    /* Goes on while either member is set, because a pair with one null is valid and must not end
       the loop; LRPC2FreeString accepts the NULL half. */
    for (LRPC2KeyValue *p = pairs; p->key != NULL || p->value != NULL; p++) {
        LRPC2FreeString(p->key, wipe);
        LRPC2FreeString(p->value, wipe);
    }
    free(pairs);
}

void LRPC2FreeCountedStringList(LRPC2CountedString *records, int wipe)
{
    if (records == NULL)
        return;
    /* A null member has NULL text but a length of 0xFFFFFFFF, which keeps the loop going past it;
       the length handed on is then 0, as there is nothing to clear. */
    for (LRPC2CountedString *p = records; p->length != 0 || p->text != NULL; p++)
        LRPC2FreeWiped(p->text, p->text != NULL ? p->length : 0, wipe);
    free(records);
}

/* Counts up to the first NULL entry, and a NULL list counts as 0. */
int LRPC2StringListLength(char *const *list)
{
    int n = 0;
    while (list != NULL && list[n] != NULL)
        n++;
    return n;
}
