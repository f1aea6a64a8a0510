/*
 * Finds the daemon's socket, then builds, sends and frees the small request messages for passwd
 * lookups and pings. The lookups fill a PasswdQuery and meet in runQuery, either on a session the
 * caller holds or, through openAndRun, on one opened for that single call. Lookups and pings both
 * go through exchangeIgnoringSigpipe, which hands the reply to the caller, who must free it. The
 * socket path is worked out once per process and shared by all threads. Lookups return 0 on
 * success, while the path and ping functions return 1 on success.
 */
#include "lib/pelkit/nssQueryDaemon.h"

#include <pthread.h>
#include <string.h>

#include "lib/pelkit/pkw_wait.h"

/* Turns the configured socket name into a path and returns 1, or 0 on failure. A non-zero
   useDefault skips the configuration and uses "audit" directly. */
int getPloverdSocketPath(PkwProps *properties, char *buffer, size_t size, int useDefault)
{
    if (!buffer || size == 0)
        return 0;
    PkwProps *own = NULL;
    /* Only a caller that brings no properties makes this function load the file. If loading leaves
       own at NULL, the name stays "audit". */
    if (!properties && !useDefault) {
        newPropsFromFile(&own, PKW_DEFAULT_CONFIG, 0, 0);
        properties = own;
    }
    const char *name = "audit";
    if (!useDefault && properties)
        name = getPropertyWithDefault_r(properties, "ploverd.socket", "audit", NULL);
    int ok = 0;
    /* The path is built before own is freed, because the name may live inside those properties. */
    if (name)
        ok = pkwSocketPathFromValue(name, buffer, size);
    if (own)
        freeProps(own);
    if (!name)
        return 0;
    /* A configured value that gives no usable path is retried once with the built-in name. The
       retry passes useDefault = 1, so a second failure returns 0 instead of recursing again. */
    if (!ok)
        return useDefault ? 0 : getPloverdSocketPath(NULL, buffer, size, 1);
    return 1;
}

int getDefaultSocketPath(char *buffer, size_t size)
{
    return getPloverdSocketPath(NULL, buffer, size, 0);
}

/* Written only inside pthread_once and read only after it, so these need no lock. */
static pthread_once_t gSocketOnce = PTHREAD_ONCE_INIT;
static int gSocketResult;
static char gSocketPath[PKW_SOCKET_PATH_SIZE];

static void computeSocketPath(void)
{
    gSocketResult = getDefaultSocketPath(gSocketPath, sizeof gSocketPath);
}

int getCachedSocketPath(char *buffer)
{
    /* The first call decides for the whole process: a later configuration change is not seen, and
       a failed result is kept as well. */
    pthread_once(&gSocketOnce, computeSocketPath);
    /* A NULL buffer is allowed for callers that only want the result. */
    if (buffer)
        pkwCopyBounded(buffer, gSocketPath, PKW_SOCKET_PATH_SIZE);
    return gSocketResult;
}

/* Sockets send with MSG_NOSIGNAL, so a broken pipe is an error code here and
 * the process-wide SIGPIPE action is left alone. */
int exchangeIgnoringSigpipe(LRPC2Session *session, const LRPC2MessageTableDesc *table, LRPC2Msg *request,
                            LRPC2Msg **reply, int timeout)
{
    (void)table;
    /* Cleared before any check, so after an error the caller finds NULL and not a stale pointer. */
    if (reply)
        *reply = NULL;
    if (!session)
        return LRPC2_ERR_BAD_SESSION;
    /* A timeout of 0 is raised to 1 before the exchange. */
    if (timeout == 0)
        timeout = 1;
    int error = 0;
    LRPC2Msg *answer = LRPC2Exchange(session, request, timeout, &error);
    if (error != 0) {
        /* A partial answer is dropped on error, so a non-NULL *reply always comes with result 0. */
        LRPC2MsgFree(answer);
        return error;
    }
    /* Ownership of the answer passes to the caller; without a place to put it, it is freed here. */
    if (reply)
        *reply = answer;
    else
        LRPC2MsgFree(answer);
    return 0;
}

/* One lookup, whichever entry point it came from. The id decides whether name or uid is sent; the
   other is ignored. The name is borrowed and must outlive the call. */
typedef struct {
    int id;
    const char *name;
    unsigned uid;
    int withLocalOnly;
    int localOnly;
} PasswdQuery;

/* Returns -1 when the request cannot be built, otherwise the result of the exchange. The request
   is freed on each path; the reply is the caller's. */
static int runQuery(LRPC2Session *session, LRPC2Msg **reply, const PasswdQuery *q, int timeout)
{
    if (reply)
        *reply = NULL;
    int error = 0;
    LRPC2Msg *msg = LRPC2MsgNew(q->id, LRPC2MessageTable(), 48, &error);
    if (!msg)
        return -1;
    /* The two by-name ids carry a string; any other id is sent with the uid. */
    int rc = (q->id == NSS_GET_PASSWD_BY_NAME || q->id == NSS_GET_PASSWD_BY_NAME2) ? LRPC2MsgAddString(msg, q->name)
                                                                                  : LRPC2MsgAddUInt(msg, q->uid);
    /* Fields go in wire order, key first and flag second, then the message is finalized. The first
       failure skips the remaining steps. */
    if (rc == 0 && q->withLocalOnly)
        rc = LRPC2MsgAddBool(msg, q->localOnly);
    if (rc == 0)
        rc = LRPC2MsgFinalize(msg);
    if (rc != 0) {
        LRPC2MsgFree(msg);
        return -1;
    }
    rc = exchangeIgnoringSigpipe(session, LRPC2MessageTable(), msg, reply, timeout);
    LRPC2MsgFree(msg);
    return rc;
}

int queryPasswdByName(LRPC2Session *session, LRPC2Msg **reply, const char *name, int timeout)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_NAME, name, 0, 0, 0};
    return runQuery(session, reply, &q, timeout);
}

int queryPasswdByUid(LRPC2Session *session, LRPC2Msg **reply, unsigned uid, int timeout)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_UID, NULL, uid, 0, 0};
    return runQuery(session, reply, &q, timeout);
}

/* The flag is sent even when localOnly is 0, whereas queryPasswdByName sends no flag at all. */
int queryPasswdByName2(LRPC2Session *session, LRPC2Msg **reply, const char *name, int timeout, int localOnly)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_NAME2, name, 0, 1, localOnly};
    return runQuery(session, reply, &q, timeout);
}

int queryPasswdByUid2(LRPC2Session *session, LRPC2Msg **reply, unsigned uid, int timeout, int localOnly)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_UID2, NULL, uid, 1, localOnly};
    return runQuery(session, reply, &q, timeout);
}

/* A refused or failed connect leaves no session: the query then ends in
 * "Bad or invalid session handle". */
static int openAndRun(const char *socketPath, LRPC2Msg **reply, const PasswdQuery *q, int connectTimeout,
                      int timeout, int signingMode)
{
    /* The connect error is not passed on; the caller sees only what runQuery returns. */
    int error = 0;
    LRPC2Session *session =
        LRPC2ConnectSimple(socketPath, LRPC2MessageTable(), connectTimeout, timeout, 5, signingMode, &error);
    int rc = runQuery(session, reply, q, timeout);
    LRPC2SessionFree(session);
    return rc;
}

int openAndQueryPasswdByName(const char *socketPath, LRPC2Msg **reply, const char *name, int connectTimeout,
                             int timeout, int signingMode)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_NAME, name, 0, 0, 0};
    return openAndRun(socketPath, reply, &q, connectTimeout, timeout, signingMode);
}

int openAndQueryPasswdByUid(const char *socketPath, LRPC2Msg **reply, unsigned uid, int connectTimeout, int timeout,
                            int signingMode)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_UID, NULL, uid, 0, 0};
    return openAndRun(socketPath, reply, &q, connectTimeout, timeout, signingMode);
}

/* The four timeout and mode arguments are all ints, so swapping localOnly and signingMode compiles
   without complaint. Keep the order as declared. */
int openAndQueryPasswdByName2(const char *socketPath, LRPC2Msg **reply, const char *name, int connectTimeout,
                              int timeout, int localOnly, int signingMode)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_NAME2, name, 0, 1, localOnly};
    return openAndRun(socketPath, reply, &q, connectTimeout, timeout, signingMode);
}

int openAndQueryPasswdByUid2(const char *socketPath, LRPC2Msg **reply, unsigned uid, int connectTimeout,
                             int timeout, int localOnly, int signingMode)
{
    PasswdQuery q = {NSS_GET_PASSWD_BY_UID2, NULL, uid, 1, localOnly};
    return openAndRun(socketPath, reply, &q, connectTimeout, timeout, signingMode);
}

/* Sends a message without fields and reports configuration, session and message errors separately.
   Configuration errors do not fail the ping: it goes on with a connect timeout of 5 and signing
   "disabled". */
int sendPing(const char *socketPath, int messageId, LRPC2Msg **reply, int timeout, int *configError,
             int *sessionError, int *messageError)
{
    int configStatus = 0, sessionStatus = 0, messageStatus = 0;
    if (reply)
        *reply = NULL;
    PkwProps *props = NULL;
    configStatus = newPropsFromFile(&props, PKW_DEFAULT_CONFIG, 0, 0);
    int status = 0;
    unsigned long connectTimeout = getUInt(props, "lrpc.connect.timeout", 5, &status);
    /* The first configuration error is kept; later ones do not replace it. */
    if (status != 0 && configStatus == 0)
        configStatus = status;
    if (!props)
        connectTimeout = 5;
    const char *signing = getPropertyWithDefault_r(props, "lrpc2.message.signing", "disabled", &status);
    if (status != 0 && configStatus == 0)
        configStatus = status;
    if (!props)
        signing = "disabled";
    /* The signing text is parsed here, while props is still alive, because it may point into them. */
    LRPC2Session *session = LRPC2ConnectSimple(socketPath, LRPC2MessageTable(), (int)connectTimeout, timeout, 5,
                                               LRPC2ParseSigningMode(signing), &sessionStatus);
    LRPC2Msg *msg = LRPC2MsgNew(messageId, LRPC2MessageTable(), 48, &messageStatus);
    if (msg) {
        /* The message is finalized even without a session, so a message error is reported beside a
           connect error. With a failed connect and a good message, sessionStatus keeps the connect
           error and messageStatus is 0. */
        messageStatus = LRPC2MsgFinalize(msg);
        if (messageStatus == 0 && session)
            sessionStatus = exchangeIgnoringSigpipe(session, LRPC2MessageTable(), msg, reply, timeout);
    }
    LRPC2MsgFree(msg);
    LRPC2SessionFree(session);
    if (props)
        freeProps(props);
    if (configError)
        *configError = configStatus;
    if (sessionError)
        *sessionError = sessionStatus;
    if (messageError)
        *messageError = messageStatus;
    return session != NULL && sessionStatus == 0 && messageStatus == 0;
}

/* Returns 1 on success. After a failure each non-zero error gets its own debug line, since several
   can be set at once. */
int NssPing(ClientContext *context, const char *socketPath, LRPC2Msg **reply, int timeout)
{
    int configError = 0, sessionError = 0, messageError = 0;
    if (sendPing(socketPath, ZQ_PING, reply, timeout, &configError, &sessionError, &messageError))
        return 1;
    if (configError != 0)
        ClientReportStatus(context, PKW_LOG_DEBUG, configError, PKW_DEFAULT_CONFIG);
    if (sessionError != 0)
        CTX_DEBUG(context, "NssPing failed with session error %d:%s", sessionError,
                  LRPC2SessionErrorName(sessionError));
    if (messageError != 0)
        CTX_DEBUG(context, "NssPing failed with msg error %d:%s", messageError, LRPC2MsgErrorName(messageError));
    return 0;
}

/* Returns 0 without pinging when no socket path could be worked out. The reply's content is not
   looked at: a completed exchange counts as success. */
int PingPloverd(ClientContext *context)
{
    char path[PKW_SOCKET_PATH_SIZE];
    if (!getCachedSocketPath(path))
        return 0;
    CTX_DEBUG(context, "zq nss: Pinging");
    LRPC2Msg *reply = NULL;
    int ok = NssPing(context, path, &reply, PKW_EXCHANGE_TIMEOUT);
    LRPC2MsgFree(reply);
    return ok;
}
