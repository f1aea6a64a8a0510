/*
 * What the tests need to know of the libdirapi stand-in: where it reads its
 * table, where it logs its calls, and its own result codes. None of this is
 * part of the library's interface (dirapi.h); a real libdirapi has codes and
 * files of its own.
 */
#ifndef VEXO_PLATFORM_DIRAPI_STANDIN_H
#define VEXO_PLATFORM_DIRAPI_STANDIN_H

#define DIRAPI_STANDIN_TABLE "/usr/share/tolvenor/standin/dirapi.tsv"
#define DIRAPI_STANDIN_CALL_LOG "/usr/share/tolvenor/standin/dirapi-calls.log"

/* The only session parameters and option the stand-in accepts. */
#define DIRAPI_STANDIN_SESSION_KIND 1
#define DIRAPI_STANDIN_SESSION_VERSION 21
#define DIRAPI_STANDIN_OPTION 1

enum dirapi_standin_code {
    DIRAPI_OK = 0,
    DIRAPI_FAILED = 1,
    DIRAPI_NO_MEMORY = 2,
    DIRAPI_NOT_FOUND = 3,
    DIRAPI_INVALID_ARGUMENT = 4,
    DIRAPI_WRONG_ATTRIBUTE_TYPE = 5,
    DIRAPI_TABLE_UNREADABLE = 6,
    DIRAPI_AGENT_UNREACHABLE = 7,
    DIRAPI_BAD_OPTION = 8,
    DIRAPI_NOT_USER_OR_GROUP = 9,
    DIRAPI_BAD_SESSION_PARAMETERS = 10,
    DIRAPI_NO_SESSION = 11,
};

#endif
