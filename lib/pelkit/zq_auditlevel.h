/* Audit-level rules: ignore, skip, override and always-permitted lists, the
 * fall-back levels and the directory agent's answer. */
#ifndef PELKIT_ZQ_AUDITLEVEL_H
#define PELKIT_ZQ_AUDITLEVEL_H

#include <stdio.h>

#include "lib/pelkit/client_context.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

enum ZqAuditLevel {
    ZQ_AUDIT_NOT_SET = -1,
    ZQ_AUDIT_IF_POSSIBLE = 0,
    ZQ_NO_AUDIT = 1,
    ZQ_AUDIT_REQUIRED = 2,
    ZQ_USE_SYSRIGHTS = 3,
};

#define ZQ_NAME_MAX 4096

typedef struct ZqUserProperty {
    long uid;
    int level;
    int type; /* 0 unknown, 1 local user, 2 directory user */
    char name[ZQ_NAME_MAX + 1];
} ZqUserProperty;

/* Where the client API library is loaded from: the directory word is
 * "lib32" in the 32-bit module and "lib" in the 64-bit test build. */
#ifndef ZQ_DIRAPI_WORD
#if defined(__i386__)
#define ZQ_DIRAPI_WORD "lib32"
#else
#define ZQ_DIRAPI_WORD "lib"
#endif
#endif

const char *auditLevelName(int level);
int parseAuditLevel(const char *text);
int defaultAuditLevel(PkwProps *properties);
int altZoneAuditLevel(PkwProps *properties);
/* A new record (free()), or none. */
ZqUserProperty *parseUserProperty(ClientContext *context, const char *text);
int isAuditUserSkipList(PkwProps *properties, PkwLogger *logger, const char *user);
int RuvIsNonBlockingUser(ClientContext *context, const char *user);
int RuvIsNonBlockingUID(ClientContext *context, long uid);
int isAuditCompatMode(ClientContext *context);
int getAuditLevel(ClientContext *context, const char *user);
int RuvGetAuditLevelFromAgentrix(ClientContext *context, const char *user);
int RuvIsAlwaysPermittedLogin(ClientContext *context, const char *user);
int RuvReloadAuditLevel(ClientContext *context);
/* The always-permitted-users list over an open stream: 1 when a line is
 * "+::::::" or names `user` (six ':', the first field), else 0. */
int zqApuListNames(ClientContext *context, FILE *stream, const char *user);

PKW_END_DECLS

#endif
