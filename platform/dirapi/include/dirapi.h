/*
 * The calls of the directory agent's client API library (libdirapi) that
 * this repository makes. The library itself belongs to the platform; the
 * stand-in beside this header answers the same calls from a table for the
 * tests. The ID-mapping plug-in links against it, the name-service module
 * binds three of the calls by name at run time.
 *
 * Every call that can fail returns 0 for success and a library code
 * otherwise; kivGetKivCodeStr turns a code into a static text.
 */
#ifndef VEXO_PLATFORM_DIRAPI_H
#define VEXO_PLATFORM_DIRAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kivSessionRec *kivSession;
typedef struct kivObjectRec *kivObject;

/* Unix id kinds of kivLookupObjectByUnixId. */
#define KIV_UNIX_ID_USER 1
#define KIV_UNIX_ID_GROUP 2

int kivSessionOpen(int kind, int version, kivSession *session);
int kivSetOption(kivSession session, int option, const void *value, size_t size);
int kivSessionClose(kivSession session);

int kivLookupObjectBySid(kivSession session, const char *sid, kivObject *object);
int kivLookupObjectByName(kivSession session, const char *category, const char *name,
                          kivObject *object);
int kivLookupObjectByUnixId(kivSession session, int kind, uint32_t id, kivObject *object);

/* Non-zero when the object is of that category ("Person", "Group", ...). */
int kivIsObjectCategory(kivSession session, kivObject object, const char *category);

/* On success *value is a string released with kivFreeString, or NULL when
 * the attribute is present without a value. */
int kivGetAttributeStr(kivSession session, kivObject object, const char *name, char **value);
int kivGetAttributeInt(kivSession session, kivObject object, const char *name, int32_t *value);

int kivGetAuditLevel(kivSession session, const char *user, int *level);

void kivFreeObject(kivObject object);
void kivFreeString(char *value);

/* A static text for any code, known or not. */
const char *kivGetKivCodeStr(int code);

/* The types of the calls that are bound by name at run time. */
typedef int (*kivSessionOpenFn)(int kind, int version, kivSession *session);
typedef int (*kivSessionCloseFn)(kivSession session);
typedef int (*kivGetAuditLevelFn)(kivSession session, const char *user, int *level);

#ifdef __cplusplus
}
#endif

#endif
