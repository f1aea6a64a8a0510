/* Writing to a descriptor that may be a pipe, a FIFO or a socket whose
 * reader has gone, inside a program that is not ours: the write returns
 * EPIPE or a short count, and the program keeps its SIGPIPE disposition
 * and never sees the signal. */
#ifndef PELKIT_PKW_NOSIGPIPE_H
#define PELKIT_PKW_NOSIGPIPE_H

#include <stddef.h>
#include <sys/types.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

/* One write(2) with SIGPIPE blocked for the calling thread only, for the
 * call only; the disposition is never touched. The SIGPIPE that the write
 * raised, whether it failed with EPIPE or wrote part of the bytes before
 * the reader left, is taken back before the thread's mask returns. A
 * SIGPIPE pending for the thread or the process before the call stays
 * pending, once, as if the call had not happened (telling the thread's
 * pending signals from the process's needs /proc: without it, a single one
 * pending before is left pending as the thread's). Returns what write
 * returned, with its errno. */
ssize_t pkwWriteNoSigpipe(int fd, const void *bytes, size_t length);

PKW_END_DECLS

#endif
