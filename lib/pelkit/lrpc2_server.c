/* The server side of LRPC2: answering the hello, receiving requests with
 * their header and signature checks, and sending replies. */
#include "lib/pelkit/lrpc2_session_internal.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int recvBytes(LRPC2ServerSession *ss, void *bytes, size_t length)
{
    return LRPC2RecvAll(ss->readFd, bytes, length, ss->ioTimeout, ss->isSocket);
}

static int sendBytes(LRPC2ServerSession *ss, int fd, const void *bytes, size_t length, int timeout)
{
    return LRPC2SendAll(fd, bytes, length, timeout, ss->isSocket);
}

static int readRest(LRPC2ServerSession *ss, const unsigned char *head, unsigned headerSize, uint32_t bodyLength,
                    unsigned char **frame, size_t *size)
{
    return lrpc2ReadFrameRest(ss->readFd, ss->ioTimeout, ss->isSocket, head, headerSize, bodyLength, frame, size);
}

static int receiveV2(LRPC2ServerSession *ss, unsigned char **frame, size_t *size)
{
    return lrpc2ReceiveFrameV2(ss->readFd, ss->ioTimeout, ss->isSocket, &ss->header, frame, size);
}

static int receiveV4(LRPC2ServerSession *ss, unsigned char **frame, size_t *size)
{
    unsigned char head[LRPC2_V4_HEADER_SIZE];
    LRPC2HeaderImage *h = &ss->header;
    int rc = lrpc2ReadHeader(ss->readFd, ss->ioTimeout, ss->isSocket, head, sizeof(head), h);
    if (rc == 0)
        rc = lrpc2CheckFixedFields(h, LRPC2_V4_HEADER_SIZE, 4);
    if (rc == 0 && h->bodyLength > LRPC2_MAX_BODY)
        rc = LRPC2_ERR_LENGTH;
    return rc != 0 ? rc : readRest(ss, head, sizeof(head), h->bodyLength, frame, size);
}

/* Header-only answer to a refused request: status 425, no body. */
static int sendRefusal(LRPC2ServerSession *ss)
{
    LRPC2HeaderImage h = ss->header;
    unsigned char out[LRPC2_V5_HEADER_SIZE];
    lrpc2StampTime(&h);
    h.status = LRPC2_ERR_ACCESS_DENIED;
    h.bodyLength = 0;
    h.signatureLow = h.signatureHigh = 0;
    h.flags = ss->signingOn ? LRPC2_FRAME_SIGNED : 0;
    h.magic = LRPC2_MAGIC;
    h.headerLength = LRPC2_V5_HEADER_SIZE;
    h.version = 5;
    if (ss->signingOn) {
        LRPC2WriteHeaderV5(&h, out);
        h.frame = out;
        uint64_t signature;
        if (LRPC2SignHeader(&h, &signature) == 0) {
            h.signatureLow = (uint32_t)signature;
            h.signatureHigh = (uint32_t)(signature >> 32);
        }
    }
    LRPC2WriteHeaderV5(&h, out);
    return sendBytes(ss, ss->writeFd, out, sizeof(out), ss->ioTimeout);
}

static int receiveV5(LRPC2ServerSession *ss, unsigned char **frame, size_t *size)
{
    LRPC2HeaderImage *h = &ss->header;
    unsigned char *buffer;
    size_t total;
    int refused = 0;
    int rc = lrpc2ReceiveFrameV5(ss->readFd, ss->ioTimeout, ss->isSocket, h, LRPC2_MAX_BODY, ss->signingOn, &buffer,
                                 &total, &refused);
    if (rc != 0)
        return rc;
    if (refused) {
        free(buffer);
        if (h->flags & LRPC2_FRAME_ONE_WAY)
            return LRPC2_ERR_ACCESS_DENIED;
        rc = sendRefusal(ss);
        return rc != 0 ? rc : LRPC2_ERR_RETRY;
    }
    rc = lrpc2CheckFixedFields(h, LRPC2_V5_HEADER_SIZE, 5);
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

static void replyV2(LRPC2ServerSession *ss, size_t bodyLength)
{
    ss->header.magic = LRPC2_MAGIC;
    ss->header.frameLength = (uint32_t)(LRPC2_V2_HEADER_SIZE + bodyLength);
}

static void replyV4(LRPC2ServerSession *ss, size_t bodyLength)
{
    lrpc2StampTime(&ss->header);
    ss->header.bodyLength = (uint32_t)bodyLength;
}

static void replyV5(LRPC2ServerSession *ss, size_t bodyLength)
{
    LRPC2HeaderImage *h = &ss->header;
    lrpc2StampTime(h);
    h->signatureLow = h->signatureHigh = 0;
    h->status = 0;
    h->bodyLength = (uint32_t)bodyLength;
    h->flags = (uint16_t)((h->flags & ~LRPC2_FRAME_ONE_WAY) | (ss->signingOn ? LRPC2_FRAME_SIGNED : 0));
}

static const LRPC2ServerOps kServerV2 = {2, LRPC2_V2_HEADER_SIZE, receiveV2, replyV2, lrpc2AuthPeerCredOrChallenge};
static const LRPC2ServerOps kServerV3 = {3, LRPC2_V2_HEADER_SIZE, receiveV2, replyV2, lrpc2AuthPeerCred};
static const LRPC2ServerOps kServerV4 = {4, LRPC2_V4_HEADER_SIZE, receiveV4, replyV4, lrpc2AuthPeerCred};
static const LRPC2ServerOps kServerV5 = {5, LRPC2_V5_HEADER_SIZE, receiveV5, replyV5, lrpc2AuthPeerCred};

/* ---- accept ---- */

static int answerHello(LRPC2ServerSession *ss, int version)
{
    if (version == 2 || version == 3) {
        uint32_t one = 1;
        return sendBytes(ss, ss->writeFd, &one, 4, ss->ioTimeout);
    }
    if (version == 4) {
        uint32_t answer[2] = {1, LRPC2_MAX_BODY};
        return sendBytes(ss, ss->writeFd, answer, sizeof(answer), ss->ioTimeout);
    }
    unsigned char rest[4];
    int rc = recvBytes(ss, rest, sizeof(rest));
    if (rc != 0)
        return rc;
    uint16_t helloLength, clientMode;
    memcpy(&helloLength, rest, 2);
    memcpy(&clientMode, rest + 2, 2);
    uint32_t status = 0;
    uint16_t serverMode = ss->signingMode;
    int clientBits = clientMode & 3;
    ss->signingOn = 0;
    if (helloLength != 8) {
        status = LRPC2_ERR_LENGTH;
        serverMode = 0;
    } else if (ss->signingMode == LRPC2_SIGNING_REQUIRED) {
        if (clientBits == 0)
            status = LRPC2_ERR_ACCESS_DENIED;
        else
            ss->signingOn = 1;
    } else if (ss->signingMode == LRPC2_SIGNING_ALLOWED) {
        ss->signingOn = clientBits != 0;
    } else if ((clientMode & 2) && !(clientMode & 1)) {
        status = LRPC2_ERR_SIGNING_DISABLED;
    }
    ss->helloStatus = (int)status;
    unsigned char answer[16];
    uint32_t one = 1, maxBody = LRPC2_MAX_BODY;
    uint16_t replyLength = 16;
    memcpy(answer, &one, 4);
    memcpy(answer + 4, &maxBody, 4);
    memcpy(answer + 8, &replyLength, 2);
    memcpy(answer + 10, &status, 4);
    memcpy(answer + 14, &serverMode, 2);
    return sendBytes(ss, ss->writeFd, answer, sizeof(answer), ss->ioTimeout);
}

LRPC2ServerSession *LRPC2Accept(int readDescriptor, int writeDescriptor, int timeout,
                                const LRPC2MessageTableDesc *table, int signingMode, int *error,
                                int *refusedVersion)
{
    if (refusedVersion != NULL)
        *refusedVersion = 0;
    int mode = lrpc2NormaliseSigningMode(signingMode);
    struct stat st;
    int rc = 0;
    LRPC2ServerSession probe;
    memset(&probe, 0, sizeof(probe));
    probe.readFd = readDescriptor;
    probe.writeFd = writeDescriptor;
    probe.ioTimeout = timeout;
    uint32_t version = 0;
    const LRPC2ServerOps *ops = NULL;
    if (fstat(readDescriptor, &st) != 0) {
        rc = LRPC2_ERR_BAD_SESSION;
    } else {
        probe.isSocket = S_ISSOCK(st.st_mode);
        rc = recvBytes(&probe, &version, 4);
    }
    if (rc == 0) {
        switch (version) {
        case 2: ops = &kServerV2; break;
        case 3: ops = &kServerV3; break;
        case 4: ops = &kServerV4; break;
        case 5: ops = &kServerV5; break;
        default:
            rc = LRPC2_ERR_PROTOCOL;
            if (refusedVersion != NULL)
                *refusedVersion = (int)version;
            break;
        }
        if (ops != NULL && version < 5 && mode == LRPC2_SIGNING_REQUIRED)
            rc = LRPC2_ERR_ACCESS_DENIED;
    }
    LRPC2ServerSession *ss = NULL;
    if (rc == 0) {
        ss = calloc(1, sizeof(*ss));
        if (ss == NULL)
            rc = LRPC2_ERR_NO_MEMORY;
    }
    if (rc != 0) {
        uint32_t zero = 0;
        sendBytes(&probe, writeDescriptor, &zero, 4, timeout);
        if (error != NULL)
            *error = rc;
        return NULL;
    }
    ss->authenticated = 0;
    ss->peerUid = -1;
    ss->peerGid = -1;
    ss->readFd = readDescriptor;
    ss->writeFd = writeDescriptor;
    ss->ioTimeout = timeout;
    ss->table = table;
    ss->isSocket = probe.isSocket;
    ss->headerSize = ops->headerSize;
    ss->signingMode = (uint16_t)mode;
    ss->ops = ops;
    rc = answerHello(ss, (int)version);
    if (rc != 0) {
        free(ss);
        ss = NULL;
    }
    if (error != NULL)
        *error = rc;
    return ss;
}

/* ---- receive and reply ---- */

LRPC2Msg *lrpc2ServerReadMessage(LRPC2ServerSession *ss, int *error)
{
    unsigned char *frame = NULL;
    size_t size = 0;
    int rc = ss->ops->receive(ss, &frame, &size);
    if (rc != 0) {
        *error = rc;
        return NULL;
    }
    int msgError;
    LRPC2Msg *msg = LRPC2MsgFromBytes(frame, size, 0, ss->table, ss->headerSize, &msgError);
    if (msg == NULL) {
        explicit_bzero(frame, size);
        free(frame);
        *error = LRPC2_ERR_INVALID;
        return NULL;
    }
    *error = 0;
    return msg;
}

LRPC2Msg *LRPC2ServerReceive(int descriptor, LRPC2ServerSession *serverSession, int timeout, int *error,
                             int readFlag)
{
    int rc;
    if (serverSession == NULL) {
        rc = LRPC2_ERR_BAD_SESSION;
    } else if (readFlag != 0) {
        rc = LRPC2_ERR_PARAMETER;
    } else {
        /* A pair of pipes keeps its write end; a socket is both ends. */
        if (serverSession->readFd == serverSession->writeFd)
            serverSession->writeFd = descriptor;
        serverSession->readFd = descriptor;
        serverSession->ioTimeout = timeout;
        LRPC2Msg *msg = lrpc2ServerReadMessage(serverSession, &rc);
        if (msg != NULL) {
            int id = -1;
            LRPC2MsgGetId(msg, &id);
            if (LRPC2MessageIsPrivileged(serverSession->table, id) && !serverSession->authenticated) {
                LRPC2HeaderImage saved = serverSession->header;
                rc = serverSession->ops->processAuth(serverSession);
                serverSession->header = saved;
                if (rc != 0) {
                    LRPC2MsgFree(msg);
                    msg = NULL;
                }
            }
        }
        if (error != NULL)
            *error = rc;
        return msg;
    }
    if (error != NULL)
        *error = rc;
    return NULL;
}

int lrpc2ServerSend(LRPC2ServerSession *ss, int descriptor, LRPC2Msg *reply, int timeout)
{
    unsigned char *bytes;
    size_t size;
    if (reply == NULL || LRPC2MsgGetBytes(reply, &bytes, &size) != 0)
        return LRPC2_ERR_INVALID;
    unsigned reserve = LRPC2MsgHeaderReserve(reply);
    if (reserve < ss->headerSize)
        return LRPC2_ERR_INVALID;
    size_t body = size - reserve;
    if (body > LRPC2_MAX_BODY)
        return LRPC2_ERR_LENGTH;
    /* The header goes right in front of the body, inside the reserve. */
    unsigned char *frame = bytes + (reserve - ss->headerSize);
    ss->ops->buildReplyHeader(ss, body);
    LRPC2HeaderImage *h = &ss->header;
    switch (ss->ops->version) {
    case 2:
    case 3:
        memcpy(frame, &h->magic, 4);
        memcpy(frame + 4, &h->frameLength, 4);
        break;
    case 4:
        LRPC2WriteHeaderV4(h, frame);
        break;
    default:
        if (h->flags & LRPC2_FRAME_SIGNED) {
            h->frame = frame;
            uint64_t signature;
            int rc = LRPC2SignHeader(h, &signature);
            h->frame = NULL;
            if (rc != 0)
                return rc;
            h->signatureLow = (uint32_t)signature;
            h->signatureHigh = (uint32_t)(signature >> 32);
        }
        LRPC2WriteHeaderV5(h, frame);
        break;
    }
    ss->frameLength = ss->headerSize + body;
    return sendBytes(ss, descriptor, frame, ss->frameLength, timeout);
}

int LRPC2ServerReply(int descriptor, LRPC2ServerSession *serverSession, LRPC2Msg *reply, int timeout)
{
    if (serverSession == NULL)
        return LRPC2_ERR_BAD_SESSION;
    if (timeout == 0)
        return LRPC2_ERR_TIMEOUT_REQUIRED;
    return lrpc2ServerSend(serverSession, descriptor, reply, timeout);
}

int LRPC2ServerGetPeerIdentity(LRPC2ServerSession *serverSession, uid_t *uid, gid_t *gid)
{
    if (serverSession == NULL)
        return LRPC2_ERR_BAD_SESSION;
    if (!serverSession->authenticated)
        return LRPC2_ERR_IDENTITY_UNKNOWN;
    if (uid != NULL)
        *uid = (uid_t)serverSession->peerUid;
    if (gid != NULL)
        *gid = (gid_t)serverSession->peerGid;
    return 0;
}

void LRPC2ServerResetPeerIdentity(LRPC2ServerSession *serverSession)
{
    if (serverSession == NULL)
        return;
    serverSession->authenticated = 0;
    serverSession->peerUid = -1;
    serverSession->peerGid = -1;
}

int LRPC2ServerGetPeerPid(LRPC2ServerSession *serverSession, pid_t *pid)
{
    if (serverSession == NULL)
        return LRPC2_ERR_BAD_SESSION;
    if (serverSession->ops->version < 4)
        return LRPC2_ERR_NO_PEER_PID;
    if (pid == NULL)
        return LRPC2_ERR_PARAMETER;
    *pid = (pid_t)serverSession->header.pidLow;
    return 0;
}

void LRPC2ServerSessionFree(LRPC2ServerSession *serverSession)
{
    if (serverSession == NULL)
        return;
    explicit_bzero(serverSession, sizeof(*serverSession));
    free(serverSession);
}

int LRPC2ServerVersion(const LRPC2ServerSession *serverSession)
{
    return serverSession != NULL ? serverSession->ops->version : 0;
}

int LRPC2ServerSigningOn(const LRPC2ServerSession *serverSession)
{
    return serverSession != NULL && serverSession->signingOn;
}

int LRPC2ServerHelloStatus(const LRPC2ServerSession *serverSession)
{
    return serverSession != NULL ? serverSession->helloStatus : 0;
}

int LRPC2ServerLastFlags(const LRPC2ServerSession *serverSession)
{
    return serverSession != NULL && serverSession->ops->version == 5 ? serverSession->header.flags : 0;
}

unsigned LRPC2ServerLastSequence(const LRPC2ServerSession *serverSession)
{
    return serverSession != NULL && serverSession->ops->version >= 4 ? serverSession->header.sequence : 0;
}
