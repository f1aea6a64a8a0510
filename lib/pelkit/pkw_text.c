#include "lib/pelkit/pkw_text.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "lib/pelkit/pkw_wait.h"

int pkwFindChar(const char *text, size_t length, int ch)
{
    if (!text)
        return -1;
    for (size_t i = 0; i + 1 < length && text[i] != '\0'; ++i) {
        if (text[i] == (char)ch)
            return (int)i;
    }
    return -1;
}

char *pkwDupString(const char *src)
{
    size_t size = src ? strlen(src) + 1 : 1;
    char *copy = malloc(size);
    if (!copy)
        return NULL;
    return pkwCopyBounded(copy, src, size);
}

int pkwStrncmp(const char *a, const char *b, size_t n)
{
    if (!a && !b)
        return 0;
    if (!a)
        return (b[0] != '\0') ? -1 : 0;
    if (!b)
        return (a[0] != '\0') ? 1 : 0;
    return strncmp(a, b, n);
}

char *pkwUpperCase(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = (char)pkwToUpper((unsigned char)*p);
    return text;
}

char *pkwLowerCase(char *text)
{
    for (char *p = text; p && *p; ++p)
        *p = (char)pkwToLower((unsigned char)*p);
    return text;
}

char *pkwRemoveBlanks(char *dst, const char *src)
{
    if (!dst)
        return NULL;
    char *out = dst;
    for (const char *p = src; p && *p; ++p) {
        if (*p != ' ')
            *out++ = *p;
    }
    *out = '\0';
    return dst;
}

#define PKW_CLASS(name, std)                          \
    int name(int c)                                   \
    {                                                 \
        return (c >= -1 && c <= 255) ? std(c) != 0 : 0; \
    }

PKW_CLASS(pkwIsSpace, isspace)
PKW_CLASS(pkwIsAlnum, isalnum)
PKW_CLASS(pkwIsAlpha, isalpha)
PKW_CLASS(pkwIsCntrl, iscntrl)
PKW_CLASS(pkwIsDigit, isdigit)
PKW_CLASS(pkwIsLower, islower)
PKW_CLASS(pkwIsUpper, isupper)
PKW_CLASS(pkwIsGraph, isgraph)
PKW_CLASS(pkwIsPrint, isprint)
PKW_CLASS(pkwIsPunct, ispunct)
PKW_CLASS(pkwIsXdigit, isxdigit)

int pkwIsAllDigits(const char *text)
{
    if (!text || !*text)
        return 0;
    for (; *text; ++text) {
        if (!pkwIsDigit((unsigned char)*text))
            return 0;
    }
    return 1;
}

int pkwToUpper(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

int pkwToLower(int c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

int pkwHexText(int value, char *buffer, size_t size)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!buffer || size < 9 || value < 0)
        return 0;
    if (value == 0) {
        buffer[0] = '0';
        buffer[1] = '\0';
        return 0;
    }
    char reversed[8];
    int count = 0;
    unsigned v = (unsigned)value;
    while (v && count < 8) {
        reversed[count++] = digits[v & 0xF];
        v >>= 4;
    }
    for (int i = 0; i < count; ++i)
        buffer[i] = reversed[count - 1 - i];
    buffer[count] = '\0';
    return count;
}

void pkwHexByteEscape(unsigned char byte, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    if (!out)
        return;
    out[0] = '\\';
    out[1] = 'x';
    out[2] = digits[byte >> 4];
    out[3] = digits[byte & 0xF];
    out[4] = '\0';
}

char *pkwEscapeControls(const char *text, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    size_t used = 0;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            if (used + 4 >= size)
                break;
            pkwHexByteEscape(*p, out + used);
            used += 4;
        } else {
            if (used + 1 >= size)
                break;
            out[used++] = (char)*p;
        }
    }
    out[used] = '\0';
    return out;
}

const char *pkwCtimeText(time_t when)
{
    /* One buffer, as ctime()'s own: a thread-local one would make the loaded
     * module claim the host's static TLS. */
    static char text[32];
    if (!ctime_r(&when, text))
        return "";
    size_t len = strlen(text);
    if (len > 0 && text[len - 1] == '\n')
        text[len - 1] = '\0';
    return text;
}
