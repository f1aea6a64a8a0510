/* Value text transforms of PkwProps: quote state, escapes, blank
 * normalisation, control escapes and dollar handling. */
#include <stdlib.h>
#include <string.h>

#include "lib/pelkit/client_props.h"
#include "lib/pelkit/pkw_text.h"

typedef struct {
    char *data;
    size_t length;
    size_t capacity;
    int failed;
} TextOut;

static void putChar(TextOut *out, char c)
{
    if (out->failed)
        return;
    if (out->length + 2 > out->capacity) {
        size_t capacity = out->capacity ? out->capacity * 2 : 64;
        char *grown = realloc(out->data, capacity);
        if (!grown) {
            out->failed = 1;
            return;
        }
        out->data = grown;
        out->capacity = capacity;
    }
    out->data[out->length++] = c;
    out->data[out->length] = '\0';
}

static void putText(TextOut *out, const char *text)
{
    for (; text && *text; ++text)
        putChar(out, *text);
}

static char *finish(TextOut *out)
{
    if (out->failed) {
        free(out->data);
        return NULL;
    }
    if (!out->data)
        return pkwDupString("");
    return out->data;
}

int pkwEscapedAt(const char *text, size_t position)
{
    size_t count = 0;
    while (position > count && text[position - count - 1] == '\\')
        ++count;
    return (int)(count & 1u);
}

int pkwInQuoteAt(const char *text, size_t position)
{
    int dq = 0, sq = 0;
    for (size_t i = 0; i < position && text[i]; ++i) {
        if (text[i] == '\\' && text[i + 1]) {
            ++i;
            continue;
        }
        if (text[i] == '"' && !sq)
            dq = !dq;
        else if (text[i] == '\'' && !dq)
            sq = !sq;
    }
    return dq || sq;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

static int controlOf(char c)
{
    switch (c) {
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    default:
        return -1;
    }
}

/* Decodes the escape at text[i] == '\\'; returns the characters consumed. */
static size_t decodeOne(const char *text, size_t i, TextOut *out)
{
    char next = text[i + 1];
    int control = controlOf(next);
    if (control >= 0) {
        putChar(out, (char)control);
        return 2;
    }
    if (next == 'x' && text[i + 2] && text[i + 3]) {
        int high = hexValue(text[i + 2]), low = hexValue(text[i + 3]);
        if (high >= 0 && low >= 0) {
            int byte = high * 16 + low;
            if (byte != 0) /* a NUL cannot live inside a text */
                putChar(out, (char)byte);
            return 4;
        }
    }
    putChar(out, next);
    return 2;
}

/* One pass over the quote structure: escapes are decoded outside quotes
 * and/or inside double quotes; quote characters are kept or dropped. */
static char *transformQuoted(const char *text, int decodeOutside, int decodeInDouble, int dropQuotes)
{
    TextOut out = {0};
    int dq = 0, sq = 0;
    for (size_t i = 0; text && text[i];) {
        char c = text[i];
        if (c == '\\' && text[i + 1]) {
            if ((!dq && !sq && decodeOutside) || (dq && decodeInDouble)) {
                i += decodeOne(text, i, &out);
            } else {
                putChar(&out, c);
                putChar(&out, text[i + 1]);
                i += 2;
            }
            continue;
        }
        int isQuote = 0;
        if (c == '"' && !sq) {
            dq = !dq;
            isQuote = 1;
        } else if (c == '\'' && !dq) {
            sq = !sq;
            isQuote = 1;
        }
        if (!isQuote || !dropQuotes)
            putChar(&out, c);
        ++i;
    }
    return finish(&out);
}

char *decodeEscapes(const char *text)
{
    return transformQuoted(text, 1, 0, 0);
}

static int isWholeQuoted(const char *text)
{
    size_t len = strlen(text);
    if (len < 2 || (text[0] != '"' && text[0] != '\''))
        return 0;
    for (size_t i = 1; text[i]; ++i) {
        if (text[i] == '\\' && text[i + 1]) {
            ++i;
            continue;
        }
        if (text[i] == text[0])
            return i == len - 1;
    }
    return 0;
}

char *stripQuotes(const char *text)
{
    if (!text)
        return NULL;
    if (!isWholeQuoted(text))
        return pkwDupString(text);
    return transformQuoted(text, 0, 1, 1);
}

char *pkwNormaliseBlanks(const char *text)
{
    TextOut out = {0};
    int dq = 0, sq = 0;
    size_t i = 0;
    while (text[i] && pkwIsSpace((unsigned char)text[i]))
        ++i;
    int lastSpaceOutside = 0;
    for (; text[i]; ++i) {
        char c = text[i];
        if (c == '\\' && text[i + 1]) {
            putChar(&out, c);
            putChar(&out, text[++i]);
            lastSpaceOutside = 0;
            continue;
        }
        if (!dq && !sq && pkwIsSpace((unsigned char)c)) {
            if (!lastSpaceOutside)
                putChar(&out, ' ');
            lastSpaceOutside = 1;
            continue;
        }
        if (c == '"' && !sq)
            dq = !dq;
        else if (c == '\'' && !dq)
            sq = !sq;
        putChar(&out, c);
        lastSpaceOutside = 0;
    }
    if (lastSpaceOutside && !out.failed && out.length > 0)
        out.data[--out.length] = '\0';
    return finish(&out);
}

char *pkwDecodeControls(const char *text)
{
    TextOut out = {0};
    for (size_t i = 0; text[i];) {
        if (text[i] == '\\' && text[i + 1]) {
            int control = controlOf(text[i + 1]);
            if (control >= 0) {
                putChar(&out, (char)control);
            } else {
                putChar(&out, text[i]);
                putChar(&out, text[i + 1]);
            }
            i += 2;
            continue;
        }
        putChar(&out, text[i++]);
    }
    return finish(&out);
}

static int isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* The value of $name with the expand flag: settings entry, environment,
 * property entry; each unquoted. None when undefined. */
static char *expansionOf(PkwProps *props, const char *name)
{
    PkwPropEntry *entry = pkwFindEntry(props, PKW_ENTRY_KSET, name);
    if (entry && entry->value && entry->value[0])
        return stripQuotes(entry->value);
    const char *env = secure_getenv(name);
    if (env)
        return stripQuotes(env);
    entry = pkwFindEntry(props, PKW_ENTRY_PROPERTY, name);
    if (entry && entry->value && entry->value[0])
        return stripQuotes(entry->value);
    return NULL;
}

char *pkwHandleDollars(PkwProps *props, const char *text, int expandFlag)
{
    TextOut out = {0};
    int dq = 0, sq = 0;
    for (size_t i = 0; text[i];) {
        char c = text[i];
        if (c != '$') {
            if (c == '"' && !sq && !pkwEscapedAt(text, i))
                dq = !dq;
            else if (c == '\'' && !dq && !pkwEscapedAt(text, i))
                sq = !sq;
            putChar(&out, c);
            ++i;
            continue;
        }
        if (sq) {
            putText(&out, expandFlag ? "$" : "$$");
            ++i;
            continue;
        }
        if (pkwEscapedAt(text, i)) {
            putText(&out, expandFlag ? "$" : "$\\$");
            ++i;
            continue;
        }
        size_t start = i + 1, end = start;
        if (text[start] >= '0' && text[start] <= '9')
            end = start + 1;
        else
            while (isNameChar(text[end]))
                ++end;
        char name[PKW_PROPS_LINE];
        size_t nameLength = end - start < sizeof name - 1 ? end - start : sizeof name - 1;
        memcpy(name, text + start, nameLength);
        name[nameLength] = '\0';
        char *value = (expandFlag && nameLength > 0) ? expansionOf(props, name) : NULL;
        if (value) {
            putText(&out, value);
            free(value);
        } else {
            putChar(&out, '$');
            putText(&out, name);
            if (!expandFlag)
                putChar(&out, '$');
        }
        i = end;
    }
    return finish(&out);
}
