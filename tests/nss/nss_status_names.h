/* The NSS status words the tests' C programs print. */
#ifndef TESTS_NSS_STATUS_NAMES_H
#define TESTS_NSS_STATUS_NAMES_H

#include <nss.h>

static inline const char *nssStatusWord(int status)
{
    switch (status) {
    case NSS_STATUS_SUCCESS:
        return "SUCCESS";
    case NSS_STATUS_NOTFOUND:
        return "NOTFOUND";
    case NSS_STATUS_UNAVAIL:
        return "UNAVAIL";
    case NSS_STATUS_TRYAGAIN:
        return "TRYAGAIN";
    default:
        return "OTHER";
    }
}

#endif
