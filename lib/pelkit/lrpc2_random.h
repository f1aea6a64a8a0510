/* Random bytes for sequence starts, IVs, key choices and challenges. The
 * framework never touches the host program's random()/rand() generator. */
#ifndef PELKIT_LRPC2_RANDOM_H
#define PELKIT_LRPC2_RANDOM_H

#include <stddef.h>

#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

/* 0, or -1 when no random source answered. */
int LRPC2RandomBytes(void *buffer, size_t length);

PKW_END_DECLS

#endif
