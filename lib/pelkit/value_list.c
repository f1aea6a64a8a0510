#include "lib/pelkit/value_list.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lib/pelkit/pkw_secure.h"
#include "lib/pelkit/pkw_text.h"

/* ---- list and item operations ---- */

static const char *itemGet(const PkwValueItem *item, int index)
{
    if (!item || index < 0 || index >= item->count)
        return NULL;
    return item->texts[index];
}

static PkwValueItem *listFirst(const PkwValueList *list)
{
    return list ? list->firstItem : NULL;
}

static PkwValueItem *listNext(const PkwValueList *list, const PkwValueItem *item)
{
    if (!list)
        return NULL;
    return item ? item->next : list->firstItem;
}

static PkwValueItem *listLast(const PkwValueList *list)
{
    return list ? list->lastItem : NULL;
}

static int listCount(const PkwValueList *list)
{
    int count = 0;
    for (PkwValueItem *i = list ? list->firstItem : NULL; i; i = i->next)
        ++count;
    return count;
}

static PkwValueList *newList(void)
{
    PkwValueList *list = calloc(1, sizeof *list);
    if (!list)
        return NULL;
    list->first = listFirst;
    list->next = listNext;
    list->last = listLast;
    list->count = listCount;
    return list;
}

void pkwDestroyValueList(PkwValueList *list)
{
    if (!list)
        return;
    PkwValueItem *item = list->head;
    while (item) {
        PkwValueItem *next = item->next;
        for (int i = 0; i < item->count; ++i)
            free(item->texts[i]);
        free(item->texts);
        free(item);
        item = next;
    }
    free(list);
}

/* Appends a copy of `text`; 0 on a memory failure. */
static int appendItem(PkwValueList *list, const char *text)
{
    PkwValueItem *item = calloc(1, sizeof *item);
    char **texts = malloc(sizeof *texts);
    char *copy = pkwDupString(text);
    if (!item || !texts || !copy) {
        free(item);
        free(texts);
        free(copy);
        return 0;
    }
    texts[0] = copy;
    item->get = itemGet;
    item->count = 1;
    item->texts = texts;
    if (list->lastItem)
        list->lastItem->next = item;
    else
        list->head = list->firstItem = item;
    list->lastItem = item;
    return 1;
}

/* ---- inline lists ---- */

static int isListSeparator(char c)
{
    return c == '\t' || c == '\v' || c == '\n' || c == '\r' || c == '\f' || c == ',' || c == ' ';
}

PkwValueList *pkwSplitInlineList(const char *text, int *failed)
{
    *failed = 0;
    PkwValueList *list = newList();
    if (!list) {
        *failed = 1;
        return NULL;
    }
    size_t length = strlen(text);
    char *piece = malloc(length + 1);
    if (!piece) {
        free(list);
        *failed = 1;
        return NULL;
    }
    size_t start = 0;
    while (start < length) {
        while (start < length && isListSeparator(text[start]))
            ++start;
        if (start >= length)
            break;
        size_t end = start;
        int dq = 0, sq = 0;
        while (end < length) {
            char c = text[end];
            if (c == '\\' && end + 1 < length) {
                end += 2;
                continue;
            }
            if (c == '"' && !sq)
                dq = !dq;
            else if (c == '\'' && !dq)
                sq = !sq;
            else if (isListSeparator(c) && !dq && !sq)
                break;
            ++end;
        }
        memcpy(piece, text + start, end - start);
        piece[end - start] = '\0';
        char *unescaped = decodeEscapes(piece);
        char *item = unescaped ? stripQuotes(unescaped) : NULL;
        free(unescaped);
        if (!item || !appendItem(list, item)) {
            free(item);
            free(piece);
            pkwDestroyValueList(list);
            *failed = 1;
            return NULL;
        }
        free(item);
        start = end;
    }
    free(piece);
    if (!list->firstItem) {
        free(list);
        return NULL;
    }
    return list;
}

/* ---- list files ---- */

static char *trimmed(char *line)
{
    char *start = line;
    while (*start && pkwIsSpace((unsigned char)*start))
        ++start;
    if (!*start)
        return line; /* white space only: left as it is */
    char *end = start + strlen(start);
    while (end > start && pkwIsSpace((unsigned char)end[-1]))
        *--end = '\0';
    return start;
}

static void skipRestOfLine(FILE *stream)
{
    int c;
    while ((c = getc(stream)) != EOF && c != '\n')
        ;
}

PkwValueList *pkwReadListStream(PkwProps *props, FILE *stream, int *failed, int *readFailed)
{
    *failed = 0;
    *readFailed = 0;
    PkwValueList *list = newList();
    if (!list) {
        *failed = 1;
        return NULL;
    }
    char line[PKW_PROPS_LINE];
    while (fgets(line, sizeof line, stream)) {
        size_t len = strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(stream)) {
            skipRestOfLine(stream); /* an over-long line is no item at all */
            continue;
        }
        if (len > 0 && line[len - 1] == '\n')
            line[len - 1] = '\0';
        char *text = trimmed(line);
        len = strlen(text);
        if (len > 0 && text[len - 1] == '\n')
            text[len - 1] = '\0';
        if (!text[0] || text[0] == '#' || text[0] == '!')
            continue;
        char *whole = stripQuotes(text);
        if (!whole) {
            *failed = 1;
            break;
        }
        char *save = NULL;
        for (char *piece = strtok_r(whole, ", \t\n\r\v\f", &save); piece; piece = strtok_r(NULL, ", \t\n\r\v\f", &save)) {
            PKW_TRACE(props, PKW_TRACE_TRACE, " Add ", piece, " to value list\n");
            if (!appendItem(list, piece)) {
                *failed = 1;
                break;
            }
        }
        free(whole);
        if (*failed)
            break;
    }
    if (!*failed && ferror(stream))
        *readFailed = 1;
    if (*failed) {
        pkwDestroyValueList(list);
        return NULL;
    }
    if (!list->firstItem) {
        free(list);
        return NULL;
    }
    return list;
}

static int isFileList(const char *text)
{
    static const char prefix[] = "file:";
    size_t matched = 0;
    for (const char *p = text; *p && matched < 5; ++p) {
        if (*p == '\\')
            continue;
        if (*p != prefix[matched])
            return 0;
        ++matched;
    }
    return matched == 5;
}

/* The status and trace of a list file the secure open refused. */
static void refuseFile(PkwProps *props, const char *name, const char *path, int secure, int *status)
{
    switch (secure) {
    case PKW_SECURE_NOT_FOUND:
        *status = -2;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Config file does not exist: ", path, "\n");
        break;
    case PKW_SECURE_BAD_OWNER:
        *status = -125;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Config file [", path, "]is not owned by root. Skip reading config file for property ",
                  name, ". Please change its owner to root to enhance security.\n");
        break;
    case PKW_SECURE_WORLD_WRITABLE:
        *status = -125;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Config file [", path,
                  "] is world writable. Skip reading config file for property ", name,
                  ". Please ensure the file is not world writable to enhance security.\n");
        break;
    case PKW_SECURE_ACCESS_DENIED:
        *status = -1;
        PKW_TRACE(props, PKW_TRACE_ERROR, "No permission to access config file [", path,
                  "]. Skip reading config file for property ", name, ". Please ensure the file is accessible.\n");
        break;
    case PKW_SECURE_SYMBOLIC_LINK:
        *status = -125;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Config file [", path, "] is symlink. Skip reading config file for property ",
                  name, ". Please ensure the file is not symlink\n");
        break;
    case PKW_SECURE_HARD_LINKED:
        *status = -125;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Config file [", path,
                  "] has more than one hardlinks. Skip reading config file for property ", name,
                  ". Please ensure the file has only one hardlink\n");
        break;
    case PKW_SECURE_TOO_LARGE:
        *status = -5;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Cannot open config file [", path,
                  "]: too large. Skip reading config file for property ", name, ".\n");
        break;
    default:
        *status = -5;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Cannot open config file [", path,
                  "] due to unknown error. Skip reading config file for property ", name, ".\n");
        break;
    }
}

/* *secure receives the secure-open status (0 when the file was opened). */
static PkwValueList *fileList(PkwProps *props, const char *name, const char *text, int *status, int *opened,
                              int *secure)
{
    *opened = 0;
    const char *path = strchr(text, ':') + 1;
    *secure = 0;
    FILE *stream = pkwFopenChecked(path, secure);
    if (!stream) {
        refuseFile(props, name, path, *secure, status);
        return NULL;
    }
    *opened = 1;
    PKW_TRACE(props, PKW_TRACE_DEBUG, "Opening config file: ", path, "\n");
    int failed = 0, readFailed = 0;
    PkwValueList *list = pkwReadListStream(props, stream, &failed, &readFailed);
    fclose(stream);
    if (failed) {
        *status = -12;
        PKW_TRACE(props, PKW_TRACE_ERROR, "Memory allocation error.\n");
    } else if (readFailed) {
        *status = -5;
    }
    return list;
}

/* ---- the cache ---- */

static int sameItems(const PkwValueList *a, const PkwValueList *b)
{
    const PkwValueItem *x = a->firstItem, *y = b->firstItem;
    for (; x && y; x = x->next, y = y->next) {
        if (x->count != y->count)
            return 0;
        for (int i = 0; i < x->count; ++i) {
            if (strcmp(x->texts[i], y->texts[i]) != 0)
                return 0;
        }
    }
    return !x && !y;
}

static PkwValueList *cachedList(PkwProps *props, const char *name)
{
    for (PkwFreeEntry *e = props->listCache; e; e = e->next) {
        if (e->kind == 1 && e->name && strcasecmp(e->name, name) == 0) {
            PKW_TRACE(props, PKW_TRACE_TRACE, "Found property ", name, " in freelist\n");
            return e->pointer;
        }
    }
    return NULL;
}

static PkwValueList *addFreeList(PkwProps *props, const char *name, PkwValueList *list)
{
    for (PkwFreeEntry *e = props->listCache; e; e = e->next) {
        if (e->kind == 1 && e->name && strcasecmp(e->name, name) == 0 && sameItems(e->pointer, list)) {
            pkwDestroyValueList(list);
            PKW_TRACE(props, PKW_TRACE_TRACE, " ", name, " has cached value. Use it.\n");
            return e->pointer;
        }
    }
    PkwFreeEntry *entry = calloc(1, sizeof *entry);
    char *copy = pkwDupString(name);
    if (!entry || !copy) {
        free(entry);
        free(copy);
        PKW_TRACE(props, PKW_TRACE_ERROR, "Cannot allocate memory when adding freelist. Memory leak will be expected.\n");
        return list;
    }
    entry->kind = 1;
    entry->pointer = list;
    entry->name = copy;
    entry->next = props->listCache;
    props->listCache = entry;
    return list;
}

static void freeCacheEntry(PkwProps *props, PkwFreeEntry *e)
{
    if (e->kind == 0)
        free(e->pointer);
    else if (e->kind == 1)
        pkwDestroyValueList(e->pointer);
    else
        PKW_TRACE(props, PKW_TRACE_ERROR, "Undefined type of memory in freelist. Skipped.\n");
    free(e->name);
    free(e);
}

void pkwDropListCache(PkwProps *props)
{
    PkwFreeEntry *e = props->listCache;
    while (e) {
        PkwFreeEntry *next = e->next;
        freeCacheEntry(props, e);
        e = next;
    }
    props->listCache = NULL;
}

/* ---- the operations ---- */

static PkwValueList *buildList(PkwProps *props, const char *name, const char *def, int *status)
{
    *status = 0;
    PkwValueList *cached = cachedList(props, name);
    if (cached)
        return cached;
    PkwPropEntry *entry = pkwFindEntry(props, PKW_ENTRY_PROPERTY, name);
    const char *source = (entry && entry->rawValue) ? entry->rawValue : def;
    if (!source || !*source)
        return NULL;
    const char *candidates[2] = {source, def};
    int refused = 0; /* the secure-open status of a refused first file */
    for (int i = 0; i < 2; ++i) {
        const char *text = candidates[i];
        if (!text || !*text)
            continue;
        PkwValueList *list;
        if (i == 1 && refused && strcmp(text, candidates[0]) == 0) {
            /* The key is absent and the default names the same file that
             * was just refused: the same refusal again, without a second
             * open of the file. */
            int fileStatus = 0;
            refuseFile(props, name, strchr(text, ':') + 1, refused, &fileStatus);
            *status = fileStatus;
            continue;
        }
        if (isFileList(text)) {
            int fileStatus = 0, opened = 0, secure = 0;
            list = fileList(props, name, text, &fileStatus, &opened, &secure);
            if (!opened)
                refused = secure ? secure : -1;
            if (fileStatus != 0)
                *status = fileStatus;
            if (!opened)
                continue;
        } else {
            int failed = 0;
            list = pkwSplitInlineList(text, &failed);
            if (failed) {
                *status = -12;
                return NULL;
            }
        }
        return list ? addFreeList(props, name, list) : NULL;
    }
    return NULL;
}

PkwValueList *getValueList(PkwProps *props, const char *name, const char *def, int *status)
{
    int local = 0;
    if (!status)
        status = &local;
    if (!pkwPropsValid(props) || !name) {
        *status = -22;
        return NULL;
    }
    PKW_TRACE(props, PKW_TRACE_TRACE, "getValueList ", name, " default ", def, "\n");
    pthread_mutex_lock(&props->cacheLock);
    PkwValueList *list = buildList(props, name, def, status);
    pthread_mutex_unlock(&props->cacheLock);
    if (!list) {
        PKW_TRACE(props, PKW_TRACE_TRACE, " Leave: Value list is empty\n");
    } else if (props->traceLevel > 4) {
        for (PkwValueItem *item = list->firstItem; item; item = item->next)
            PKW_TRACE(props, PKW_TRACE_TRACE, "Item is ", item->get(item, 0), "\n");
    }
    return list;
}

static int listContains(const PkwValueList *list, const char *text)
{
    for (PkwValueItem *item = list ? list->firstItem : NULL; item; item = item->next) {
        const char *value = item->get(item, 0);
        if (value && strcmp(value, text) == 0)
            return 1;
    }
    return 0;
}

int isStringInPropertyList(PkwProps *props, const char *name, const char *text, const char *def, int *status)
{
    int local = 0;
    if (!status)
        status = &local;
    if (!text) {
        *status = -22;
        return 0;
    }
    *status = 0;
    if (!pkwPropsValid(props) || !name) {
        if (!def)
            return 0;
        int failed = 0;
        PkwValueList *list = pkwSplitInlineList(def, &failed);
        int found = listContains(list, text);
        pkwDestroyValueList(list);
        return found;
    }
    PkwValueList *list = getValueList(props, name, def, status);
    return listContains(list, text);
}

int freeValueList(PkwProps *props, PkwValueList *list)
{
    if (!pkwPropsValid(props))
        return 0;
    int released = 0;
    pthread_mutex_lock(&props->cacheLock);
    if (!list) {
        released = props->listCache != NULL;
        pkwDropListCache(props);
    } else {
        PkwFreeEntry **link = &props->listCache;
        while (*link) {
            if ((*link)->pointer == list) {
                PkwFreeEntry *e = *link;
                *link = e->next;
                freeCacheEntry(props, e);
                released = 1;
                break;
            }
            link = &(*link)->next;
        }
    }
    pthread_mutex_unlock(&props->cacheLock);
    return released;
}
