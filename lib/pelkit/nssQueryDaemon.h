/* Questions to the auditing daemon: passwd entries by name or uid, and the
 * ping; where its socket is. */
#ifndef PELKIT_NSSQUERYDAEMON_H
#define PELKIT_NSSQUERYDAEMON_H

#include <stddef.h>

#include "lib/pelkit/client_context.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define PKW_SOCKET_PATH_SIZE 1024
#define PKW_EXCHANGE_TIMEOUT 60

enum {
    /* These values must match the ids in the message table, which LRPC2MsgNew receives along with
       them. 500 and 501 carry only the name or uid; 1500 and 1501 add the local-only flag. */
    ZQ_PING = 10,
    NSS_GET_PASSWD_BY_NAME = 500,
    NSS_GET_PASSWD_BY_UID = 501,
    NSS_GET_PASSWD_BY_NAME2 = 1500,
    NSS_GET_PASSWD_BY_UID2 = 1501,
};

/* Returns 1 with the path in `buffer`, or 0, also for a NULL buffer or size 0. Properties passed
   in remain the caller's. */
int getPloverdSocketPath(PkwProps *properties, char *buffer, size_t size, int useDefault);
int getDefaultSocketPath(char *buffer, size_t size);
/* `buffer` holds PKW_SOCKET_PATH_SIZE bytes. */
int getCachedSocketPath(char *buffer);

/* Returns 0 or an error code. `reply` may be NULL; otherwise free what it receives. */
int exchangeIgnoringSigpipe(LRPC2Session *session, const LRPC2MessageTableDesc *table, LRPC2Msg *request,
                            LRPC2Msg **reply, int timeout);
int queryPasswdByName(LRPC2Session *session, LRPC2Msg **reply, const char *name, int timeout);
int queryPasswdByUid(LRPC2Session *session, LRPC2Msg **reply, unsigned uid, int timeout);
int queryPasswdByName2(LRPC2Session *session, LRPC2Msg **reply, const char *name, int timeout, int localOnly);
int queryPasswdByUid2(LRPC2Session *session, LRPC2Msg **reply, unsigned uid, int timeout, int localOnly);
/* The openAnd forms connect and close a session on every call; with a session at hand, use the
   query forms above. */
int openAndQueryPasswdByName(const char *socketPath, LRPC2Msg **reply, const char *name, int connectTimeout,
                             int timeout, int signingMode);
int openAndQueryPasswdByUid(const char *socketPath, LRPC2Msg **reply, unsigned uid, int connectTimeout, int timeout,
                            int signingMode);
int openAndQueryPasswdByName2(const char *socketPath, LRPC2Msg **reply, const char *name, int connectTimeout,
                              int timeout, int localOnly, int signingMode);
int openAndQueryPasswdByUid2(const char *socketPath, LRPC2Msg **reply, unsigned uid, int connectTimeout,
                             int timeout, int localOnly, int signingMode);
/* Returns 1 on success. Each of the three error pointers may be NULL, and they are filled on
   success too. */
int sendPing(const char *socketPath, int messageId, LRPC2Msg **reply, int timeout, int *configError,
             int *sessionError, int *messageError);
int NssPing(ClientContext *context, const char *socketPath, LRPC2Msg **reply, int timeout);
int PingPloverd(ClientContext *context);

PKW_END_DECLS

#endif
