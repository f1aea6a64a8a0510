/* The syslog back end's own connection to the log socket (/dev/log), as
 * syslog(3) keeps one: a datagram socket, or a stream where the log daemon
 * listens on one, records then ending with a NUL byte. A record that finds
 * no room waits a few milliseconds for it, in turn with the module's other
 * threads that wait, and is otherwise kept, in order, for the next
 * record's turn and for the connection's close; all waits of a connection
 * together stay within a small total. So a busy log daemon gets every
 * record, and a stalled one costs a lookup that total and the records. */
#ifndef PELKIT_LOG_SYSLOG_H
#define PELKIT_LOG_SYSLOG_H

#include <stddef.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

#define PKW_LOG_WAIT_PER_RECORD_MS 5
#define PKW_LOG_WAIT_TOTAL_MS 50
/* Records kept waiting for room at most; a further one is dropped. */
#define PKW_LOG_KEPT_MAX 64

typedef struct PkwLogRecord PkwLogRecord;

typedef struct PkwLogSocket {
    int fd;          /* -1 while not connected */
    int stream;      /* the log socket is a stream socket */
    long waitLeftMs; /* of PKW_LOG_WAIT_TOTAL_MS */
    PkwLogRecord *first, *last; /* not sent yet, oldest first */
    int kept;
} PkwLogSocket;

void pkwLogSocketInit(PkwLogSocket *log);
/* Queues one record (a copy) behind those still kept and sends what room
 * allows: 0, or -1 when this record was dropped (no memory, too many kept).
 * Never raises SIGPIPE. */
int pkwLogSocketSend(PkwLogSocket *log, const char *record, size_t length);
/* Sends what is kept within what is left of the total wait, drops the
 * rest and closes the connection. */
void pkwLogSocketClose(PkwLogSocket *log);

PKW_END_DECLS

#endif
