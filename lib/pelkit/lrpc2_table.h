/* The LRPC2 message table: ids, names and flags of every message. */
#ifndef PELKIT_LRPC2_TABLE_H
#define PELKIT_LRPC2_TABLE_H

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

enum {
    LRPC2_ROW_SENSITIVE = 1u,  /* zeroed before release */
    LRPC2_ROW_PRIVILEGED = 3u, /* sensitive and bit 1: the peer must be authenticated */
    LRPC2_ROW_ONE_WAY = 4u,    /* no reply follows */
};

typedef struct LRPC2MessageType {
    int id;
    const char *name;
    unsigned flags;
} LRPC2MessageType;

typedef struct LRPC2MessageTableDesc {
    int count;
    const LRPC2MessageType *rows;
} LRPC2MessageTableDesc;

const LRPC2MessageTableDesc *LRPC2MessageTable(void);
const LRPC2MessageType *LRPC2FindMessageType(const LRPC2MessageTableDesc *table, int id);
const char *LRPC2MessageName(const LRPC2MessageTableDesc *table, int id);
int LRPC2MessageIsPrivileged(const LRPC2MessageTableDesc *table, int id);
int LRPC2MessageIsSensitive(const LRPC2MessageTableDesc *table, int id);
int LRPC2MessageIsOneWay(const LRPC2MessageTableDesc *table, int id);

PKW_END_DECLS

#endif
