/*
 * The 32-bit libdirapi stand-in, loaded the way the name-service module
 * loads it: dlopen by path, the three calls bound by name. Only what needs
 * no table (its path is fixed, and this runs without a sandbox).
 */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "dirapi.h"
#include "dirapi_standin.h"

static int failures;

static void check(int ok, const char *what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        failures++;
}

int main(void)
{
    check(sizeof(void *) == 4, "built 32-bit");
    void *library = dlopen(DIRAPI_STANDIN_PATH, RTLD_LAZY);
    if (!library) {
        printf("FAILED: dlopen %s: %s\n", DIRAPI_STANDIN_PATH, dlerror());
        return 1;
    }
    kivSessionOpenFn open_session = (kivSessionOpenFn)dlsym(library, "kivSessionOpen");
    kivSessionCloseFn close_session = (kivSessionCloseFn)dlsym(library, "kivSessionClose");
    kivGetAuditLevelFn audit_level = (kivGetAuditLevelFn)dlsym(library, "kivGetAuditLevel");
    const char *(*code_text)(int) = (const char *(*)(int))dlsym(library, "kivGetKivCodeStr");
    check(open_session && close_session && audit_level && code_text, "the calls resolve by name");
    if (failures) {
        dlclose(library);
        return 1;
    }

    kivSession session = (kivSession)&failures;
    check(open_session(2, 21, &session) == DIRAPI_BAD_SESSION_PARAMETERS && session == NULL,
          "session parameters other than (1, 21) are refused");
    check(close_session(NULL) == DIRAPI_NO_SESSION, "closing no session");
    int level = -1;
    check(audit_level(NULL, "alice", &level) == DIRAPI_NO_SESSION && level == -1, "audit level without a session");
    check(strcmp(code_text(9), "object is neither a user nor a group") == 0, "text of code 9");
    check(strcmp(code_text(-5), "unknown code") == 0, "text of an unknown code");
    dlclose(library);
    printf("%d failed\n", failures);
    return failures ? 1 : 0;
}
