/* The passwd module's entry points and lookup core: answer or not, fetch the
 * user from the auditing daemon or /etc/passwd, choose the shell that the
 * audit level calls for, and fill the caller's record. */
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/pelkit/nssQueryDaemon.h"
#include "lib/pelkit/pkw_text.h"
#include "lib/pelkit/pkw_wait.h"
#include "lib/pelkit/value_list.h"
#include "lib/pelkit/zq_auditlevel.h"
#include "nss/nsslam.h"

#define NSS_EXPORT __attribute__((visibility("default")))

#define AGENT_PROGRAM "/usr/sbin/agentrix"
#define KSET_HOST "/var/tolvenor/kset.host"
#define KSET_DOMAIN "/var/tolvenor/kset.domain"
#define JOIN_MARKER "/var/tolvenor/KIV_DOMLINK_IN_PROGRESS"
#define MISSING_SHELL_WRAPPER "/bin/qimex/sh"
#define GENERIC_AUDITED_SHELL "/bin/skaldrin"
#define AGENT_CONFIG "/etc/tolvenor/tolvenor.conf"
#define EMERGENCY_SHELL "/usr/bin/kiv_emergency_sh"
#define OVERRIDE_SUFFIX "@localhost"
#define PROGRAM_IGNORE "nss.program.ignore"
#define PROGRAM_IGNORE_DEFAULT                                                                                 \
    "useradd, userdel, adduser, usermod, mkuser, rmuser, chuser, rsyslogd, syslogd, syslog-ng, polkitd, abrtd, " \
    "dbus-daemon, systemd-tmpfiles, systemd-journald, crond"
#define NOLOGIN_SHELLS "nss.nologin.shell"
#define NOLOGIN_SHELLS_DEFAULT "/sbin/nologin /bin/false /sbin/shutdown"
#define CORE "_nss_skaldrin_core_r"

/* ---- module state ---- */

static PkwProps *gProperties;
static int gPropertiesStatus;
static char gProgramName[NSS_PROGRAM_NAME];
static atomic_int gConfigReported;

void nssModuleInit(void)
{
    if (gProperties)
        return;
    gPropertiesStatus = newPropsFromFile(&gProperties, PKW_DEFAULT_CONFIG, 0, 0);
    getProgramName(gProgramName, sizeof gProgramName, getpid());
}

PkwProps *nssModuleProperties(void)
{
    return gProperties;
}

/* Read once and kept for the process's life, never freed: glibc does not
 * unload a module, so a destructor here would run only at exit, while the
 * host's other threads may still be inside a lookup that reads them (and
 * lookups made by later destructors would find them gone). */
#ifdef NSS_SKALDRIN_MODULE
__attribute__((constructor)) static void moduleLoaded(void)
{
    nssModuleInit();
}
#endif

/* ---- small helpers ---- */

const char *nssStatusName(int status)
{
    switch (status) {
    case NSS_STATUS_SUCCESS:
        return "NSS_SUCCESS";
    case NSS_STATUS_NOTFOUND:
        return "NSS_NOTFOUND";
    case NSS_STATUS_UNAVAIL:
        return "NSS_UNAVAIL";
    case NSS_STATUS_TRYAGAIN:
        return "NSS_TRYAGAIN";
    default:
        return "";
    }
}

int isProgramIgnored(ClientContext *context, const char *programName)
{
    PkwProps *temporary = NULL;
    PkwProps *props = context ? context->properties : NULL;
    if (!props) {
        if (newProps(&temporary, 0, 0) != 0)
            return 0;
        props = temporary;
    }
    int found = isStringInPropertyList(props, PROGRAM_IGNORE, programName, PROGRAM_IGNORE_DEFAULT, NULL);
    if (temporary)
        freeProps(temporary);
    return found;
}

int appendLocalhostSuffix(const char *name, char *buffer, size_t size)
{
    if (!name || !buffer || size == 0)
        return 0;
    size_t length = strlen(name);
    if (length > size - 1)
        return 0;
    memcpy(buffer, name, length + 1);
    const char *at = strrchr(buffer, '@');
    if (at && strcmp(at, OVERRIDE_SUFFIX) == 0)
        return 1;
    if (length + 10 < size) {
        memcpy(buffer + length, OVERRIDE_SUFFIX, sizeof OVERRIDE_SUFFIX);
        return 1;
    }
    return 0;
}

static int fileExists(const char *path)
{
    return access(path, F_OK) == 0;
}

static int nonEmptyFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && st.st_size > 0;
}

static void freeReply(NssUserProfile *profile)
{
    if (!profile->hasReply)
        return;
    for (int i = 0; i < 6; ++i) {
        /* [1] is the password field: wiped before it is released */
        LRPC2FreeString(profile->replyStrings[i], i == 1);
        profile->replyStrings[i] = NULL;
    }
    profile->hasReply = 0;
}

/* ---- the daemon ---- */

static int isPloverdThere(ClientContext *context)
{
    char path[PKW_SOCKET_PATH_SIZE];
    if (!getCachedSocketPath(path)) {
        CTX_TRACE(context, "zq nss: WARN: GetPloverdSocket failure: %s", strerror(errno));
        return 0;
    }
    if (access(path, F_OK) != 0) {
        CTX_TRACE(context, "zq nss: WARN: access error on ploverd's socket <%s>: %s", path, strerror(errno));
        return 0;
    }
    return 1;
}

int readReply(LRPC2Msg *reply, NssUserProfile *profile, int *found)
{
    int rc = LRPC2MsgGetBool(reply, found);
    if (rc != 0 || !*found)
        return rc;
    unsigned uid = 0, gid = 0;
    char **s = profile->replyStrings;
    profile->hasReply = 1;
    rc = LRPC2MsgGetString(reply, &s[0]);
    if (rc == 0)
        rc = LRPC2MsgGetString(reply, &s[1]);
    if (rc == 0)
        rc = LRPC2MsgGetUInt(reply, &uid);
    if (rc == 0)
        rc = LRPC2MsgGetUInt(reply, &gid);
    if (rc == 0)
        rc = LRPC2MsgGetString(reply, &s[2]);
    if (rc == 0)
        rc = LRPC2MsgGetString(reply, &s[3]);
    if (rc == 0)
        rc = LRPC2MsgGetString(reply, &s[4]);
    if (rc != 0)
        return rc;
    profile->name = s[0];
    profile->passwd = s[1];
    profile->uid = uid;
    profile->gid = gid;
    profile->gecos = s[2];
    profile->dir = s[3];
    profile->shell = s[4];
    return 0;
}

static const char *orNil(const char *text)
{
    return text ? text : "<nil>";
}

/* 1 found; 0 otherwise with the request's error number and *status set. */
static int getUserProfileFromPloverd(int queryType, NssRequest *request, NssUserProfile *profile, int *status)
{
    ClientContext *context = request->context;
    char path[PKW_SOCKET_PATH_SIZE];
    if (!getCachedSocketPath(path)) {
        CTX_TRACE(context, "zq nss: no ploverd socket");
        request->errnum = EIO;
        *status = NSS_STATUS_UNAVAIL;
        return 0;
    }
    PkwProps *props = context->properties;
    int connectTimeout = props ? (int)getUInt(props, "lrpc.connect.timeout", 5, NULL) : 5;
    const char *signing = props ? getPropertyWithDefault_r(props, "lrpc2.message.signing", "disabled", NULL) : NULL;
    int signingMode = LRPC2ParseSigningMode(signing ? signing : "disabled");
    LRPC2Msg *reply = NULL;
    int rc;
    if (queryType == NSS_QUERY_BY_NAME) {
        CTX_DEBUG(context, "zq nss: Query name: %s", request->name);
        const char *name = request->name;
        char overridden[NSS_OVERRIDE_NAME];
        if (IsOverrideEnabled(context)) {
            if (!appendLocalhostSuffix(request->name, overridden, sizeof overridden)) {
                CTX_DEBUG(context, "zq nss: Buffer size not enough to add %s to %s.", OVERRIDE_SUFFIX, request->name);
                request->errnum = ENOBUFS;
                *status = NSS_STATUS_UNAVAIL;
                return 0;
            }
            CTX_TRACE(context, "Original username: %s; modified username: %s", request->name, overridden);
            name = overridden;
        }
        rc = openAndQueryPasswdByName2(path, &reply, name, connectTimeout, PKW_EXCHANGE_TIMEOUT, request->localOnly,
                                       signingMode);
    } else {
        CTX_DEBUG(context, "zq nss: Query UID: %d", (int)request->uid);
        rc = openAndQueryPasswdByUid2(path, &reply, request->uid, connectTimeout, PKW_EXCHANGE_TIMEOUT,
                                      request->localOnly, signingMode);
    }
    int found = 0;
    if (rc == 0) {
        int readError = readReply(reply, profile, &found);
        if (readError != 0) {
            found = 0;
            freeReply(profile);
        }
        CTX_TRACE(context, "zq nss: Query ploverd success: %s", found ? "Found" : "Not Found");
    }
    LRPC2MsgFree(reply);
    if (rc == 0 && found) {
        CTX_TRACE(context,
                  "zq nss: pw_name: %s pw_passwd: (hidden), pw_uid: %u, pw_gid: %u, pw_gecos: %s, pw_dir: %s, "
                  "pw_shell: %s",
                  orNil(profile->name), (unsigned)profile->uid, (unsigned)profile->gid, orNil(profile->gecos),
                  orNil(profile->dir), orNil(profile->shell));
        return 1;
    }
    if (rc == 0) {
        CTX_TRACE(context, "Not found");
        request->errnum = ENOENT;
    } else {
        CTX_DEBUG(context, "zq nss: Query ploverd fail: %d", rc);
        request->errnum = (rc == LRPC2_ERR_TIMEOUT || rc == LRPC2_ERR_CONNECT_TIMEOUT) ? ETIME
                          : rc == LRPC2_ERR_BAD_SESSION                                 ? EBADF
                                                                                        : ENOENT;
    }
    return 0;
}

/* ---- the shell ---- */

static int isNoLoginShell(ClientContext *context, const char *shell)
{
    PkwValueList *list = getValueList(context->properties, NOLOGIN_SHELLS, NOLOGIN_SHELLS_DEFAULT, NULL);
    if (!list && !context->properties) {
        int failed = 0;
        list = pkwSplitInlineList(NOLOGIN_SHELLS_DEFAULT, &failed);
        int result = 0;
        for (PkwValueItem *item = list ? list->firstItem : NULL; item; item = item->next) {
            const char *hit = strstr(shell, item->get(item, 0));
            if (hit && strlen(hit) == strlen(item->get(item, 0)))
                result = 1;
        }
        pkwDestroyValueList(list);
        return result;
    }
    if (!list) {
        CTX_DEBUG(context, "zq nss: No %s list value to check", NOLOGIN_SHELLS);
        return 0;
    }
    for (PkwValueItem *item = list->firstItem; item; item = item->next) {
        const char *text = item->get(item, 0);
        const char *hit = text && *text ? strstr(shell, text) : NULL;
        if (hit && strlen(hit) == strlen(text))
            return 1;
    }
    return 0;
}

static const char *noLoginShell(ClientContext *context, char *out, size_t size)
{
    PkwProps *agent = NULL;
    if (newPropsFromFile(&agent, AGENT_CONFIG, 0, 0) != 0) {
        if (agent)
            freeProps(agent);
        pkwCopyBounded(out, "/bin/false", size);
        CTX_DEBUG(context, "zq nss: failed to open tolvenor.conf, assign %s as no login shell", out);
    } else {
        if (getBool(agent, "nss.shell.emergency.enabled", 0, NULL)) {
            pkwCopyBounded(out, EMERGENCY_SHELL, size);
        } else {
            const char *shell = getPropertyWithDefault_r(agent, "nss.shell.nologin", "/bin/false", NULL);
            pkwCopyBounded(out, shell ? shell : "/bin/false", size);
        }
        freeProps(agent);
    }
    CTX_DEBUG(context, "zq nss: replace with no login shell %s.", out);
    return out;
}

/* The wrapper path: "/qimex" before the shell's last '/'. 0 when too long. */
static int wrapperOf(const char *shell, char *out, size_t size)
{
    const char *slash = strrchr(shell, '/');
    int n = slash ? snprintf(out, size, "%.*s/qimex%s", (int)(slash - shell), shell, slash)
                  : snprintf(out, size, "/qimex/%s", shell);
    return n >= 0 && (size_t)n < size && n <= 4094;
}

/* The shell to hand out into profile->shellBuffer; NSS_STATUS_SUCCESS to go
 * on, or UNAVAIL with the request's error number set. */
static int replaceUserShell(NssRequest *request, NssUserProfile *profile, int level, int absent)
{
    ClientContext *context = request->context;
    const char *name = profile->name ? profile->name : request->name;
    char chosen[NSS_SHELL_BUFFER + 8];
    const char *shell = profile->shell;
    int replaced = 0;

    if (absent && level == ZQ_USE_SYSRIGHTS) {
        level = RuvGetAuditLevelFromAgentrix(context, name);
        if (level == ZQ_USE_SYSRIGHTS) {
            int joined = nonEmptyFile(KSET_HOST) && nonEmptyFile(KSET_DOMAIN) && !fileExists(JOIN_MARKER);
            level = joined ? ZQ_AUDIT_REQUIRED : ZQ_AUDIT_IF_POSSIBLE;
        }
    }
    if (shell && strlen(shell) >= NSS_SHELL_BUFFER) {
        CTX_DEBUG(context, "zq nss: shell of %lu characters does not fit, return UNAVAIL", (unsigned long)strlen(shell));
        request->errnum = EIO;
        return NSS_STATUS_UNAVAIL;
    }
    if (!shell || !*shell) {
        CTX_DEBUG(context, "zq nss: shell is empty, return %s/bin/qimex/sh", "");
        if (fileExists(MISSING_SHELL_WRAPPER)) {
            pkwCopyBounded(chosen, MISSING_SHELL_WRAPPER, sizeof chosen);
        } else {
            CTX_DEBUG(context, "zq nss: empty shell which was replaced with %s does not exist, return /bin/skaldrin: %s",
                      MISSING_SHELL_WRAPPER, strerror(errno));
            pkwCopyBounded(chosen, GENERIC_AUDITED_SHELL, sizeof chosen);
        }
        replaced = 1;
    } else if (level == ZQ_NO_AUDIT) {
        pkwCopyBounded(profile->shellBuffer, shell, sizeof profile->shellBuffer);
        return NSS_STATUS_SUCCESS;
    } else {
        if (absent && level == ZQ_AUDIT_REQUIRED && !RuvIsAlwaysPermittedLogin(context, name)) {
            noLoginShell(context, profile->shellBuffer, sizeof profile->shellBuffer);
            return NSS_STATUS_SUCCESS;
        }
        if (isNoLoginShell(context, shell)) {
            CTX_DEBUG(context, "zq nss: shell is system no login shell, replace with real %s shell.", shell);
            pkwCopyBounded(profile->shellBuffer, shell, sizeof profile->shellBuffer);
            return NSS_STATUS_SUCCESS;
        }
        if (!fileExists(shell)) {
            CTX_DEBUG(context, "zq nss: real shell doesn't exist, don't replace: %s", strerror(errno));
            pkwCopyBounded(profile->shellBuffer, shell, sizeof profile->shellBuffer);
            return NSS_STATUS_SUCCESS;
        }
        if (!wrapperOf(shell, chosen, sizeof chosen) || !fileExists(chosen)) {
            CTX_DEBUG(context, "zq nss: replaced shell %s does not exist, return %s: %s", chosen, GENERIC_AUDITED_SHELL,
                      strerror(errno));
            pkwCopyBounded(chosen, GENERIC_AUDITED_SHELL, sizeof chosen);
        }
        replaced = 1;
    }
    if (replaced && absent && level != ZQ_AUDIT_REQUIRED) {
        CTX_DEBUG(context, "zq nss: shell is replaced but ploverd is not there, return UNAVAIL");
        request->errnum = EIO;
        return NSS_STATUS_UNAVAIL;
    }
    pkwCopyBounded(profile->shellBuffer, chosen, sizeof profile->shellBuffer);
    return NSS_STATUS_SUCCESS;
}

/* ---- the result ---- */

static const char *orEmpty(const char *text)
{
    return text ? text : "";
}

int CopyUserDataToResult(NssRequest *request, NssUserProfile *profile)
{
    ClientContext *context = request->context;
    const char *texts[5] = {profile->name ? profile->name : orEmpty(request->name), orEmpty(profile->passwd),
                            orEmpty(profile->gecos), orEmpty(profile->dir), profile->shellBuffer};
    size_t lengths[5];
    size_t required = 5;
    for (int i = 0; i < 5; ++i) {
        lengths[i] = strlen(texts[i]);
        required += lengths[i];
    }
    if (!request->result) {
        /* The line form: name:password:uid:gid:gecos:home:shell */
        int n = snprintf(request->buffer, request->buflen, "%s:%s:%u:%u:%s:%s:%s", texts[0], texts[1],
                         (unsigned)profile->uid, (unsigned)profile->gid, texts[2], texts[3], texts[4]);
        request->lineForm = 1;
        if (n < 0 || (size_t)n >= request->buflen) {
            CTX_DEBUG(context, "zq nss: Failed to copy data to buffer for account '%s'. %d required, %ld provided.",
                      texts[0], n + 1, (long)request->buflen);
            memset(request->buffer, 0, request->buflen);
            request->errnum = ERANGE;
            return NSS_STATUS_TRYAGAIN;
        }
        request->returnedLength = (size_t)n;
        CTX_DEBUG(context, "zq nss: Result%s: %s:%s:%u:%u:%s:%s:%s returnlen=%ld", "", texts[0], "*",
                  (unsigned)profile->uid, (unsigned)profile->gid, texts[2], texts[3], texts[4], (long)n);
        request->errnum = 0;
        return NSS_STATUS_SUCCESS;
    }
    if (required > request->buflen) {
        CTX_DEBUG(context, "zq nss: Failed to copy data to buffer for account '%s'. %d required, %ld provided.", texts[0],
                  (int)required, (long)request->buflen);
        request->errnum = ERANGE;
        return NSS_STATUS_TRYAGAIN;
    }
    struct passwd *pw = request->result;
    memset(pw, 0, sizeof *pw);
    pw->pw_uid = profile->uid;
    pw->pw_gid = profile->gid;
    char *out = request->buffer;
    char **targets[5] = {&pw->pw_name, &pw->pw_passwd, &pw->pw_gecos, &pw->pw_dir, &pw->pw_shell};
    for (int i = 0; i < 5; ++i) {
        memcpy(out, texts[i], lengths[i] + 1);
        *targets[i] = out;
        out += lengths[i] + 1;
    }
    request->returnedLength = required;
    CTX_DEBUG(context,
              "zq nss: copy data Result: account='%s' password=(hidden) UID='%u' GID='%u' gecos='%s' homedir='%s' "
              "shell='%s' (returnlen=%ld)",
              pw->pw_name, (unsigned)pw->pw_uid, (unsigned)pw->pw_gid, pw->pw_gecos, pw->pw_dir, pw->pw_shell,
              (long)required);
    request->errnum = 0;
    return NSS_STATUS_SUCCESS;
}

static void logResult(NssRequest *request, NssUserProfile *profile, int status)
{
    ClientContext *context = request->context;
    struct passwd *pw = request->result;
    if (!pw)
        CTX_DEBUG(context, "zq nss: Result is NULL, buffer: %s", status == NSS_STATUS_SUCCESS ? "(line)" : "");
    if (status != NSS_STATUS_SUCCESS) {
        CTX_DEBUG(context, "zq nss: Result failed for user <%s> or uid <%lu>: %d: %d", orEmpty(request->name),
                  (unsigned long)request->uid, status, request->errnum);
    } else if (pw) {
        CTX_DEBUG(context,
                  "zq nss: %s Result -- pw_name: %s, pw_passwd: (hidden), pw_uid: %u, pw_gid: %u, pw_gecos: %s, "
                  "pw_dir: %s, pw_shell: %s",
                  profile->fromLocal ? "local" : "ploverd", pw->pw_name, (unsigned)pw->pw_uid, (unsigned)pw->pw_gid,
                  pw->pw_gecos, pw->pw_dir, pw->pw_shell);
    }
}

/* Chooses the source and fetches the user. 1 found, with *level and
 * *absent; 0 not found with *status and the request's error number. */
static int getUserProfile(int queryType, NssRequest *request, NssUserProfile *profile, int nonBlocking, int *level,
                          int *absent, int *status)
{
    ClientContext *context = request->context;
    int there = isPloverdThere(context);
    int compat = isAuditCompatMode(context);
    int found;
    if (compat)
        CTX_DEBUG(context, "zq nss: audit compatibility mode, level %s", auditLevelName(ZQ_USE_SYSRIGHTS));
    if (!compat && nonBlocking) {
        *absent = !there;
        found = getUserProfileFromLocal(queryType, request, profile);
    } else if (!there) {
        *absent = 1;
        found = getUserProfileFromLocal(queryType, request, profile);
    } else {
        *absent = 0;
        if (getUserProfileFromPloverd(queryType, request, profile, status)) {
            *level = getAuditLevel(context, profile->name ? profile->name : request->name);
            return 1;
        }
        freeReply(profile);
        if (request->errnum == ETIME || request->errnum == EBADF) {
            CTX_DEBUG(context, request->errnum == ETIME
                                   ? "zq nss: timeout getting user profile from ploverd, will try local"
                                   : "zq nss: can't establish session to ploverd to get user profile, will try local");
            *absent = 1;
            *status = NSS_STATUS_NOTFOUND;
            found = getUserProfileFromLocal(queryType, request, profile);
        } else {
            CTX_DEBUG(context, "zq nss: ploverd fail to return user profile: %s",
                      request->errnum == ENOENT ? "not found" : strerror(request->errnum));
            found = 0;
        }
    }
    if (found) {
        *level = getAuditLevel(context, profile->name);
        return 1;
    }
    CTX_DEBUG(context, "zq nss: can't get user profile from local/ploverd: %d(%d)", *status, request->errnum);
    return 0;
}

int _nss_skaldrin_core_r(int queryType, NssRequest *request)
{
    ClientContext *context = request->context;
    if (!request->buffer || request->buflen == 0) {
        CTX_DEBUG(context, "zq nss: invalid input parameter(s): buffer=%p  buflen=%lu", (void *)request->buffer,
                  (unsigned long)request->buflen);
        return NSS_STATUS_NOTFOUND;
    }
    if (isProgramIgnored(context, gProgramName)) {
        CTX_TRACE(context, "zq nss: current process '%s' is in '%s' list", gProgramName, PROGRAM_IGNORE);
        return NSS_STATUS_NOTFOUND;
    }
    struct stat st;
    if (stat(AGENT_PROGRAM, &st) != 0) {
        CTX_TRACE(context, "zq nss: Felstrand is not installed, skip it");
        return NSS_STATUS_NOTFOUND;
    }
    CTX_DEBUG(context, "-> %s", CORE);
    NssUserProfile *profile = calloc(1, sizeof *profile);
    int status = NSS_STATUS_NOTFOUND;
    if (!profile) {
        request->errnum = ENOMEM;
        status = NSS_STATUS_TRYAGAIN;
        CTX_DEBUG(context, "<- %s, result=%s(%d)", CORE, nssStatusName(status), status);
        return status;
    }
    profile->localLength = NSS_LOCAL_BUFFER;
    int nonBlocking = 0;
    int known = 1;
    if (queryType == NSS_QUERY_BY_NAME) {
        CTX_DEBUG(context, "zq nss: getting user profile for user %s localonly=%d", orEmpty(request->name),
                  request->localOnly);
        nonBlocking = RuvIsNonBlockingUser(context, request->name);
    } else if (queryType == NSS_QUERY_BY_UID) {
        CTX_DEBUG(context, "zq nss: getting user profile for UID %ld localonly=%d", (long)request->uid,
                  request->localOnly);
        nonBlocking = RuvIsNonBlockingUID(context, (long)request->uid);
    } else {
        CTX_DEBUG(context, "zq nss: Query type unknown: %d", queryType);
        request->errnum = ENOENT;
        known = 0;
    }
    int level = ZQ_AUDIT_NOT_SET, absent = 0;
    if (known && getUserProfile(queryType, request, profile, nonBlocking, &level, &absent, &status)) {
        status = replaceUserShell(request, profile, level, absent);
        if (status == NSS_STATUS_SUCCESS)
            status = CopyUserDataToResult(request, profile);
    }
    freeReply(profile);
    logResult(request, profile, status);
    CTX_DEBUG(context, "<- %s, result=%s(%d)", CORE, nssStatusName(status), status);
    memset(profile, 0, sizeof *profile);
    free(profile);
    return status;
}

/* ---- entry points ---- */

static void reportRefusedConfiguration(ClientContext *context)
{
    if (gPropertiesStatus != PKW_PROPS_SECURITY || atomic_exchange(&gConfigReported, 1))
        return;
    ClientReportStatus(context, PKW_LOG_ERROR, gPropertiesStatus, PKW_DEFAULT_CONFIG);
}

/* The waits of a lookup are cancellation points, and it holds sockets and
 * memory meanwhile: a cancel of the calling thread takes effect at the
 * caller's next cancellation point after the lookup, with nothing left
 * behind. */
static enum nss_status lookup(int queryType, const char *name, uid_t uid, struct passwd *result, char *buffer,
                              size_t buflen, int *errnop)
{
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    ClientContext context;
    InitClientContext(&context, LRPC2MessageTable(), PKW_LOG_MESSAGE_ID, gProperties, 0, "auditlevel.logdest",
                      "file /var/log/skaldrin_client.log", "log", "INFO");
    setFlushMode(context.logger);
    reportRefusedConfiguration(&context);
    NssRequest request;
    memset(&request, 0, sizeof request);
    request.context = &context;
    request.name = name;
    request.uid = uid;
    request.buffer = buffer;
    request.buflen = buflen;
    request.result = result;
    int status = _nss_skaldrin_core_r(queryType, &request);
    destroyClientContext(&context, 1);
    if (errnop)
        *errnop = request.errnum;
    pthread_setcancelstate(cancelState, NULL);
    return (enum nss_status)status;
}

NSS_EXPORT enum nss_status _nss_skaldrin_getpwnam_r(const char *name, struct passwd *result, char *buffer,
                                                    size_t buflen, int *errnop)
{
    return lookup(NSS_QUERY_BY_NAME, name, 0, result, buffer, buflen, errnop);
}

NSS_EXPORT enum nss_status _nss_skaldrin_getpwuid_r(uid_t uid, struct passwd *result, char *buffer, size_t buflen,
                                                    int *errnop)
{
    return lookup(NSS_QUERY_BY_UID, NULL, uid, result, buffer, buflen, errnop);
}
