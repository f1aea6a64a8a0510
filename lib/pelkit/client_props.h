/* PkwProps: the module framework's key/value configuration object, with the
 * directory agent's four settings values, typed getters and value lists.
 * Operations report negative errno values (0 success). */
#ifndef PELKIT_CLIENT_PROPS_H
#define PELKIT_CLIENT_PROPS_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define PKW_PROPS_MAGIC 0x39A7B842u
#define PKW_PROPS_LINE 1024

enum PkwPropsStatus {
    PKW_PROPS_OK = 0,
    PKW_PROPS_PERM = -1,
    PKW_PROPS_NOENT = -2,
    PKW_PROPS_IO = -5,
    PKW_PROPS_NOMEM = -12,
    PKW_PROPS_INVAL = -22,
    PKW_PROPS_SECURITY = -125,
};

enum PkwEntryKind { PKW_ENTRY_KSET = 0, PKW_ENTRY_PROPERTY = 1 };

enum PkwTraceLevel {
    PKW_TRACE_NONE = 0,
    PKW_TRACE_ERROR = 1,
    PKW_TRACE_WARNING = 2,
    PKW_TRACE_INFO = 3,
    PKW_TRACE_DEBUG = 4,
    PKW_TRACE_TRACE = 5,
    PKW_TRACE_LOCK = 6,
};

typedef struct PkwPropEntry {
    int kind;
    char *name;
    char *value;
    char *rawValue;
    struct PkwPropEntry *next;
    struct PkwPropEntry *prev;
} PkwPropEntry;

typedef struct PkwFreeEntry {
    int kind; /* 0 plain memory block, 1 value list */
    void *pointer;
    char *name;
    struct PkwFreeEntry *next;
} PkwFreeEntry;

typedef struct PkwValueList PkwValueList;
typedef struct PkwProps PkwProps;

struct PkwProps {
    int (*isLoaded)(PkwProps *props);
    int (*propertyCount)(PkwProps *props);
    int (*freeValueList)(PkwProps *props, PkwValueList *list);
    const char *(*getProperty)(PkwProps *props, const char *name, int *status);
    const char *(*getPropertyWithDefault_r)(PkwProps *props, const char *name, const char *def, int *status);
    long (*getInt)(PkwProps *props, const char *name, long def, int *status);
    unsigned long (*getUInt)(PkwProps *props, const char *name, unsigned long def, int *status);
    int (*getBool)(PkwProps *props, const char *name, int def, int *status);
    int (*isStringInPropertyList)(PkwProps *props, const char *name, const char *text, const char *def,
                                  int *status);
    PkwValueList *(*getValueList)(PkwProps *props, const char *name, const char *def, int *status);
    uint32_t magic;
    int loaded;
    int expand;
    int spare;
    PkwPropEntry *entries;
    PkwFreeEntry *listCache;
    int traceFd;
    int traceLevel;
    int (*loadFromStream)(PkwProps *props, FILE *stream, int expandFlag);
    int (*loadFromFile)(PkwProps *props, const char *path, int expandFlag);
    void *unset;
    void (*dump)(PkwProps *props);
    /* Guards the list cache: lookups of concurrent threads fill it. */
    pthread_mutex_t cacheLock;
    PkwProps *registryNext;
    PkwProps *registryPrev;
};

int newProps(PkwProps **props, int expandFlag, int spare);
int newPropsFromFile(PkwProps **props, const char *path, int expandFlag, int spare);
int newPropsFromStream(PkwProps **props, FILE *stream, int expandFlag, int spare);
int freeProps(PkwProps *props);
int pkwPropsValid(const PkwProps *props);

int isLoaded(PkwProps *props);
int propertyCount(PkwProps *props);
int loadFromFile(PkwProps *props, const char *path, int expandFlag);
int loadFromStream(PkwProps *props, FILE *stream, int expandFlag);
const char *getProperty(PkwProps *props, const char *name, int *status);
const char *getPropertyWithDefault_r(PkwProps *props, const char *name, const char *def, int *status);
long getInt(PkwProps *props, const char *name, long def, int *status);
unsigned long getUInt(PkwProps *props, const char *name, unsigned long def, int *status);
int getBool(PkwProps *props, const char *name, int def, int *status);
void dump(PkwProps *props);

/* The value of a settings file's content (`length` bytes and a NUL after
 * them, trimmed in place): a new string, "<unknown>" for an empty content
 * or one holding a control byte other than a final line feed. */
char *pkwSettingValue(char *content, size_t length);

/* The entry of a name within one kind (case-insensitive), or none. */
PkwPropEntry *pkwFindEntry(PkwProps *props, int kind, const char *name);

/* The convention callers use to report a non-zero status; the text is
 * written into `out` (at most `size` - 1 characters). */
void pkwPropsStatusText(int status, const char *subject, char *out, size_t size);

/* The status a refused secure open maps to. */
int pkwPropsStatusFromSecure(int secureStatus);

/* Trace records of the object (written only when tracing is on). */
void pkwTraceV(PkwProps *props, int level, const char *function, int line, const char *const *pieces,
               size_t count);
#define PKW_TRACE(props, level, ...)                                                          \
    do {                                                                                      \
        if ((props) && (props)->traceLevel >= (level) && (props)->traceFd >= 0) {             \
            const char *pkwPieces_[] = {__VA_ARGS__};                                         \
            pkwTraceV((props), (level), __func__, __LINE__, pkwPieces_,                       \
                      sizeof pkwPieces_ / sizeof pkwPieces_[0]);                              \
        }                                                                                     \
    } while (0)

/* Text transforms of values (all results are new strings from malloc). */
int pkwInQuoteAt(const char *text, size_t position);
int pkwEscapedAt(const char *text, size_t position);
char *decodeEscapes(const char *text);
char *stripQuotes(const char *text);
char *pkwNormaliseBlanks(const char *text);
char *pkwDecodeControls(const char *text);
char *pkwHandleDollars(PkwProps *props, const char *text, int expandFlag);

PKW_END_DECLS

#endif
