/* The lookup core of the passwd module: request, user profile and the
 * phases of a lookup. Internal to the module and its tests. */
#ifndef NSS_NSSLAM_H
#define NSS_NSSLAM_H

#include <nss.h>
#include <pwd.h>
#include <stddef.h>

#include "lib/pelkit/client_context.h"
#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define NSS_SHELL_BUFFER 4096
#define NSS_LOCAL_BUFFER 1024
#define NSS_PROGRAM_NAME 4096
#define NSS_OVERRIDE_NAME 512

enum NssQueryType { NSS_QUERY_BY_NAME = 0, NSS_QUERY_BY_UID = 1 };

typedef struct NssRequest {
    ClientContext *context;
    const char *name;
    uid_t uid;
    int localOnly;
    char *buffer;
    size_t buflen;
    void *lineParser; /* never set: no caller passes one */
    struct passwd *result;
    size_t returnedLength;
    int errnum;
    int lineForm;
} NssRequest;

typedef struct NssUserProfile {
    const char *name;
    const char *passwd;
    uid_t uid;
    gid_t gid;
    const char *gecos;
    const char *dir;
    const char *shell;
    char shellBuffer[NSS_SHELL_BUFFER];
    char *replyStrings[6]; /* strings of the daemon's reply, owned */
    int hasReply;
    int fromLocal;
    size_t localLength;
    char local[NSS_LOCAL_BUFFER];
} NssUserProfile;

enum nss_status _nss_skaldrin_getpwnam_r(const char *name, struct passwd *result, char *buffer, size_t buflen,
                                         int *errnop);
enum nss_status _nss_skaldrin_getpwuid_r(uid_t uid, struct passwd *result, char *buffer, size_t buflen,
                                         int *errnop);
int _nss_skaldrin_core_r(int queryType, NssRequest *request);

int isProgramIgnored(ClientContext *context, const char *programName);
int appendLocalhostSuffix(const char *name, char *buffer, size_t size);
const char *nssStatusName(int status);

/* The daemon's answer (found flag, then the entry's fields) into the
 * profile; 0 or the message's error code. The profile owns what was read
 * (hasReply) even when a later field fails. */
int readReply(LRPC2Msg *reply, NssUserProfile *profile, int *found);
/* The profile with its chosen shell (shellBuffer) into the caller's buffer:
 * a struct passwd pointing into it, or the passwd line when the request has
 * no result record. NSS_STATUS_TRYAGAIN with ERANGE when it does not fit. */
int CopyUserDataToResult(NssRequest *request, NssUserProfile *profile);

/* Module state: loaded by the library constructor in the shared module
 * (the tests of the static build call it themselves) and kept until the
 * process ends. */
void nssModuleInit(void);
PkwProps *nssModuleProperties(void);

/* The local passwd source. */
int parsePasswdLine(struct passwd *entry, char *buffer, size_t size, FILE *stream);
char *copyField(char *dst, size_t room, const char *src, size_t length);
int findLocalUserByName(const char *name, struct passwd *entry, char *buffer, size_t size);
int findLocalUserByUid(uid_t uid, struct passwd *entry, char *buffer, size_t size);
int getUserProfileFromLocal(int queryType, NssRequest *request, NssUserProfile *profile);

PKW_END_DECLS

#endif
