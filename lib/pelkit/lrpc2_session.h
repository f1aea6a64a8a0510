/* LRPC2 sessions over AF_UNIX stream sockets (or a pair of descriptors on
 * the server side): protocol versions 2 to 5, client and server. Session
 * error codes are those of lrpc2_frame.h. */
#ifndef PELKIT_LRPC2_SESSION_H
#define PELKIT_LRPC2_SESSION_H

#include <stddef.h>
#include <sys/types.h>

#include "lib/pelkit/lrpc2_frame.h"
#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

enum LRPC2SigningMode {
    LRPC2_SIGNING_DISABLED = 0,
    LRPC2_SIGNING_ALLOWED = 1,
    LRPC2_SIGNING_REQUIRED = 2,
};

#define LRPC2_MAX_BODY 0x100000u

typedef struct LRPC2Session LRPC2Session;
typedef struct LRPC2ServerSession LRPC2ServerSession;

int LRPC2ParseSigningMode(const char *text);

/* Client. */
LRPC2Session *LRPC2Connect(const char *socketPath, const LRPC2MessageTableDesc *table, int connectTimeout,
                           int ioTimeout, char *errorText, size_t errorTextSize, int version, int signingMode,
                           int *error);
LRPC2Session *LRPC2ConnectSimple(const char *socketPath, const LRPC2MessageTableDesc *table, int connectTimeout,
                                 int ioTimeout, int version, int signingMode, int *error);
LRPC2Session *LRPC2ConnectNoTimeout(const char *socketPath, const LRPC2MessageTableDesc *table, int version,
                                    int signingMode, int *error);
LRPC2Msg *LRPC2Exchange(LRPC2Session *session, LRPC2Msg *request, int timeout, int *error);
LRPC2Msg *LRPC2ExchangeNoTimeout(LRPC2Session *session, LRPC2Msg *request, int *error);
int LRPC2SessionAlive(LRPC2Session *session);
void LRPC2SessionFree(LRPC2Session *session);

/* Introspection for diagnostics and tests. */
int LRPC2SessionSigningOn(const LRPC2Session *session);
unsigned LRPC2SessionSequence(const LRPC2Session *session);
unsigned LRPC2SessionHeaderSize(const LRPC2Session *session);
int LRPC2SessionDescriptor(const LRPC2Session *session);

/* Server. */
LRPC2ServerSession *LRPC2Accept(int readDescriptor, int writeDescriptor, int timeout,
                                const LRPC2MessageTableDesc *table, int signingMode, int *error,
                                int *refusedVersion);
LRPC2Msg *LRPC2ServerReceive(int descriptor, LRPC2ServerSession *serverSession, int timeout, int *error,
                             int readFlag);
int LRPC2ServerReply(int descriptor, LRPC2ServerSession *serverSession, LRPC2Msg *reply, int timeout);
int LRPC2ServerGetPeerIdentity(LRPC2ServerSession *serverSession, uid_t *uid, gid_t *gid);
void LRPC2ServerResetPeerIdentity(LRPC2ServerSession *serverSession);
int LRPC2ServerGetPeerPid(LRPC2ServerSession *serverSession, pid_t *pid);
void LRPC2ServerSessionFree(LRPC2ServerSession *serverSession);

int LRPC2ServerVersion(const LRPC2ServerSession *serverSession);
int LRPC2ServerSigningOn(const LRPC2ServerSession *serverSession);
/* Status the hello answer carried (0, 418, 425 or 426). */
int LRPC2ServerHelloStatus(const LRPC2ServerSession *serverSession);
/* Flags word of the last request header (version 5), 0 otherwise. */
int LRPC2ServerLastFlags(const LRPC2ServerSession *serverSession);
/* Sequence number of the last request header (versions 4 and 5), 0 otherwise. */
unsigned LRPC2ServerLastSequence(const LRPC2ServerSession *serverSession);

PKW_END_DECLS

#endif
