/* PkwValueList: list-valued properties (inline or "file:" lists), cached on
 * their PkwProps object. */
#ifndef PELKIT_VALUE_LIST_H
#define PELKIT_VALUE_LIST_H

#include "lib/pelkit/client_props.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

typedef struct PkwValueItem PkwValueItem;
struct PkwValueItem {
    const char *(*get)(const PkwValueItem *item, int index);
    PkwValueItem *next;
    int count;
    char **texts;
};

struct PkwValueList {
    PkwValueItem *(*first)(const PkwValueList *list);
    PkwValueItem *(*next)(const PkwValueList *list, const PkwValueItem *item);
    PkwValueItem *(*last)(const PkwValueList *list);
    int (*count)(const PkwValueList *list);
    PkwValueItem *firstItem;
    PkwValueItem *lastItem;
    PkwValueItem *head;
};

PkwValueList *getValueList(PkwProps *props, const char *name, const char *def, int *status);
int isStringInPropertyList(PkwProps *props, const char *name, const char *text, const char *def, int *status);
int freeValueList(PkwProps *props, PkwValueList *list);

/* Pieces of one inline list text (also used for the default of an invalid
 * object); a new list, none when it has no pieces. `failed` is set on a
 * memory failure. */
PkwValueList *pkwSplitInlineList(const char *text, int *failed);
/* Items of a list file stream. `readFailed` is set when a read failed. */
PkwValueList *pkwReadListStream(PkwProps *props, FILE *stream, int *failed, int *readFailed);
void pkwDestroyValueList(PkwValueList *list);
/* Drops the whole list cache of an object (no lock taken). */
void pkwDropListCache(PkwProps *props);

PKW_END_DECLS

#endif
