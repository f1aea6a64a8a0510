/* LRPC2 messages: a message id followed by typed fields, built field by
 * field and read back in order. Every operation answers a code of
 * LRPC2MsgError (0 on success) unless it names another result. */
#ifndef PELKIT_LRPC2_MSG_H
#define PELKIT_LRPC2_MSG_H

#include <stddef.h>

#include "lib/pelkit/lrpc2_table.h"
#include "lib/pelkit/pkw_cdecl.h"

/* Declares an opaque message that holds typed fields and is read back through a cursor, in the
   order the fields were stored. The getters accept a message only in LRPC2_MSG_COMPLETE, and those
   for text, blobs, sets and arrays hand out heap copies that belong to the caller. The LRPC2Free
   helpers release such copies and can clear the memory first when `wipe` is set. */
PKW_BEGIN_DECLS

enum LRPC2MsgError {
    LRPC2_MSG_OK = 0,
    LRPC2_MSG_NO_MEMORY = 200,
    LRPC2_MSG_UNEXPECTED = 201,
    /* The cursor stays on the field, so the caller can go on with the getter that fits. */
    LRPC2_MSG_WRONG_TYPE = 202,
    /* Covers three cases in the readers: the cursor is at the end of the data, the next byte is
       LRPC2_FIELD_END, or a value is cut short. */
    LRPC2_MSG_AT_END = 203,
    LRPC2_MSG_NOT_COMPLETE = 204,
    LRPC2_MSG_CIPHER_UNSUPPORTED = 205,
    LRPC2_MSG_CIPHER_ERROR = 206,
    LRPC2_MSG_INVALID = 207,
};

enum LRPC2MsgState {
    LRPC2_MSG_RELEASED = 0,
    LRPC2_MSG_BUILDING = 16,
    LRPC2_MSG_INVALID_STATE = 17,
    LRPC2_MSG_COMPLETE = 32,
};

/* Each value is the type byte stored in front of a field. The dump treats a byte above
   LRPC2_FIELD_PROTECTED_BLOB as unknown, so a type added after it must move that bound too. */
enum LRPC2FieldType {
    LRPC2_FIELD_END = 0,
    LRPC2_FIELD_BOOL = 1,
    LRPC2_FIELD_INT = 2,
    LRPC2_FIELD_UINT = 3,
    LRPC2_FIELD_STRING = 4,
    LRPC2_FIELD_PASSWORD = 5,
    LRPC2_FIELD_BLOB = 6,
    LRPC2_FIELD_STRING_SET = 7,
    LRPC2_FIELD_KEY_VALUE_SET = 8,
    LRPC2_FIELD_PROTECTED_BLOB = 9,
};

/* Tells a null value from an empty one, whose length is 0. As the count of a set it is refused. */
#define LRPC2_NULL_LENGTH 0xFFFFFFFFu

typedef struct LRPC2Msg LRPC2Msg;

/* A list of these ends at the entry where both pointers are NULL, so a pair may hold one null but
   not two. */
typedef struct LRPC2KeyValue {
    char *key;
    char *value;
} LRPC2KeyValue;

/* Three cases look alike and must stay apart: an empty string has length 0 and a non-NULL text, a
   null member has LRPC2_NULL_LENGTH and NULL, and the list's end has 0 and NULL. */
typedef struct LRPC2CountedString {
    unsigned length;
    char *text;
} LRPC2CountedString;

/* Creating, completing, releasing. */
LRPC2Msg *LRPC2MsgNew(int id, const LRPC2MessageTableDesc *table, unsigned headerReserve, int *error);
int LRPC2MsgFinalize(LRPC2Msg *msg);
/* Without copy the message takes over `bytes` (from malloc) on success only;
 * on failure they stay the caller's. */
LRPC2Msg *LRPC2MsgFromBytes(unsigned char *bytes, size_t size, int copy, const LRPC2MessageTableDesc *table,
                            unsigned headerReserve, int *error);
int LRPC2MsgGetBytes(LRPC2Msg *msg, unsigned char **data, size_t *length);
void LRPC2MsgFree(LRPC2Msg *msg);
int LRPC2MsgGetId(const LRPC2Msg *msg, int *id);
int LRPC2MsgGetOneWay(const LRPC2Msg *msg, int *flag);
int LRPC2MsgValidate(const unsigned char *bytes, size_t length);

/* State and layout, for the session code and diagnostics. */
int LRPC2MsgState(const LRPC2Msg *msg);
unsigned LRPC2MsgHeaderReserve(const LRPC2Msg *msg);
int LRPC2MsgIsSensitive(const LRPC2Msg *msg);

/* Adding fields. */
int LRPC2MsgAddBool(LRPC2Msg *msg, int value);
int LRPC2MsgAddInt(LRPC2Msg *msg, int value);
int LRPC2MsgAddUInt(LRPC2Msg *msg, unsigned value);
int LRPC2MsgAddString(LRPC2Msg *msg, const char *text);
int LRPC2MsgAddPassword(LRPC2Msg *msg, const char *text);
int LRPC2MsgAddBlob(LRPC2Msg *msg, const void *data, size_t length);
int LRPC2MsgAddStringArray(LRPC2Msg *msg, const char *const *array);
int LRPC2MsgBeginStringSet(LRPC2Msg *msg);
int LRPC2MsgAddToStringSet(LRPC2Msg *msg, const char *text);
int LRPC2MsgAddBytesToStringSet(LRPC2Msg *msg, const void *bytes, size_t length);
int LRPC2MsgAddKeyValueArray(LRPC2Msg *msg, const LRPC2KeyValue *pairs);
int LRPC2MsgBeginKeyValueSet(LRPC2Msg *msg);
int LRPC2MsgAddKeyValue(LRPC2Msg *msg, const char *key, const char *value);

/* Reading fields, in order. */
int LRPC2MsgCheckReadable(const LRPC2Msg *msg);
int LRPC2MsgPeekType(const LRPC2Msg *msg, int *type);
int LRPC2MsgGetBool(LRPC2Msg *msg, int *value);
int LRPC2MsgGetInt(LRPC2Msg *msg, int *value);
int LRPC2MsgGetUInt(LRPC2Msg *msg, unsigned *value);
int LRPC2MsgGetString(LRPC2Msg *msg, char **text);
int LRPC2MsgGetPassword(LRPC2Msg *msg, char **text);
int LRPC2MsgGetBlob(LRPC2Msg *msg, void **data, size_t *length);
int LRPC2MsgGetStringSet(LRPC2Msg *msg, char ***array);
int LRPC2MsgGetCountedStringSet(LRPC2Msg *msg, LRPC2CountedString **records);
int LRPC2MsgGetKeyValueSet(LRPC2Msg *msg, LRPC2KeyValue **pairs);
int LRPC2MsgGetBoolArray(LRPC2Msg *msg, int **ints, int count);
int LRPC2MsgGetIntArray(LRPC2Msg *msg, int **ints, int count);

/* Release helpers. */
void LRPC2FreeWiped(void *memory, size_t length, int wipe);
void LRPC2FreeString(char *text, int wipe);
void LRPC2FreeStringList(char **list, int wipe);
void LRPC2FreeStringListPlain(char **list);
void LRPC2FreeKeyValueList(LRPC2KeyValue *pairs, int wipe);
void LRPC2FreeCountedStringList(LRPC2CountedString *records, int wipe);
int LRPC2StringListLength(char *const *list);

/* Diagnostics. */
char *LRPC2MsgDump(const LRPC2Msg *msg);
const char *LRPC2MsgErrorName(int code);
/* Gives the number of characters matched, so a full match is a result equal to strlen(text), not
   merely a positive one. Pattern "a*b" gives 3 on "aab" but 2 on "aac". It is -1 when the text
   runs out under a literal or the walk is given up, -2 for a malformed pattern or no memory for
   its program, and -3 for a NULL argument. */
int LRPC2MsgMatch(const char *text, const char *pattern);

PKW_END_DECLS

#endif
