/* The small pattern language of LRPC2MsgMatch: literals, "?" for an
 * optional item, "*" for a repeated one, and "(...)" groups. A pattern is
 * compiled into a program of literal and jump bytes, then walked. */
#include "lib/pelkit/lrpc2_msg.h"

#include <stdlib.h>
#include <string.h>

enum {
    JUMP = 0x80,
    JUMP_BACK = 0x40,
    MAX_JUMP = 63,
    MAX_DEPTH = 20000,
    /* Nested repetitions can make the walk polynomial of a high degree;
     * past this many steps a pattern counts as not matching (-1). */
    MAX_STEPS = 2000000,
};

typedef struct Program {
    unsigned char *code;
    size_t length;
} Program;

/* Compiles pattern[from, to) into prog; -1 when malformed. */
static int compileRange(const char *pattern, size_t from, size_t to, Program *prog)
{
    size_t i = from;
    while (i < to) {
        unsigned char c = (unsigned char)pattern[i];
        if (c == '?' || c == '*' || c >= JUMP)
            return -1; /* an operator without an item, or a byte that reads as a jump */
        size_t itemStart = i;
        size_t itemEnd;
        int group = c == '(';
        if (group) {
            const char *close = memchr(pattern + i + 1, ')', to - i - 1);
            if (close == NULL)
                return -1;
            itemEnd = (size_t)(close - pattern) + 1;
        } else {
            itemEnd = i + 1;
        }
        unsigned char op = itemEnd < to ? (unsigned char)pattern[itemEnd] : 0;
        if (op == '?' || op == '*') {
            if (itemEnd + 1 < to && (pattern[itemEnd + 1] == '?' || pattern[itemEnd + 1] == '*'))
                return -1;
        }
        size_t jumpAt = prog->length;
        if (op == '?' || op == '*')
            prog->code[prog->length++] = 0; /* patched below */
        size_t bodyStart = prog->length;
        if (group) {
            if (compileRange(pattern, itemStart + 1, itemEnd - 1, prog) != 0)
                return -1;
        } else {
            prog->code[prog->length++] = c;
        }
        if (op == '*') {
            size_t back = prog->length - jumpAt;
            if (back > MAX_JUMP + 1)
                return -1;
            prog->code[prog->length++] = (unsigned char)(JUMP | ((-(int)back) & 0x7F));
        }
        if (op == '?' || op == '*') {
            size_t forward = prog->length - bodyStart;
            if (forward > MAX_JUMP)
                return -1;
            prog->code[jumpAt] = (unsigned char)(JUMP | forward);
            itemEnd++;
        }
        i = itemEnd;
    }
    return 0;
}

typedef struct Walk {
    const unsigned char *code;
    size_t codeLength;
    const char *text;
    size_t textLength;
    size_t (*active)[2]; /* (text position, program position) after backward jumps */
    size_t activeCount;
    int depth;
    long steps;
} Walk;

/* Characters matched from (t, pc): the remaining length for a full match,
 * -1 when the text ran out under a literal or a loop made no progress. */
static long run(Walk *w, size_t t, size_t pc)
{
    long count = 0;
    if (++w->steps > MAX_STEPS) {
        return -1;
    }
    if (++w->depth > MAX_DEPTH) {
        w->depth--;
        return -1;
    }
    long result;
    for (;;) {
        if (pc >= w->codeLength) {
            result = count;
            break;
        }
        unsigned char op = w->code[pc];
        if ((op & JUMP) == 0) {
            if (t >= w->textLength) {
                result = -1;
                break;
            }
            if ((unsigned char)w->text[t] != op) {
                result = count;
                break;
            }
            t++;
            pc++;
            count++;
            continue;
        }
        size_t target;
        if (op & JUMP_BACK) {
            size_t back = (size_t)(0x80 - (op & 0x7F));
            target = pc - back;
            /* A loop that comes back to where it already stood on this path
             * would never end. */
            size_t k;
            for (k = 0; k < w->activeCount; k++)
                if (w->active[k][0] == t && w->active[k][1] == target)
                    break;
            if (k < w->activeCount || w->activeCount >= MAX_DEPTH) {
                result = -1;
                break;
            }
            w->active[w->activeCount][0] = t;
            w->active[w->activeCount][1] = target;
            w->activeCount++;
            size_t mark = w->activeCount - 1;
            long r = run(w, t, target);
            w->activeCount = mark;
            result = r < 0 ? -1 : count + r;
            break;
        }
        target = pc + 1 + (op & 0x7F);
        size_t mark = w->activeCount;
        long taken = run(w, t, target);
        w->activeCount = mark;
        long through = run(w, t, pc + 1);
        w->activeCount = mark;
        long remaining = (long)(w->textLength - t);
        if (taken == remaining || through == remaining)
            result = count + remaining;
        else if (taken < 0 || through < 0)
            result = -1;
        else
            result = count + (taken > through ? taken : through);
        break;
    }
    w->depth--;
    return result;
}

int LRPC2MsgMatch(const char *text, const char *pattern)
{
    if (text == NULL || pattern == NULL)
        return -3;
    size_t patternLength = strlen(pattern);
    Program prog;
    prog.length = 0;
    prog.code = malloc(patternLength * 3 + 4);
    if (prog.code == NULL)
        return -2;
    if (compileRange(pattern, 0, patternLength, &prog) != 0) {
        free(prog.code);
        return -2;
    }
    Walk w;
    w.code = prog.code;
    w.codeLength = prog.length;
    w.text = text;
    w.textLength = strlen(text);
    w.activeCount = 0;
    w.depth = 0;
    w.steps = 0;
    w.active = malloc(sizeof(*w.active) * MAX_DEPTH);
    long result = -1;
    if (w.active != NULL)
        result = run(&w, 0, 0);
    free(w.active);
    free(prog.code);
    if (result > 0x7FFFFFFF)
        result = 0x7FFFFFFF;
    return (int)result;
}
