/* The plug-in's handle: everything the plug-in keeps between calls. */
#ifndef VEXO_IDMAP_KARVEX_HANDLE_H
#define VEXO_IDMAP_KARVEX_HANDLE_H

#include "dirapi.h"

struct karvex_handle {
    kivSession session;
    /* Where the caller of init wants the text of the last failure. */
    const char **errmsg;
};

#endif
