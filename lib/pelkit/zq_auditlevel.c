#include "lib/pelkit/zq_auditlevel.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lib/pelkit/pkw_secure.h"
#include "lib/pelkit/pkw_text.h"
#include "lib/pelkit/pkw_wait.h"
#include "lib/pelkit/value_list.h"

#define USER_IGNORE "user.ignore"
#define USER_IGNORE_DEFAULT "file:/etc/tolvenor/user.ignore"
#define UID_IGNORE "uid.ignore"
#define UID_IGNORE_DEFAULT "file:/etc/tolvenor/uid.ignore"
#define SKIP_LIST "zqsh.user.skiplist"
#define OVERRIDE_LIST "nss.user.override.userlist"
#define APU_PATH_KEY "kq.apu.file.path"
#define APU_PATH_DEFAULT "/etc/tolvenor/share/apu.lst"

static const char *const kLevelNames[] = {"audit_if_possible", "no_audit", "audit_required", "use_sysrights"};

const char *auditLevelName(int level)
{
    return (level >= 0 && level <= 3) ? kLevelNames[level] : "not_set";
}

int parseAuditLevel(const char *text)
{
    if (!text || strlen(text) > ZQ_NAME_MAX)
        return ZQ_AUDIT_NOT_SET;
    if (pkwIsDigit((unsigned char)text[0])) {
        long value = strtol(text, NULL, 10);
        return (value == 0 || value == 1) ? (int)value : ZQ_AUDIT_NOT_SET;
    }
    for (int i = 0; i < 4; ++i) {
        if (strcasecmp(text, kLevelNames[i]) == 0)
            return i;
    }
    return ZQ_AUDIT_NOT_SET;
}

static const char *propertyText(PkwProps *properties, const char *name, const char *def)
{
    const char *value = getPropertyWithDefault_r(properties, name, def, NULL);
    return value ? value : def;
}

int defaultAuditLevel(PkwProps *properties)
{
    const char *text = propertyText(properties, "nss.user.override.auditlevel", "not_set");
    if (strcmp(text, "not_set") == 0)
        text = propertyText(properties, "user.ignore.audit.level", "not_set");
    int level = parseAuditLevel(text);
    return level == ZQ_AUDIT_NOT_SET ? ZQ_USE_SYSRIGHTS : level;
}

int altZoneAuditLevel(PkwProps *properties)
{
    int level = parseAuditLevel(propertyText(properties, "nss.alt.zone.auditlevel", "use_sysrights"));
    return level == ZQ_AUDIT_NOT_SET ? ZQ_USE_SYSRIGHTS : level;
}

/* The text without white space, with '$' in every empty field between two
 * ':' so that the fields keep their places. */
static char *normaliseUserProperty(const char *text)
{
    size_t length = strlen(text);
    char *out = malloc(length * 2 + 1);
    if (!out)
        return NULL;
    size_t n = 0;
    for (const char *p = text; *p; ++p) {
        if (pkwIsSpace((unsigned char)*p))
            continue;
        if (*p == ':' && n > 0 && out[n - 1] == ':')
            out[n++] = '$';
        out[n++] = *p;
    }
    out[n] = '\0';
    return out;
}

ZqUserProperty *parseUserProperty(ClientContext *context, const char *text)
{
    if (!text || strlen(text) >= ZQ_NAME_MAX) {
        CTX_DEBUG(context, "WARN: Invalid input user property string parameter: %p %d", (const void *)text,
                  text ? (int)strlen(text) : -1);
        return NULL;
    }
    char *copy = normaliseUserProperty(text);
    if (copy && strlen(copy) > ZQ_NAME_MAX) {
        free(copy); /* its normalised form is too long to be a record */
        return NULL;
    }
    ZqUserProperty *record = copy ? calloc(1, sizeof *record) : NULL;
    if (!record) {
        free(copy);
        CTX_DEBUG(context, "WARN: user property could not be allocated");
        return NULL;
    }
    PkwProps *properties = context ? context->properties : NULL;
    record->uid = -1;
    record->level = defaultAuditLevel(properties);
    record->type = 1;
    int malformed = 0;
    int field = 0;
    char *save = NULL;
    for (char *piece = strtok_r(copy, ":", &save); piece; piece = strtok_r(NULL, ":", &save)) {
        ++field;
        if (field == 1) {
            if (pkwIsDigit((unsigned char)piece[0])) {
                record->uid = strtol(piece, NULL, 10);
            } else if (strlen(piece) > ZQ_NAME_MAX) {
                CTX_DEBUG(context, "WARN: username %s in property field is too long", piece);
                free(copy);
                free(record);
                return NULL;
            } else {
                pkwCopyBounded(record->name, piece, sizeof record->name);
            }
        } else if (field == 2) {
            int level = parseAuditLevel(piece);
            record->level = level == ZQ_AUDIT_NOT_SET ? defaultAuditLevel(properties) : level;
        } else if (field == 3) {
            if (pkwIsDigit((unsigned char)piece[0])) {
                record->uid = strtol(piece, NULL, 10);
            } else {
                record->uid = -1;
                malformed = 1;
            }
        } else if (field == 4) {
            record->type = strcasecmp(piece, "localuser") == 0 ? 1 : strcasecmp(piece, "aduser") == 0 ? 2 : 0;
        } else {
            malformed = 1;
        }
    }
    free(copy);
    if (malformed)
        CTX_DEBUG(context, "WARN: invalid list entry format>>> %s", text);
    CTX_TRACE(context, "parsed user property: <%s>:%s:%ld:%d", record->name, auditLevelName(record->level),
              record->uid, record->type);
    return record;
}

int isAuditUserSkipList(PkwProps *properties, PkwLogger *logger, const char *user)
{
    int status = 0;
    PkwValueList *list = getValueList(properties, SKIP_LIST, NULL, &status);
    if (status != 0 && isLogEnabled(logger, PKW_LOG_INFO)) {
        char text[512];
        pkwPropsStatusText(status, SKIP_LIST, text, sizeof text);
        PrintLogMessage(logger, PKW_LOG_INFO, PKW_SOURCE_FILE, __LINE__, __func__, "%s", text);
    }
    if (!list) {
        PKW_LOG(logger, PKW_LOG_DEBUG, "No %s list value for checking user %s", SKIP_LIST, user);
        return 1;
    }
    for (PkwValueItem *item = list->firstItem; item; item = item->next) {
        const char *value = item->get(item, 0);
        if (value && user && strcmp(value, user) == 0) {
            PKW_LOG(logger, PKW_LOG_DEBUG, "user %s is in skip username list, It will not be audited.", user);
            return 0;
        }
    }
    return 1;
}

/* The "user.ignore" list. Several rules of one lookup read it; when it
 * gave no list (its file is absent or refused) the file is not tried again
 * in the same lookup, unless the properties trace every attempt. */
static PkwValueList *userIgnoreList(ClientContext *context)
{
    PkwProps *props = context->properties;
    if (context->userIgnoreAbsent && props && props->traceFd < 0)
        return NULL;
    PkwValueList *list = getValueList(props, USER_IGNORE, USER_IGNORE_DEFAULT, NULL);
    context->userIgnoreAbsent = list == NULL;
    return list;
}

int RuvIsNonBlockingUser(ClientContext *context, const char *user)
{
    if (!context || !context->properties || !user)
        return 0;
    PkwValueList *list = userIgnoreList(context);
    if (!list) {
        CTX_DEBUG(context, "No %s list value for checking user %s", USER_IGNORE, user);
        return 0;
    }
    for (PkwValueItem *item = list->firstItem; item; item = item->next) {
        ZqUserProperty *record = parseUserProperty(context, item->get(item, 0));
        if (!record) {
            CTX_DEBUG(context, "WARN: %s: no user property for %s from parseUserProperty for list %s!!", __func__,
                      user, USER_IGNORE);
            continue;
        }
        int match = strcmp(record->name, user) == 0;
        free(record);
        if (match) {
            CTX_DEBUG(context, "%s: user %s is %s type.", __func__, user, "non-blocking");
            return 1;
        }
    }
    CTX_DEBUG(context, "%s: user %s is %s type.", __func__, user, "blocking");
    return 0;
}

int RuvIsNonBlockingUID(ClientContext *context, long uid)
{
    if (!context || !context->properties)
        return 0;
    PkwValueList *list = getValueList(context->properties, UID_IGNORE, UID_IGNORE_DEFAULT, NULL);
    if (!list) {
        CTX_DEBUG(context, "No %s list value for checking uid %ld", UID_IGNORE, uid);
        return 0;
    }
    for (PkwValueItem *item = list->firstItem; item; item = item->next) {
        ZqUserProperty *record = parseUserProperty(context, item->get(item, 0));
        if (!record) {
            CTX_DEBUG(context, "WARN: %s: no user property for uid %ld from parseUserProperty for list %s!!",
                      __func__, uid, UID_IGNORE);
            continue;
        }
        int match = record->uid == uid;
        free(record);
        if (match) {
            CTX_DEBUG(context, "%s: uid %ld is %s type.", __func__, uid, "non-blocking");
            return 1;
        }
    }
    CTX_DEBUG(context, "%s: uid %ld is %s type.", __func__, uid, "blocking");
    return 0;
}

int isAuditCompatMode(ClientContext *context)
{
    if (!context || !context->properties)
        return 0;
    return getBool(context->properties, "nss.audit.compat", 0, NULL);
}

/* The first record of `list` whose name is `user`; its level, or -2. */
static int levelFromRecords(ClientContext *context, PkwValueList *list, const char *listName, const char *user,
                            int warnBadRecords)
{
    for (PkwValueItem *item = list->firstItem; item; item = item->next) {
        const char *text = item->get(item, 0);
        if (warnBadRecords && text && strcmp(text, "not_set") == 0)
            CTX_DEBUG(context, "WARNING: bad record read from %s list: %s\n", listName, text);
        ZqUserProperty *record = parseUserProperty(context, text);
        if (!record) {
            if (warnBadRecords)
                CTX_DEBUG(context, "WARN: %s: no user property for %s or uid %ld from parseUserProperty for list %s!!",
                          "getAuditLevel", user, -1L, listName);
            continue;
        }
        int found = strcmp(record->name, user) == 0;
        int level = record->level;
        free(record);
        if (found)
            return level;
    }
    return -2;
}

static void RuvGetOverrideAuditLevelForUser(ClientContext *context, const char *user)
{
    CTX_DEBUG(context, "User %s is in %s list, use audit level no_audit", user, SKIP_LIST);
}

static int levelForUser(ClientContext *context, const char *user)
{
    PkwProps *props = context->properties;
    if (isAuditUserSkipList(props, context->logger, user) == 0) {
        RuvGetOverrideAuditLevelForUser(context, user);
        return ZQ_NO_AUDIT;
    }
    const char *override = propertyText(props, OVERRIDE_LIST, "not_set");
    const char *listName = USER_IGNORE;
    const char *listDefault = USER_IGNORE_DEFAULT;
    if (strcmp(override, "not_set") != 0) {
        listName = OVERRIDE_LIST;
        listDefault = "not_set";
    }
    CTX_DEBUG(context, "Reading auditlevel from <%s> list (default %s)", listName, listDefault);
    PkwValueList *list = strcmp(listName, USER_IGNORE) == 0 ? userIgnoreList(context)
                                                             : getValueList(props, listName, listDefault, NULL);
    int level;
    int found = 0;
    if (list) {
        level = levelFromRecords(context, list, listName, user, 1);
        if (level != -2) {
            found = 1;
            CTX_DEBUG(context, "User %s found in %s list with audit level %s", user, listName, auditLevelName(level));
        } else {
            level = altZoneAuditLevel(props);
            CTX_DEBUG(context, "User %s not found in %s list, use alt zone audit level %s", user, listName,
                      auditLevelName(level));
        }
    } else {
        level = altZoneAuditLevel(props);
        CTX_DEBUG(context, "No %s list value for checking user %s OR uid %ld, use alt zone audit level %s", listName,
                  user, -1L, auditLevelName(level));
    }
    if (level == ZQ_USE_SYSRIGHTS) {
        PkwValueList *ignore = userIgnoreList(context);
        if (!ignore) {
            CTX_DEBUG(context, "No %s list value for checking conflicting user %s", USER_IGNORE, user);
        } else if (levelFromRecords(context, ignore, USER_IGNORE, user, 0) != -2) {
            if (!isAuditCompatMode(context)) {
                int conflict = parseAuditLevel(propertyText(props, "nss.user.conflict.auditlevel", "audit_if_possible"));
                level = (conflict == ZQ_AUDIT_NOT_SET || conflict == ZQ_USE_SYSRIGHTS) ? ZQ_AUDIT_IF_POSSIBLE : conflict;
            }
            CTX_DEBUG(context, "conflicting user %s found in %s list, apply conflict audit level to %s", user,
                      USER_IGNORE, auditLevelName(level));
        }
    }
    CTX_DEBUG(context, "user %s %s, effective audit level: %s", user, found ? "found" : "not found",
              auditLevelName(level));
    return level;
}

int getAuditLevel(ClientContext *context, const char *user)
{
    ClientContext temporary;
    int ownContext = 0;
    if (!context) {
        InitClientContext(&temporary, LRPC2MessageTable(), PKW_LOG_MESSAGE_ID, NULL, 0, "auditlevel.logdest",
                          "file /var/log/skaldrin_client.log", "log", "INFO");
        context = &temporary;
        ownContext = 1;
    }
    int level = ZQ_NO_AUDIT;
    if (user && context->properties)
        level = levelForUser(context, user);
    if (ownContext)
        destroyClientContext(context, 0);
    return level;
}

typedef int (*SessionOpenFn)(int kind, int version, void **session);
typedef int (*GetAuditLevelFn)(void *session, const char *user, int *level);
typedef int (*SessionCloseFn)(void *session);

int RuvGetAuditLevelFromAgentrix(ClientContext *context, const char *user)
{
    char path[1024];
    snprintf(path, sizeof path, "%s%s%s/libdirapi.%s", "/usr/share/tolvenor/", ZQ_DIRAPI_WORD, "", "so");
    void *library = dlopen(path, RTLD_LAZY);
    if (!library) {
        const char *why = dlerror();
        CTX_DEBUG(context, "Can't open %s (%s).", path, why ? why : "");
        return ZQ_USE_SYSRIGHTS;
    }
    int level = ZQ_USE_SYSRIGHTS;
    SessionOpenFn open = (SessionOpenFn)dlsym(library, "kivSessionOpen");
    GetAuditLevelFn get = (GetAuditLevelFn)dlsym(library, "kivGetAuditLevel");
    SessionCloseFn close = (SessionCloseFn)dlsym(library, "kivSessionClose");
    if (!open || !get || !close) {
        CTX_DEBUG(context,
                  "Failed to obtain the neccessary symbols which can get audit level for user in DIRAPI library.");
    } else {
        void *session = NULL;
        if (open(1, 21, &session) != 0) {
            CTX_DEBUG(context, "DIRAPI failed in session open.");
        } else {
            int answer = ZQ_USE_SYSRIGHTS;
            if (get(session, user, &answer) != 0) {
                CTX_DEBUG(context, "DIRAPI failed to lookup audit level for user %s.", user);
            } else {
                level = answer;
                CTX_DEBUG(context, "Get audit level for user %s from agentrix successfully: %s", user,
                          auditLevelName(level));
            }
        }
        if (session)
            close(session);
    }
    dlclose(library);
    return level;
}

static int isApuLine(const char *line, const char *user)
{
    int colons = 0;
    for (const char *p = line; *p; ++p)
        colons += *p == ':';
    if (colons != 6 || line[0] == ':')
        return 0;
    size_t nameLength = strcspn(line, ":");
    return strlen(user) == nameLength && strncmp(line, user, nameLength) == 0;
}

static int alwaysPermitted(ClientContext *context, const char *user)
{
    const char *path = propertyText(context->properties, APU_PATH_KEY, APU_PATH_DEFAULT);
    CTX_DEBUG(context, "path of apu.lst is %s", path);
    int secure = 0;
    FILE *stream = pkwFopenChecked(path, &secure);
    if (!stream) {
        CTX_DEBUG(context, "Cannot open APU list file: %s (security status=%d)", strerror(errno), secure);
        return -1;
    }
    int result = zqApuListNames(context, stream, user);
    fclose(stream);
    return result;
}

int zqApuListNames(ClientContext *context, FILE *stream, const char *user)
{
    char line[1024];
    int result = 0;
    while (fgets(line, sizeof line, stream)) {
        size_t len = strlen(line);
        if (len == sizeof line - 1 && line[len - 1] != '\n' && !feof(stream)) {
            int c;
            while ((c = getc(stream)) != EOF && c != '\n')
                ; /* an over-long line names nobody */
            continue;
        }
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "+::::::") == 0) {
            CTX_DEBUG(context, "All local users are APU.");
            result = 1;
            break;
        }
        if (user && isApuLine(line, user)) {
            result = 1;
            break;
        }
    }
    if (!result && ferror(stream))
        CTX_DEBUG(context, "Cannot get the next line from APU list: %s", strerror(errno));
    return result;
}

int RuvIsAlwaysPermittedLogin(ClientContext *context, const char *user)
{
    if (!context || !context->properties)
        return 0;
    int result = alwaysPermitted(context, user);
    if (result < 0)
        return 0;
    CTX_DEBUG(context, "user %s always permitted login: %s", user ? user : "", result ? "yes" : "no");
    return result;
}

int RuvReloadAuditLevel(ClientContext *context)
{
    if (!context)
        return 0;
    CTX_DEBUG(context, "WARN: Re-entrant caller not permitted to reload properties!");
    return 1;
}
