/* Bounded strings, range-checked character classes, small text formatters
 * and the current program's name. */
#ifndef PELKIT_PKW_TEXT_H
#define PELKIT_PKW_TEXT_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

int pkwFindChar(const char *text, size_t length, int ch);
char *pkwDupString(const char *src);
int pkwStrncmp(const char *a, const char *b, size_t n);
char *pkwUpperCase(char *text);
char *pkwLowerCase(char *text);
char *pkwRemoveBlanks(char *dst, const char *src);

/* False for every value outside -1..255. */
int pkwIsSpace(int c);
int pkwIsAlnum(int c);
int pkwIsAlpha(int c);
int pkwIsCntrl(int c);
int pkwIsDigit(int c);
int pkwIsLower(int c);
int pkwIsUpper(int c);
int pkwIsGraph(int c);
int pkwIsPrint(int c);
int pkwIsPunct(int c);
int pkwIsXdigit(int c);
int pkwIsAllDigits(const char *text);
int pkwToUpper(int c);
int pkwToLower(int c);

/* Upper-case hexadecimal of a non-negative value; `size` must be >= 9. */
int pkwHexText(int value, char *buffer, size_t size);
/* "\xHH" and a NUL: `out` holds at least 5 bytes. */
void pkwHexByteEscape(unsigned char byte, char *out);
/* `text` with every control byte (below 0x20, and 0x7F) written as "\xHH",
 * cut where `out` is full (never inside an escape); returns `out`. */
char *pkwEscapeControls(const char *text, char *out, size_t size);
/* ctime() without its newline, in one buffer that the next call overwrites
 * (as ctime()'s); "" on failure. */
const char *pkwCtimeText(time_t when);

char *getProgramName(char *buffer, int size, pid_t pid);
char *getOwnProgramName(char *buffer, int size);

PKW_END_DECLS

#endif
