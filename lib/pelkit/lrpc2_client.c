/* The client side of LRPC2: connect, the hello of each version, building
 * and checking frame headers, and the request/reply exchange. */
#include "lib/pelkit/lrpc2_session_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "lib/pelkit/lrpc2_random.h"
#include "lib/pelkit/pkw_wait.h"

int LRPC2ParseSigningMode(const char *text)
{
    if (text == NULL)
        return LRPC2_SIGNING_DISABLED;
    if (strcasecmp(text, "required") == 0)
        return LRPC2_SIGNING_REQUIRED;
    if (strcasecmp(text, "allowed") == 0)
        return LRPC2_SIGNING_ALLOWED;
    return LRPC2_SIGNING_DISABLED;
}

int lrpc2NormaliseSigningMode(int mode)
{
    return mode == LRPC2_SIGNING_REQUIRED ? LRPC2_SIGNING_REQUIRED
           : mode == LRPC2_SIGNING_ALLOWED ? LRPC2_SIGNING_ALLOWED
                                           : LRPC2_SIGNING_DISABLED;
}

void lrpc2StampTime(LRPC2HeaderImage *h)
{
    int64_t now = (int64_t)time(NULL);
    h->timeLow = (uint32_t)now;
    h->timeHigh = (uint32_t)((uint64_t)now >> 32);
}

int lrpc2StatusCode(uint32_t status)
{
    return status >= 401 && status <= 429 ? (int)status : LRPC2_ERR_IO;
}

static void appendText(char *errorText, size_t size, const char *format, int value)
{
    if (errorText == NULL || size == 0)
        return;
    size_t used = strnlen(errorText, size);
    if (used + 1 >= size)
        return;
    snprintf(errorText + used, size - used, format, value);
}

static int sendBytes(LRPC2Session *s, const void *bytes, size_t length)
{
    return LRPC2SendAll(s->writeFd, bytes, length, s->ioTimeout, s->isSocket);
}

static int recvBytes(LRPC2Session *s, void *bytes, size_t length)
{
    return LRPC2RecvAll(s->readFd, bytes, length, s->ioTimeout, s->isSocket);
}

static int startSequence(LRPC2Session *s)
{
    uint32_t start;
    if (LRPC2RandomBytes(&start, sizeof(start)) != 0)
        return LRPC2_ERR_IO;
    s->sequence = start;
    s->pid = (int64_t)getpid();
    return 0;
}

/* ---- handshakes ---- */

static int helloV2(LRPC2Session *s)
{
    uint32_t word = s->versionWord;
    int rc = sendBytes(s, &word, 4);
    if (rc == 0)
        rc = recvBytes(s, &word, 4);
    if (rc == 0 && word != 1)
        rc = LRPC2_ERR_INVALID;
    return rc;
}

static int helloV4(LRPC2Session *s)
{
    uint32_t word = 4, answer[2];
    int rc = sendBytes(s, &word, 4);
    /* A refusing server sends only the 4 bytes 0: look at them first. */
    if (rc == 0)
        rc = recvBytes(s, &answer[0], 4);
    if (rc == 0 && answer[0] != 1)
        return LRPC2_ERR_INVALID;
    if (rc == 0)
        rc = recvBytes(s, &answer[1], 4);
    if (rc != 0)
        return rc;
    s->maxBody = answer[1] < LRPC2_MAX_BODY ? answer[1] : LRPC2_MAX_BODY;
    return startSequence(s);
}

static int decideSigning(int clientMode, unsigned serverMode, uint16_t *on)
{
    int serverBits = serverMode & 3;
    *on = 0;
    switch (clientMode) {
    case LRPC2_SIGNING_REQUIRED:
        if (serverBits == 0)
            return LRPC2_ERR_SIGNING_DISABLED;
        *on = 1;
        return 0;
    case LRPC2_SIGNING_ALLOWED:
        *on = serverBits != 0;
        return 0;
    default:
        if ((serverMode & 2) && !(serverMode & 1))
            return LRPC2_ERR_ACCESS_DENIED;
        return 0;
    }
}

static int helloV5(LRPC2Session *s)
{
    unsigned char hello[8];
    uint32_t version = 5;
    uint16_t helloLength = 8, mode = s->signingMode;
    memcpy(hello, &version, 4);
    memcpy(hello + 4, &helloLength, 2);
    memcpy(hello + 6, &mode, 2);
    int rc = sendBytes(s, hello, sizeof(hello));
    uint32_t first;
    if (rc == 0)
        rc = recvBytes(s, &first, 4);
    if (rc != 0)
        return rc;
    if (first != 1)
        return LRPC2_ERR_PROTOCOL;
    unsigned char rest[12];
    rc = recvBytes(s, rest, sizeof(rest));
    if (rc != 0)
        return rc;
    uint32_t maxBody, status;
    uint16_t replyLength, serverMode;
    memcpy(&maxBody, rest, 4);
    memcpy(&replyLength, rest + 4, 2);
    memcpy(&status, rest + 6, 4);
    memcpy(&serverMode, rest + 10, 2);
    s->maxBody = maxBody < LRPC2_MAX_BODY ? maxBody : LRPC2_MAX_BODY;
    if (replyLength != 16)
        return LRPC2_ERR_LENGTH;
    if (status != 0)
        return lrpc2StatusCode(status);
    rc = decideSigning(s->signingMode, serverMode, &s->signingOn);
    return rc != 0 ? rc : startSequence(s);
}

/* ---- headers ---- */

static int buildV2(LRPC2Session *s)
{
    if (s->frameLength > UINT32_MAX)
        return LRPC2_ERR_LENGTH;
    s->header.magic = LRPC2_MAGIC;
    s->header.frameLength = (uint32_t)s->frameLength;
    return 0;
}

static void writeV2(LRPC2Session *s, unsigned char *frame)
{
    memcpy(frame, &s->header.magic, 4);
    memcpy(frame + 4, &s->header.frameLength, 4);
}

static int fillCommon(LRPC2Session *s, unsigned headerSize, uint32_t version)
{
    uint64_t body = (uint64_t)s->frameLength - headerSize;
    if (s->frameLength < headerSize || body > s->maxBody)
        return LRPC2_ERR_LENGTH;
    memset(&s->header, 0, sizeof(s->header));
    s->header.magic = LRPC2_MAGIC;
    s->header.headerLength = (uint16_t)headerSize;
    s->header.version = version;
    s->header.pidLow = (uint32_t)s->pid;
    s->header.pidHigh = (uint32_t)((uint64_t)s->pid >> 32);
    s->header.sequence = s->sequence;
    lrpc2StampTime(&s->header);
    s->header.bodyLength = (uint32_t)body;
    return 0;
}

static int buildV4(LRPC2Session *s)
{
    return fillCommon(s, LRPC2_V4_HEADER_SIZE, 4);
}

static void writeV4(LRPC2Session *s, unsigned char *frame)
{
    LRPC2WriteHeaderV4(&s->header, frame);
}

static int buildV5(LRPC2Session *s)
{
    int rc = fillCommon(s, LRPC2_V5_HEADER_SIZE, 5);
    if (rc != 0)
        return rc;
    s->header.flags = (uint16_t)((s->oneWay ? LRPC2_FRAME_ONE_WAY : 0) | (s->signingOn ? LRPC2_FRAME_SIGNED : 0));
    if (s->signingOn) {
        /* The signature covers the body, which already sits in the frame. */
        s->header.frame = s->frame;
        uint64_t signature;
        rc = LRPC2SignHeader(&s->header, &signature);
        if (rc != 0)
            return rc;
        s->header.signatureLow = (uint32_t)signature;
        s->header.signatureHigh = (uint32_t)(signature >> 32);
    }
    return 0;
}

static void writeV5(LRPC2Session *s, unsigned char *frame)
{
    LRPC2WriteHeaderV5(&s->header, frame);
}

/* ---- replies ---- */

static int readRest(LRPC2Session *s, const unsigned char *head, unsigned headerSize, uint32_t bodyLength,
                    unsigned char **frame, size_t *size)
{
    return lrpc2ReadFrameRest(s->readFd, s->ioTimeout, s->isSocket, head, headerSize, bodyLength, frame, size);
}

static int receiveV2(LRPC2Session *s, unsigned char **frame, size_t *size)
{
    return lrpc2ReceiveFrameV2(s->readFd, s->ioTimeout, s->isSocket, &s->header, frame, size);
}

static int pidMatches(const LRPC2Session *s, const LRPC2HeaderImage *h)
{
    return h->pidLow == (uint32_t)s->pid && h->pidHigh == (uint32_t)((uint64_t)s->pid >> 32);
}

/* Pid and sequence of a reply must be those of the request. */
static int checkOrigin(const LRPC2Session *s, const LRPC2HeaderImage *h, unsigned headerSize, uint32_t version)
{
    int rc = lrpc2CheckFixedFields(h, headerSize, version);
    if (rc == 0 && !pidMatches(s, h))
        rc = LRPC2_ERR_PID;
    if (rc == 0 && h->sequence != s->sequence)
        rc = LRPC2_ERR_SEQUENCE;
    return rc;
}

static int receiveV4(LRPC2Session *s, unsigned char **frame, size_t *size)
{
    unsigned char head[LRPC2_V4_HEADER_SIZE];
    LRPC2HeaderImage *h = &s->header;
    int rc = lrpc2ReadHeader(s->readFd, s->ioTimeout, s->isSocket, head, sizeof(head), h);
    if (rc == 0)
        rc = checkOrigin(s, h, LRPC2_V4_HEADER_SIZE, 4);
    if (rc == 0 && h->bodyLength > LRPC2_MAX_BODY)
        rc = LRPC2_ERR_LENGTH;
    return rc != 0 ? rc : readRest(s, head, sizeof(head), h->bodyLength, frame, size);
}

static int receiveV5(LRPC2Session *s, unsigned char **frame, size_t *size)
{
    LRPC2HeaderImage *h = &s->header;
    unsigned char *buffer;
    size_t total;
    int refused = 0;
    int rc = lrpc2ReceiveFrameV5(s->readFd, s->ioTimeout, s->isSocket, h, s->maxBody, s->signingOn, &buffer, &total,
                                 &refused);
    if (rc != 0)
        return rc;
    if (refused)
        rc = LRPC2_ERR_ACCESS_DENIED;
    if (rc == 0)
        rc = checkOrigin(s, h, LRPC2_V5_HEADER_SIZE, 5);
    if (rc == 0 && h->status != 0)
        rc = lrpc2StatusCode(h->status);
    if (rc == 0 && h->bodyLength == 0)
        rc = LRPC2_ERR_LENGTH;
    if (rc != 0) {
        free(buffer);
        return rc;
    }
    *frame = buffer;
    *size = total;
    return 0;
}

static void afterNothing(LRPC2Session *s)
{
    (void)s;
}

static void afterAdvance(LRPC2Session *s)
{
    s->sequence++;
}

static const LRPC2ClientOps kOpsV2 = {helloV2, buildV2, writeV2, receiveV2, afterNothing};
static const LRPC2ClientOps kOpsV4 = {helloV4, buildV4, writeV4, receiveV4, afterAdvance};
static const LRPC2ClientOps kOpsV5 = {helloV5, buildV5, writeV5, receiveV5, afterAdvance};

/* ---- connect ---- */

/* The peer must be root, or ourselves when we are not set-user-ID or
 * set-group-ID: its answers end up as passwd entries of this process. */
static int peerTrusted(int fd)
{
    uid_t uid;
    gid_t gid;
    if (pkwGetPeerCred(fd, &uid, &gid) != 0)
        return 0;
    if (uid == 0)
        return 1;
    return uid == geteuid() && getauxval(AT_SECURE) == 0;
}

static void closeSession(LRPC2Session *s)
{
    if (s->readFd >= 0)
        close(s->readFd);
    if (s->writeFd >= 0 && s->writeFd != s->readFd)
        close(s->writeFd);
    s->readFd = -1;
    s->writeFd = -1;
}

LRPC2Session *LRPC2Connect(const char *socketPath, const LRPC2MessageTableDesc *table, int connectTimeout,
                           int ioTimeout, char *errorText, size_t errorTextSize, int version, int signingMode,
                           int *error)
{
    int rc = 0;
    struct sockaddr_un addr;
    if (socketPath == NULL || socketPath[0] != '/' || strlen(socketPath) >= sizeof(addr.sun_path)) {
        if (error != NULL)
            *error = LRPC2_ERR_NO_PATH;
        return NULL;
    }
    LRPC2Session *s = calloc(1, sizeof(*s));
    if (s == NULL) {
        if (error != NULL)
            *error = LRPC2_ERR_NO_MEMORY;
        return NULL;
    }
    s->readFd = s->writeFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s->readFd < 0) {
        free(s);
        if (error != NULL)
            *error = LRPC2_ERR_SOCKET;
        return NULL;
    }
    s->isSocket = 1;
    s->table = table;
    s->signingMode = (uint16_t)lrpc2NormaliseSigningMode(signingMode);
    s->maxBody = LRPC2_MAX_BODY;
    switch (version) {
    case 2:
    case 3:
        s->ops = &kOpsV2;
        s->headerSize = LRPC2_V2_HEADER_SIZE;
        s->versionWord = (uint32_t)version;
        break;
    case 4:
        s->ops = &kOpsV4;
        s->headerSize = LRPC2_V4_HEADER_SIZE;
        s->versionWord = 4;
        break;
    default:
        s->ops = &kOpsV5;
        s->headerSize = LRPC2_V5_HEADER_SIZE;
        s->versionWord = 5;
        break;
    }

    int flags = fcntl(s->readFd, F_GETFL);
    if (flags < 0 || fcntl(s->readFd, F_SETFL, flags | O_NONBLOCK) != 0)
        rc = LRPC2_ERR_IO;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    pkwCopyBounded(addr.sun_path, socketPath, sizeof(addr.sun_path));
    socklen_t addrLength = (socklen_t)(strlen(addr.sun_path) + 2);
    if (rc == 0 && connect(s->readFd, (struct sockaddr *)&addr, addrLength) != 0) {
        if (errno == EINPROGRESS) {
            appendText(errorText, errorTextSize, "connect got EINPROGRESS\n", 0);
            int w = pkwWaitWritable(s->readFd, connectTimeout);
            if (w == 0) {
                appendText(errorText, errorTextSize, "SendWait returned 0: errno %d\n", errno);
                rc = LRPC2_ERR_CONNECT_TIMEOUT;
            } else if (w < 0) {
                appendText(errorText, errorTextSize, "SendWait returned -1: errno %d\n", errno);
                rc = LRPC2_ERR_IO;
            } else {
                int soError = 0;
                socklen_t len = sizeof(soError);
                if (getsockopt(s->readFd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0)
                    rc = LRPC2_ERR_IO;
            }
        } else {
            rc = LRPC2_ERR_IO;
        }
    }
    if (rc == 0 && !peerTrusted(s->readFd))
        rc = LRPC2_ERR_AUTH;
    if (rc == 0) {
        s->ioTimeout = ioTimeout;
        rc = s->ops->handshake(s);
    }
    if (rc == 0) {
        int on = 1;
        setsockopt(s->readFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on));
    }
    if (rc != 0) {
        closeSession(s);
        free(s);
        s = NULL;
    }
    if (error != NULL)
        *error = rc;
    return s;
}

LRPC2Session *LRPC2ConnectSimple(const char *socketPath, const LRPC2MessageTableDesc *table, int connectTimeout,
                                 int ioTimeout, int version, int signingMode, int *error)
{
    return LRPC2Connect(socketPath, table, connectTimeout, ioTimeout, NULL, 0, version, signingMode, error);
}

LRPC2Session *LRPC2ConnectNoTimeout(const char *socketPath, const LRPC2MessageTableDesc *table, int version,
                                    int signingMode, int *error)
{
    return LRPC2Connect(socketPath, table, 0, 0, NULL, 0, version, signingMode, error);
}

/* ---- exchange ---- */

static LRPC2Msg *exchange(LRPC2Session *s, LRPC2Msg *request, int timeout, int *error, int nested);

static LRPC2Msg *exchangeSteps(LRPC2Session *s, LRPC2Msg *request, int timeout, int *rcOut, int nested,
                               int *answered)
{
    *answered = 0;
    unsigned char *bytes;
    size_t size;
    if (request == NULL || LRPC2MsgGetBytes(request, &bytes, &size) != 0 ||
        LRPC2MsgHeaderReserve(request) < s->headerSize) {
        *rcOut = LRPC2_ERR_INVALID;
        return NULL;
    }
    if (s->readFd < 0) {
        *rcOut = LRPC2_ERR_CLOSED;
        return NULL;
    }
    unsigned reserve = LRPC2MsgHeaderReserve(request);
    int oneWay = 0;
    LRPC2MsgGetOneWay(request, &oneWay);
    s->frame = bytes + (reserve - s->headerSize);
    s->frameLength = size - reserve + s->headerSize;
    s->ioTimeout = timeout;
    s->oneWay = (uint16_t)oneWay;
    int rc = s->ops->buildHeader(s);
    if (rc == 0) {
        s->ops->writeHeader(s, s->frame);
        rc = sendBytes(s, s->frame, s->frameLength);
    }
    s->frame = NULL;
    if (rc != 0 || oneWay) {
        *rcOut = rc;
        return NULL;
    }
    unsigned char *frame;
    size_t frameSize;
    rc = s->ops->receiveReply(s, &frame, &frameSize);
    if (rc == LRPC2_ERR_ACCESS_DENIED)
        closeSession(s);
    if (rc != 0) {
        *rcOut = rc;
        return NULL;
    }
    int msgError;
    LRPC2Msg *reply = LRPC2MsgFromBytes(frame, frameSize, 0, s->table, s->headerSize, &msgError);
    if (reply == NULL) {
        explicit_bzero(frame, frameSize);
        free(frame);
        *rcOut = LRPC2_ERR_IO;
        return NULL;
    }
    int id = -1;
    LRPC2MsgGetId(reply, &id);
    if (id == 3) {
        LRPC2MsgFree(reply);
        if (nested) {
            /* A challenge answered by another challenge would never end. */
            *rcOut = LRPC2_ERR_IO;
            return NULL;
        }
        *answered = 1;
        LRPC2Msg *answer = LRPC2MsgNew(3, s->table, s->headerSize, &msgError);
        if (answer == NULL || LRPC2MsgFinalize(answer) != 0) {
            LRPC2MsgFree(answer);
            *rcOut = LRPC2_ERR_NO_MEMORY;
            return NULL;
        }
        LRPC2Msg *result = exchange(s, answer, timeout, rcOut, 1);
        LRPC2MsgFree(answer);
        return result;
    }
    *rcOut = 0;
    return reply;
}

static LRPC2Msg *exchange(LRPC2Session *s, LRPC2Msg *request, int timeout, int *error, int nested)
{
    int rc = 0, answered = 0;
    LRPC2Msg *reply = exchangeSteps(s, request, timeout, &rc, nested, &answered);
    /* The challenge answer advanced the sequence already: a challenge and its
     * answer share the request's number. */
    if (!answered)
        s->ops->afterExchange(s);
    if (error != NULL)
        *error = rc;
    return reply;
}

LRPC2Msg *LRPC2Exchange(LRPC2Session *session, LRPC2Msg *request, int timeout, int *error)
{
    if (session == NULL) {
        if (error != NULL)
            *error = LRPC2_ERR_BAD_SESSION;
        return NULL;
    }
    return exchange(session, request, timeout, error, 0);
}

LRPC2Msg *LRPC2ExchangeNoTimeout(LRPC2Session *session, LRPC2Msg *request, int *error)
{
    return LRPC2Exchange(session, request, 0, error);
}

int LRPC2SessionAlive(LRPC2Session *session)
{
    if (session == NULL || session->readFd < 0)
        return LRPC2_ERR_CLOSED;
    if (session->isSocket) {
        struct sockaddr_un peer;
        socklen_t len = sizeof(peer);
        return getpeername(session->readFd, (struct sockaddr *)&peer, &len) != 0 ? LRPC2_ERR_CLOSED : 0;
    }
    int w = pkwWaitReadable(session->readFd, 0);
    if (w < 0)
        return LRPC2_ERR_CLOSED;
    if (w == 0)
        return 0;
    int pending = 0;
    if (ioctl(session->readFd, FIONREAD, &pending) != 0 || pending == 0)
        return LRPC2_ERR_CLOSED;
    return 0;
}

void LRPC2SessionFree(LRPC2Session *session)
{
    if (session == NULL)
        return;
    closeSession(session);
    LRPC2MsgFree(session->challengeReply);
    explicit_bzero(session, sizeof(*session));
    free(session);
}

int LRPC2SessionSigningOn(const LRPC2Session *session)
{
    return session != NULL && session->signingOn;
}

unsigned LRPC2SessionSequence(const LRPC2Session *session)
{
    return session != NULL ? session->sequence : 0;
}

unsigned LRPC2SessionHeaderSize(const LRPC2Session *session)
{
    return session != NULL ? session->headerSize : 0;
}

int LRPC2SessionDescriptor(const LRPC2Session *session)
{
    return session != NULL ? session->readFd : -1;
}
