/* Writing to a descriptor that may be a pipe, a FIFO or a socket whose
 * reader has gone, inside a program that is not ours: the write fails with
 * EPIPE and the program keeps its SIGPIPE disposition and never sees the
 * signal. */
#ifndef PELKIT_PKW_NOSIGPIPE_H
#define PELKIT_PKW_NOSIGPIPE_H

#include <stddef.h>
#include <sys/types.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

/* One write(2) with SIGPIPE blocked for the calling thread only. The
 * SIGPIPE that this write raised is taken back before the thread's mask
 * returns; one that was pending before is left for its owner. Returns what
 * write returned, with its errno. */
ssize_t pkwWriteNoSigpipe(int fd, const void *bytes, size_t length);

PKW_END_DECLS

#endif
