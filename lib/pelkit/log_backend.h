/* Emergency log back ends of the module's logger: a file that must already
 * exist, a syslog facility, or nowhere. */
#ifndef PELKIT_LOG_BACKEND_H
#define PELKIT_LOG_BACKEND_H

#include <stddef.h>
#include <time.h>

#include "lib/pelkit/log_syslog.h"
#include "lib/pelkit/pkw_cdecl.h"

PKW_BEGIN_DECLS

enum PkwLogLevel {
    PKW_LOG_TRACE = 0,
    PKW_LOG_DEBUG = 1,
    PKW_LOG_INFO = 2,
    PKW_LOG_WARNING = 3,
    PKW_LOG_ERROR = 4,
    PKW_LOG_FATAL = 5,
};

enum PkwBackEndKind { PKW_BACKEND_FILE = 0, PKW_BACKEND_SYSLOG = 1, PKW_BACKEND_NULL = 2 };

enum PkwBackEndError {
    PKW_BACKEND_NOT_ABSOLUTE = 100,
    PKW_BACKEND_NO_MEMORY = 101,
    PKW_BACKEND_ERRNO = 102,
};

/* The longest identity (program name) a line carries. */
#define PKW_IDENTITY_MAX 64

typedef struct PkwBackEnd {
    char *identity;
    int kind;
    int minimumLevel;
    int descriptor;   /* the file; -1 for the other kinds */
    int facility;     /* syslog only */
    PkwLogSocket log; /* syslog only */
} PkwBackEnd;

const char *pkwLevelName(int level);
int pkwSyslogPriority(int level);
const char *backEndErrorName(int code);
/* The facility value of a facility name, -1 when unknown. */
int pkwFacilityByName(const char *name);

PkwBackEnd *newFileBackEnd(const char *identity, const char *path, int *error);
PkwBackEnd *newSyslogBackEnd(const char *identity, int facility, int *error);
PkwBackEnd *newNullBackEnd(int *error);
int setBackEndLevel(PkwBackEnd *backEnd, int level);
int isBackEndLevelEnabled(const PkwBackEnd *backEnd, int level);
int writeBackEnd(PkwBackEnd *backEnd, int level, const char *format, ...) __attribute__((format(printf, 3, 4)));
void freeBackEnd(PkwBackEnd *backEnd);

/* "Mmm dd hh:mm:ss" of local time, the month named in English whatever the
 * host's locale and the day padded with a blank, as syslog(3) writes it;
 * "<Time Error>" when the time cannot be broken down. */
void pkwLogTimeStamp(char *out, size_t size, time_t when);
/* The file back end's line and the syslog back end's record for a message
 * (without writing them). Control bytes of the identity and the message
 * are written escaped (\xHH): a line is always one line of this shape. */
int pkwFormatFileLine(char *out, unsigned size, const char *identity, int pid, int level, const char *message);
int pkwFormatSyslogRecord(char *out, size_t size, int priority, const char *identity, int pid, int level,
                          const char *message);

PKW_END_DECLS

#endif
