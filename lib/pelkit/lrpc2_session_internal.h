/* Session records shared by the client, server and authentication units. */
#ifndef PELKIT_LRPC2_SESSION_INTERNAL_H
#define PELKIT_LRPC2_SESSION_INTERNAL_H

#include <stdint.h>

#include "lib/pelkit/lrpc2_session.h"
#include "lib/pelkit/lrpc2_sign.h"

typedef struct LRPC2ClientOps {
    int (*handshake)(LRPC2Session *s);
    int (*buildHeader)(LRPC2Session *s);
    void (*writeHeader)(LRPC2Session *s, unsigned char *frame);
    /* Reads and checks a reply frame; *frame is a malloc'd header+body. */
    int (*receiveReply)(LRPC2Session *s, unsigned char **frame, size_t *size);
    void (*afterExchange)(LRPC2Session *s);
} LRPC2ClientOps;

struct LRPC2Session {
    int readFd;
    int writeFd;
    const LRPC2MessageTableDesc *table;
    int isSocket;
    int reserved;
    int ioTimeout;
    uint32_t maxBody;
    uint32_t sequence;
    unsigned headerSize;
    size_t frameLength;
    int64_t pid;
    uint32_t versionWord;
    uint16_t signingOn;
    uint16_t signingMode;
    uint16_t oneWay;
    LRPC2Msg *challengeReply;
    LRPC2HeaderImage header;
    unsigned char *frame;
    const LRPC2ClientOps *ops;
};

typedef struct LRPC2ServerOps {
    int version;
    unsigned headerSize;
    /* Reads one request frame (header checks of the version included);
     * 428 for a refused request that was answered. */
    int (*receive)(LRPC2ServerSession *ss, unsigned char **frame, size_t *size);
    void (*buildReplyHeader)(LRPC2ServerSession *ss, size_t bodyLength);
    int (*processAuth)(LRPC2ServerSession *ss);
} LRPC2ServerOps;

struct LRPC2ServerSession {
    int authenticated;
    int peerUid;
    int peerGid;
    int readFd;
    int writeFd;
    int ioTimeout;
    const LRPC2MessageTableDesc *table;
    int isSocket;
    unsigned headerSize;
    size_t frameLength;
    uint16_t signingOn;
    uint16_t signingMode;
    int readFlag;
    LRPC2HeaderImage header;
    unsigned char *frame;
    const LRPC2ServerOps *ops;
    int helloStatus;
};

/* Shared helpers. */
int lrpc2NormaliseSigningMode(int mode);
void lrpc2StampTime(LRPC2HeaderImage *h);
/* Maps a peer's status word to a session code the callers know. */
int lrpc2StatusCode(uint32_t status);
/* Server: reads one frame (as a request) and makes a message of it. */
LRPC2Msg *lrpc2ServerReadMessage(LRPC2ServerSession *ss, int *error);
/* Server: sends a complete message as a reply frame. */
int lrpc2ServerSend(LRPC2ServerSession *ss, int descriptor, LRPC2Msg *reply, int timeout);
/* Frame reading shared by both sides. */
int lrpc2ReadFrameRest(int fd, int timeout, int isSocket, const unsigned char *head, unsigned headerSize,
                       uint32_t bodyLength, unsigned char **frame, size_t *size);
/* Reads a version 2/3 frame: magic (414) and frame length bounds (418). */
int lrpc2ReceiveFrameV2(int fd, int timeout, int isSocket, LRPC2HeaderImage *h, unsigned char **frame,
                        size_t *size);
/* Reads a version-4/5 header of `headerSize` bytes into the image. */
int lrpc2ReadHeader(int fd, int timeout, int isSocket, unsigned char *head, unsigned headerSize,
                    LRPC2HeaderImage *h);
/* Reads a version-5 frame; *refused when its signature is wrong, or
 * missing while signing is on. */
int lrpc2ReceiveFrameV5(int fd, int timeout, int isSocket, LRPC2HeaderImage *h, uint32_t maxBody, int signingOn,
                        unsigned char **frame, size_t *size, int *refused);
/* Magic (414), header length (421) and protocol version (404). */
int lrpc2CheckFixedFields(const LRPC2HeaderImage *h, unsigned headerSize, uint32_t version);

/* Process authentication. */
int lrpc2AuthPeerCred(LRPC2ServerSession *ss);
int lrpc2AuthPeerCredOrChallenge(LRPC2ServerSession *ss);

#endif
