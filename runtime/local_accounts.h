// The local passwd and group files read directly, without the name-service
// switch, so that code answering name-service requests can look up local
// accounts without calling back into itself. C style: records and buffers
// belong to the caller, results are numbers, nothing raises or logs.
//
// Results: 0 success; 2 (ENOENT) not found or the file cannot be opened;
// 34 (ERANGE) a buffer or record missing or too small; 12 (ENOMEM); -1 end
// of file.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/types.h>

namespace vexo {

// The files read ("/etc/passwd", "/etc/group" at start); at most 255
// characters are kept.
void setPasswdFile(const char* path);
void setGroupFile(const char* path);
const char* passwdFile();
const char* groupFile();

// 0 with *stream set, 1 without a handle address, else errno of fopen.
int openPasswdFile(FILE** stream);
int openGroupFile(FILE** stream);
// 0 (also for no stream), else errno of fclose (1 when it is 0).
int closePasswdFile(FILE* stream);
int closeGroupFile(FILE* stream);

// One line without its newline: 0, 34 when it was longer than size - 1 (it
// is consumed whole; the buffer then holds its last part), -1 at end of file
// (a last line without a newline included), 1 without a stream.
int readFileLine(char* buffer, int size, FILE* stream);

// The next entry; its texts (and a group's member array) point into buffer.
// Lines that are no entry are passed over; a line longer than the buffer
// answers 34; a group whose members do not fit is passed over with errno 34.
int nextPasswdEntry(struct passwd* record, char* buffer, int size, FILE* stream);
int nextGroupEntry(struct group* record, char* buffer, int size, FILE* stream);

// The first entry with that name (case counts) or ID: 0, 2 when none, 34
// for a missing or empty buffer or record.
int filesGetpwnam(const char* name, struct passwd* record, char* buffer, int size);
int filesGetpwuid(uid_t uid, struct passwd* record, char* buffer, int size);
int filesGetgrnam(const char* name, struct group* record, char* buffer, int size);
int filesGetgrgid(gid_t gid, struct group* record, char* buffer, int size);

// Stores baseGid at *start, then the GIDs of the groups that list user as a
// member, each once, while *start stays below both limit and size. Nothing
// is ever written at or past size. 0, or -1 when the array is full.
int filesGetgrouplist(const char* user, gid_t ignored, gid_t baseGid, long* start, long size, gid_t* groups,
                      long limit);

// How many counted lookups are running.
int localLookupDepth();
int countedGetpwnam(const char* name, struct passwd* record, char* buffer, int size);
int countedGetgrnam(const char* name, struct group* record, char* buffer, int size);

// The name copied with its terminator when it fits (34 otherwise), else the
// lookup's result; groupNameByGid answers 12 when its work buffer cannot be
// allocated.
int userNameByUid(uid_t uid, char* destination, size_t size);
int groupNameByGid(gid_t gid, char* destination, size_t size);

}  // namespace vexo
