/*
 * Stand-in for the directory agent's client API library. It answers from a
 * table that the test writes (see README.md), counts the sessions, objects
 * and strings it hands out and gets back, and can be told to fail.
 */
#define _GNU_SOURCE

#include "dirapi_standin.h"

#pragma GCC visibility push(default)
#include "dirapi.h"
#pragma GCC visibility pop

#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Serves directory lookups from rows held in memory. kivSessionOpen reads the table afresh, so a
   changed table shows up at the next open and not in sessions already open. Lookups scan the rows
   in table order and hand out deep copies, which outlive the session; strings read from an object
   are copies too. The caller returns both through their free functions before kivSessionClose,
   whose log line with the live counts then shows what was left over. The column order here is the
   field order of a table line. */
enum column { COL_CATEGORY, COL_NAME, COL_UNIXNAME, COL_SID, COL_UID, COL_GID, COL_LEVEL, COL_COUNT };

/* VALUE_SET is the one state with a string behind it. An absent attribute is answered with
   DIRAPI_NOT_FOUND, an empty one with DIRAPI_OK and no value. */
enum value_state { VALUE_SET, VALUE_ABSENT, VALUE_EMPTY };

#define ABSENT_TOKEN "(absent)"
#define EMPTY_TOKEN "(novalue)"

/* Owns its strings. Category and name are never NULL in a stored row, which is why the lookups
   compare them without a state check. */
struct row {
    char *field[COL_COUNT];
    unsigned char state[COL_COUNT];
};

/* A name with a code that a control row attaches to it. */
struct name_code {
    char *name;
    int code;
};

struct name_codes {
    struct name_code *items;
    size_t count;
};

/* The codes are what calls are told to return; 0, or no list entry for a name, means the call
   answers normally. */
struct kivSessionRec {
    struct row *rows;
    size_t row_count;
    int set_option_code;
    struct name_codes audit_codes;
    struct name_codes lookup_codes;
};

struct kivObjectRec {
    struct row row;
};

/* Counted over the whole process and not per session, and atomic so that calls from several
   threads do not lose a step. */
static atomic_int live_sessions;
static atomic_int live_objects;
static atomic_int live_strings;

static const char *shown(const char *text) { return text ? text : "(null)"; }

/* One line per call, appended only when the test created the log file. */
__attribute__((format(printf, 1, 2))) static void log_call(const char *format, ...)
{
    int fd = open(DIRAPI_STANDIN_CALL_LOG, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0)
        length = 0;
    /* vsnprintf returns the length the full text would have. A text of 3000 characters is cut to
       1022, the newline replaces the terminating NUL at index 1022, and 1023 bytes are written. */
    if ((size_t)length > sizeof line - 2)
        length = (int)(sizeof line - 2);
    line[length++] = '\n';
    ssize_t written = write(fd, line, (size_t)length);
    (void)written;
    close(fd);
}

/* Accepts decimal digits alone: no sign, blank or empty text. The result is written on success
   only. */
static int parse_u32(const char *text, uint32_t *out)
{
    if (!text || !*text)
        return -1;
    unsigned long long value = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (unsigned)(*p - '0');
        /* Tested after each digit, so the 64-bit value cannot overflow however long the text is.
           4294967295 passes, 4294967296 does not. */
        if (value > 0xFFFFFFFFull)
            return -1;
    }
    *out = (uint32_t)value;
    return 0;
}

/* Frees the strings but not the row itself. The NULLs make a second call harmless. */
static void row_free(struct row *row)
{
    for (int i = 0; i < COL_COUNT; ++i) {
        free(row->field[i]);
        row->field[i] = NULL;
    }
}

static int row_copy(struct row *to, const struct row *from)
{
    /* Clearing first lets row_free run on a half-made copy after strdup fails, since fields not
       reached yet are NULL. */
    memset(to, 0, sizeof *to);
    for (int i = 0; i < COL_COUNT; ++i) {
        to->state[i] = from->state[i];
        if (from->field[i] && !(to->field[i] = strdup(from->field[i]))) {
            row_free(to);
            return -1;
        }
    }
    return 0;
}

static void name_codes_free(struct name_codes *list)
{
    for (size_t i = 0; i < list->count; ++i)
        free(list->items[i].name);
    free(list->items);
    list->items = NULL;
    list->count = 0;
}

static int name_codes_add(struct name_codes *list, const char *name, int code)
{
    struct name_code *grown = realloc(list->items, (list->count + 1) * sizeof *grown);
    if (!grown)
        return -1;
    /* Stored before strdup can fail, because realloc may have moved the array and the old pointer
       is dead. Raising count last keeps an unnamed entry out of the list. */
    list->items = grown;
    char *copy = strdup(name);
    if (!copy)
        return -1;
    list->items[list->count].name = copy;
    list->items[list->count].code = code;
    list->count++;
    return 0;
}

/* The code a control row attached to `name`, or 0. */
static int name_codes_find(const struct name_codes *list, const char *name)
{
    /* The first entry for a name wins. The result 0 cannot be a stored code, since parse_code
       refuses 0. */
    for (size_t i = 0; i < list->count; ++i)
        if (strcmp(list->items[i].name, name) == 0)
            return list->items[i].code;
    return 0;
}

/* Also used for a session whose table failed to load, so it leaves live_sessions alone;
   kivSessionClose lowers that count. */
static void session_free(struct kivSessionRec *session)
{
    if (!session)
        return;
    for (size_t i = 0; i < session->row_count; ++i)
        row_free(&session->rows[i]);
    free(session->rows);
    name_codes_free(&session->audit_codes);
    name_codes_free(&session->lookup_codes);
    free(session);
}

/* Splits a line at tabs in place; returns the number of fields, or -1 when
 * there are more than `max`. */
static int split_tabs(char *line, char **fields, int max)
{
    int count = 0;
    char *rest = line;
    char *field;
    /* strsep keeps empty fields, so two tabs in a row still enclose a column. The fields point
       into line and last until the next line is read. */
    while ((field = strsep(&rest, "\t")) != NULL) {
        if (count == max)
            return -1;
        fields[count++] = field;
    }
    return count;
}

static int parse_code(const char *text, int *code)
{
    uint32_t value;
    /* Takes 1 to 2147483647. Zero would mean success, and larger numbers do not fit a positive
       int. */
    if (parse_u32(text, &value) != 0 || value == 0 || value > 0x7FFFFFFF)
        return -1;
    *code = (int)value;
    return 0;
}

/* A control row: "!session-open CODE", "!set-option CODE",
 * "!audit-level NAME CODE", "!lookup-code NAME CODE". */
static int apply_control(struct kivSessionRec *session, char **fields, int count,
                         int *session_open_code)
{
    int code;
    /* Repeated !session-open or !set-option rows overwrite the earlier code and the last one
       counts, whereas for named codes the first row counts. An unknown word or a wrong field count
       makes the whole table unreadable. */
    if (count == 2 && parse_code(fields[1], &code) == 0) {
        if (strcmp(fields[0], "!session-open") == 0) {
            *session_open_code = code;
            return 0;
        }
        if (strcmp(fields[0], "!set-option") == 0) {
            session->set_option_code = code;
            return 0;
        }
        return -1;
    }
    if (count == 3 && parse_code(fields[2], &code) == 0) {
        if (strcmp(fields[0], "!audit-level") == 0)
            return name_codes_add(&session->audit_codes, fields[1], code);
        if (strcmp(fields[0], "!lookup-code") == 0)
            return name_codes_add(&session->lookup_codes, fields[1], code);
    }
    return -1;
}

static int add_row(struct kivSessionRec *session, char **fields)
{
    struct row row;
    /* Needed for the bad label: row_free then frees the fields copied so far and finds NULL in the
       rest. */
    memset(&row, 0, sizeof row);
    for (int i = 0; i < COL_COUNT; ++i) {
        uint32_t number;
        if (i >= COL_UNIXNAME && strcmp(fields[i], ABSENT_TOKEN) == 0) {
            row.state[i] = VALUE_ABSENT;
            continue;
        }
        if (i >= COL_UNIXNAME && strcmp(fields[i], EMPTY_TOKEN) == 0) {
            row.state[i] = VALUE_EMPTY;
            continue;
        }
        if ((i == COL_UID || i == COL_GID) && parse_u32(fields[i], &number) != 0)
            goto bad;
        if (i == COL_LEVEL && (parse_u32(fields[i], &number) != 0 || number > 3))
            goto bad;
        row.state[i] = VALUE_SET;
        if (!(row.field[i] = strdup(fields[i])))
            goto bad;
    }
    struct row *grown = realloc(session->rows, (session->row_count + 1) * sizeof *grown);
    if (!grown)
        goto bad;
    session->rows = grown;
    /* The strings now belong to the session, so row must not be freed after this point. */
    session->rows[session->row_count++] = row;
    return 0;
bad:
    row_free(&row);
    return -1;
}

/* Reads the table into a new session. Returns 0, or the code that the
 * session open is to fail with. */
static int load_table(struct kivSessionRec *session)
{
    FILE *table = fopen(DIRAPI_STANDIN_TABLE, "re");
    if (!table)
        return DIRAPI_TABLE_UNREADABLE;
    int session_open_code = 0;
    int result = 0;
    char *line = NULL;
    size_t capacity = 0;
    ssize_t length;
    while (result == 0 && (length = getline(&line, &capacity, table)) >= 0) {
        /* Drops the carriage return too, so a table with Windows line ends reads the same. */
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        if (length == 0 || line[0] == '#')
            continue;
        char *fields[COL_COUNT];
        int count = split_tabs(line, fields, COL_COUNT);
        /* A leading ! decides before the field count does. Other lines need exactly seven fields,
           and a category cannot start with ! or #. */
        if (count > 0 && fields[0][0] == '!')
            result = apply_control(session, fields, count, &session_open_code);
        else if (count == COL_COUNT)
            result = add_row(session, fields);
        else
            result = -1;
        if (result != 0)
            result = DIRAPI_TABLE_UNREADABLE;
    }
    free(line);
    fclose(table);
    /* A bad table outranks a requested open code, which is returned just when the whole table was
       accepted. */
    return result ? result : session_open_code;
}

int kivSessionOpen(int kind, int version, kivSession *session)
{
    int code = DIRAPI_OK;
    struct kivSessionRec *opened = NULL;
    if (!session) {
        code = DIRAPI_INVALID_ARGUMENT;
    } else if (kind != DIRAPI_STANDIN_SESSION_KIND || version != DIRAPI_STANDIN_SESSION_VERSION) {
        code = DIRAPI_BAD_SESSION_PARAMETERS;
    } else if (!(opened = calloc(1, sizeof *opened))) {
        code = DIRAPI_NO_MEMORY;
    } else if ((code = load_table(opened)) != DIRAPI_OK) {
        session_free(opened);
        opened = NULL;
    }
    if (session)
        *session = opened;
    if (opened)
        atomic_fetch_add(&live_sessions, 1);
    log_call("kivSessionOpen(%d, %d) = %d", kind, version, code);
    return code;
}

int kivSetOption(kivSession session, int option, const void *value, size_t size)
{
    /* A missing session is reported first, then the code from the table, then bad arguments, so a
       forced code hides an option that would be refused. */
    int code = DIRAPI_OK;
    if (!session)
        code = DIRAPI_NO_SESSION;
    else if (session->set_option_code)
        code = session->set_option_code;
    else if (option != DIRAPI_STANDIN_OPTION || !value || size != sizeof(int32_t))
        code = DIRAPI_BAD_OPTION;
    else {
        int32_t number;
        memcpy(&number, value, sizeof number);
        if (number != 1)
            code = DIRAPI_BAD_OPTION;
    }
    log_call("kivSetOption(%d, %zu) = %d", option, size, code);
    return code;
}

int kivSessionClose(kivSession session)
{
    if (!session) {
        log_call("kivSessionClose(null) = %d", DIRAPI_NO_SESSION);
        return DIRAPI_NO_SESSION;
    }
    session_free(session);
    atomic_fetch_sub(&live_sessions, 1);
    log_call("kivSessionClose() = 0");
    /* Logged after the session count went down, so a run that gave everything back ends with three
       zeros. Objects from other sessions count as well. */
    log_call("live sessions=%d objects=%d strings=%d", atomic_load(&live_sessions),
             atomic_load(&live_objects), atomic_load(&live_strings));
    return DIRAPI_OK;
}

/* Hands out a copy of a row as an object, with the code a control row
 * attached to the row's name (the object is handed out even then). */
static int hand_out(const struct kivSessionRec *session, const struct row *row, kivObject *object)
{
    struct kivObjectRec *made = malloc(sizeof *made);
    /* free(NULL) covers a failed malloc, and row_copy leaves nothing behind when it fails, so the
       counter is raised for complete objects only. */
    if (!made || row_copy(&made->row, row) != 0) {
        free(made);
        return DIRAPI_NO_MEMORY;
    }
    atomic_fetch_add(&live_objects, 1);
    *object = made;
    /* A caller can thus get an error code together with an object, which it still has to free. */
    return name_codes_find(&session->lookup_codes, row->field[COL_NAME]);
}

static int is_value(const struct row *row, int column, const char *text)
{
    /* The state is tested first because field is NULL for absent and empty values. The match is
       exact, including case. */
    return row->state[column] == VALUE_SET && strcmp(row->field[column], text) == 0;
}

int kivLookupObjectBySid(kivSession session, const char *sid, kivObject *object)
{
    int code = DIRAPI_NOT_FOUND;
    /* Cleared up front, so a refused or fruitless lookup leaves NULL and not an old pointer. */
    if (object)
        *object = NULL;
    if (!session)
        code = DIRAPI_NO_SESSION;
    else if (!sid || !object)
        code = DIRAPI_INVALID_ARGUMENT;
    else
        for (size_t i = 0; i < session->row_count; ++i)
            if (is_value(&session->rows[i], COL_SID, sid)) {
                /* The first matching row ends the search, whatever its category. */
                code = hand_out(session, &session->rows[i], object);
                break;
            }
    log_call("kivLookupObjectBySid(%s) = %d", shown(sid), code);
    return code;
}

int kivLookupObjectByName(kivSession session, const char *category, const char *name,
                          kivObject *object)
{
    int code = DIRAPI_NOT_FOUND;
    if (object)
        *object = NULL;
    if (!session)
        code = DIRAPI_NO_SESSION;
    else if (!category || !name || !object)
        code = DIRAPI_INVALID_ARGUMENT;
    else
        for (size_t i = 0; i < session->row_count; ++i) {
            const struct row *row = &session->rows[i];
            if (strcmp(row->field[COL_CATEGORY], category) == 0 && strcmp(row->field[COL_NAME], name) == 0) {
                code = hand_out(session, row, object);
                break;
            }
        }
    log_call("kivLookupObjectByName(%s, %s) = %d", shown(category), shown(name), code);
    return code;
}

int kivLookupObjectByUnixId(kivSession session, int kind, uint32_t id, kivObject *object)
{
    int code = DIRAPI_NOT_FOUND;
    if (object)
        *object = NULL;
    /* An unknown kind falls to Group and COL_GID here, but is refused below before a row is read. */
    const char *category = kind == KIV_UNIX_ID_USER ? "Person" : "Group";
    int column = kind == KIV_UNIX_ID_USER ? COL_UID : COL_GID;
    char text[16];
    /* IDs are compared as decimal text, so the table has to give them without leading zeros: 0100
       does not match 100. */
    snprintf(text, sizeof text, "%lu", (unsigned long)id);
    if (!session)
        code = DIRAPI_NO_SESSION;
    else if (!object || (kind != KIV_UNIX_ID_USER && kind != KIV_UNIX_ID_GROUP))
        code = DIRAPI_INVALID_ARGUMENT;
    else
        for (size_t i = 0; i < session->row_count; ++i) {
            const struct row *row = &session->rows[i];
            if (strcmp(row->field[COL_CATEGORY], category) == 0 && is_value(row, column, text)) {
                code = hand_out(session, row, object);
                break;
            }
        }
    log_call("kivLookupObjectByUnixId(%d, %s) = %d", kind, text, code);
    return code;
}

int kivIsObjectCategory(kivSession session, kivObject object, const char *category)
{
    int answer = session && object && category && strcmp(object->row.field[COL_CATEGORY], category) == 0;
    log_call("kivIsObjectCategory(%s, %s) = %d", object ? object->row.field[COL_NAME] : "(null)",
             shown(category), answer);
    return answer;
}

static int attribute_column(const char *name)
{
    /* Category, name and level have no entry and stay NULL, so they cannot be read as attributes. */
    static const char *const names[COL_COUNT] = {[COL_UNIXNAME] = "_UnixName", [COL_SID] = "_SID",
                                                 [COL_UID] = "_Uid", [COL_GID] = "_Gid"};
    for (int i = 0; i < COL_COUNT; ++i)
        if (names[i] && name && strcmp(names[i], name) == 0)
            return i;
    return -1;
}

/* Checks the arguments of an attribute call and finds the attribute's
 * column; 0 when the call can go on. */
static int attribute_of(kivSession session, kivObject object, const char *name, const void *out,
                        int *column)
{
    if (!session)
        return DIRAPI_NO_SESSION;
    if (!object || !name || !out)
        return DIRAPI_INVALID_ARGUMENT;
    *column = attribute_column(name);
    if (*column < 0 || object->row.state[*column] == VALUE_ABSENT)
        return DIRAPI_NOT_FOUND;
    return DIRAPI_OK;
}

int kivGetAttributeStr(kivSession session, kivObject object, const char *name, char **value)
{
    int column = -1;
    int code = attribute_of(session, object, name, value, &column);
    if (value)
        *value = NULL;
    /* An empty attribute passes with DIRAPI_OK and NULL, so callers must test the pointer as well
       as the code. Numeric columns are refused here. */
    if (code == DIRAPI_OK && object->row.state[column] == VALUE_SET) {
        if (column == COL_UID || column == COL_GID)
            code = DIRAPI_WRONG_ATTRIBUTE_TYPE;
        else if (!(*value = strdup(object->row.field[column])))
            code = DIRAPI_NO_MEMORY;
        else
            atomic_fetch_add(&live_strings, 1);
    }
    log_call("kivGetAttributeStr(%s, %s) = %d", object ? object->row.field[COL_NAME] : "(null)",
             shown(name), code);
    return code;
}

int kivGetAttributeInt(kivSession session, kivObject object, const char *name, int32_t *value)
{
    int column = -1;
    int code = attribute_of(session, object, name, value, &column);
    /* An empty attribute returns DIRAPI_OK and leaves the caller's variable untouched, so the
       caller has to preset it. */
    if (code == DIRAPI_OK && object->row.state[column] == VALUE_SET) {
        /* IDs above 2147483647 come out negative in the signed result: 4294967295 is returned as
           -1. */
        uint32_t number;
        if (column != COL_UID && column != COL_GID)
            code = DIRAPI_WRONG_ATTRIBUTE_TYPE;
        else if (parse_u32(object->row.field[column], &number) == 0)
            *value = (int32_t)number;
    }
    log_call("kivGetAttributeInt(%s, %s) = %d", object ? object->row.field[COL_NAME] : "(null)",
             shown(name), code);
    return code;
}

int kivGetAuditLevel(kivSession session, const char *user, int *level)
{
    int code = DIRAPI_NOT_FOUND;
    if (!session)
        code = DIRAPI_NO_SESSION;
    else if (!user || !level)
        code = DIRAPI_INVALID_ARGUMENT;
    else if ((code = name_codes_find(&session->audit_codes, user)) == 0) {
        /* The search for a forced code left 0 here, which must be undone before the rows are read.
           A forced code is returned even if no row has this user. */
        code = DIRAPI_NOT_FOUND;
        for (size_t i = 0; i < session->row_count; ++i) {
            const struct row *row = &session->rows[i];
            if (strcmp(row->field[COL_CATEGORY], "Person") == 0 && strcmp(row->field[COL_NAME], user) == 0) {
                /* Without a level the answer stays not found, and later rows of the same user are
                   not tried. */
                if (row->state[COL_LEVEL] == VALUE_SET) {
                    *level = atoi(row->field[COL_LEVEL]);
                    code = DIRAPI_OK;
                }
                break;
            }
        }
    }
    log_call("kivGetAuditLevel(%s) = %d", shown(user), code);
    return code;
}

void kivFreeObject(kivObject object)
{
    if (!object)
        return;
    /* Logged before row_free, because the name belongs to the object. */
    log_call("kivFreeObject(%s)", object->row.field[COL_NAME]);
    row_free(&object->row);
    free(object);
    atomic_fetch_sub(&live_objects, 1);
}

void kivFreeString(char *value)
{
    if (!value)
        return;
    free(value);
    atomic_fetch_sub(&live_strings, 1);
    log_call("kivFreeString()");
}

/* Returns constant text that callers must not free, and never NULL, even for an unknown code. */
const char *kivGetKivCodeStr(int code)
{
    switch (code) {
    case DIRAPI_OK: return "success";
    case DIRAPI_FAILED: return "operation failed";
    case DIRAPI_NO_MEMORY: return "out of memory";
    case DIRAPI_NOT_FOUND: return "object or attribute not found";
    case DIRAPI_INVALID_ARGUMENT: return "invalid argument";
    case DIRAPI_WRONG_ATTRIBUTE_TYPE: return "attribute has another type";
    case DIRAPI_TABLE_UNREADABLE: return "directory table unreadable";
    case DIRAPI_AGENT_UNREACHABLE: return "directory agent not reachable";
    case DIRAPI_BAD_OPTION: return "unsupported option";
    case DIRAPI_NOT_USER_OR_GROUP: return "object is neither a user nor a group";
    case DIRAPI_BAD_SESSION_PARAMETERS: return "unsupported session parameters";
    case DIRAPI_NO_SESSION: return "no session";
    default: return "unknown code";
    }
}
