/* Moving exact byte counts over a descriptor with time-outs, and the
 * session error codes. */
#ifndef PELKIT_LRPC2_FRAME_H
#define PELKIT_LRPC2_FRAME_H

#include <stddef.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

enum LRPC2SessionError {
    LRPC2_ERR_NO_PATH = 401,
    LRPC2_ERR_SOCKET = 402,
    LRPC2_ERR_PROTOCOL = 403,
    LRPC2_ERR_VERSION = 404,
    LRPC2_ERR_CLOSED = 405,
    LRPC2_ERR_IO = 406,
    LRPC2_ERR_INVALID = 407,
    LRPC2_ERR_NO_MEMORY = 408,
    LRPC2_ERR_TIMEOUT = 409,
    LRPC2_ERR_AUTH = 410,
    LRPC2_ERR_IDENTITY_UNKNOWN = 411,
    LRPC2_ERR_BAD_SESSION = 412,
    LRPC2_ERR_TIMEOUT_REQUIRED = 413,
    LRPC2_ERR_MAGIC = 414,
    LRPC2_ERR_NO_SPACE = 415,
    LRPC2_ERR_OPEN_FILE = 416,
    LRPC2_ERR_FILE_OP = 417,
    LRPC2_ERR_LENGTH = 418,
    LRPC2_ERR_CONNECT_TIMEOUT = 419,
    LRPC2_ERR_HEADER = 420,
    LRPC2_ERR_HEADER_LENGTH = 421,
    LRPC2_ERR_PID = 422,
    LRPC2_ERR_SEQUENCE = 423,
    LRPC2_ERR_NOT_IMPLEMENTED = 424,
    LRPC2_ERR_ACCESS_DENIED = 425,
    LRPC2_ERR_SIGNING_DISABLED = 426,
    LRPC2_ERR_PARAMETER = 427,
    LRPC2_ERR_RETRY = 428,
    LRPC2_ERR_NO_PEER_PID = 429,
};

int LRPC2SendAll(int descriptor, const void *bytes, size_t length, int timeout, int isSocket);
int LRPC2RecvAll(int descriptor, void *buffer, size_t length, int timeout, int isSocket);
const char *LRPC2SessionErrorName(int code);

PKW_END_DECLS

#endif
