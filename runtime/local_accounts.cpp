// Line readers for the local account files.
#include "runtime/local_accounts.h"
#include "runtime/handle_closers.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <memory>

namespace vexo {

namespace {

const size_t PATH_SIZE = 256;
const int GROUP_BUFFER_SIZE = 0xffff;
const int NAME_BUFFER_SIZE = 1024;

char g_passwdPath[PATH_SIZE] = "/etc/passwd";
char g_groupPath[PATH_SIZE] = "/etc/group";
std::atomic<int> g_depth{0};

void setPath(char* target, const char* path)
{
    if (path == nullptr) {
        return;
    }
    std::strncpy(target, path, PATH_SIZE - 1);
    target[PATH_SIZE - 1] = '\0';
}

int openFile(const char* path, FILE** stream)
{
    if (stream == nullptr) {
        return 1;
    }
    *stream = std::fopen(path, "re");
    return *stream != nullptr ? 0 : errno;
}

int closeFile(FILE* stream)
{
    if (stream == nullptr || std::fclose(stream) == 0) {
        return 0;
    }
    return errno != 0 ? errno : 1;
}

using FileHandle = std::unique_ptr<FILE, detail::FileCloser>;

// A whole-field decimal ID (leading blanks and a sign allowed).
bool parseId(const char* field, long& out)
{
    if (field == nullptr || *field == '\0') {
        return false;
    }
    // errno is the caller's: an earlier skipped group leaves 34 there.
    const int savedErrno = errno;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(field, &end, 10);
    const bool overflow = errno == ERANGE;
    errno = savedErrno;
    if (end == field || *end != '\0' || overflow) {
        return false;
    }
    out = value;
    return true;
}

// Splits line in place at ':' into at most `max` fields (the last takes the
// rest of the line); returns the number of fields.
int splitFields(char* line, char** fields, int max)
{
    int count = 0;
    char* p = line;
    while (count < max) {
        fields[count++] = p;
        if (count == max) {
            break;
        }
        char* colon = std::strchr(p, ':');
        if (colon == nullptr) {
            break;
        }
        *colon = '\0';
        p = colon + 1;
        if (*p == '\0') {
            break;  // the text ends right after a ':'
        }
    }
    return count;
}

// The text of the line after leading blanks; null for a blank line.
char* entryStart(char* line)
{
    char* p = line + std::strspn(line, " \t");
    return *p == '\0' ? nullptr : p;
}

bool isCompatEntry(const char* name) { return name[0] == '+' || name[0] == '-'; }

// Places the members (comma-separated, blanks before a member skipped,
// empty items dropped) as a null-terminated array at the first 8-byte
// boundary after the line's terminator. False when it does not fit.
bool placeMembers(char* list, char* lineEnd, char* buffer, int size, char*** out)
{
    const uintptr_t after = reinterpret_cast<uintptr_t>(lineEnd) + 1;
    const uintptr_t aligned = (after + 7) & ~static_cast<uintptr_t>(7);
    const uintptr_t limit = reinterpret_cast<uintptr_t>(buffer) + static_cast<uintptr_t>(size);
    char** members = reinterpret_cast<char**>(aligned);
    size_t count = 0;
    auto fits = [&](size_t slots) { return aligned <= limit && (limit - aligned) / sizeof(char*) >= slots; };
    char* p = list;
    while (p != nullptr && *p != '\0') {
        char* comma = std::strchr(p, ',');
        if (comma != nullptr) {
            *comma = '\0';
        }
        p += std::strspn(p, " \t");
        if (*p != '\0') {
            if (!fits(count + 2)) {
                return false;
            }
            members[count++] = p;
        }
        p = comma != nullptr ? comma + 1 : nullptr;
    }
    if (!fits(count + 1)) {
        return false;
    }
    members[count] = nullptr;
    *out = members;
    return true;
}

template <typename Record, typename Next, typename Match>
int lookup(const char* path, Record* record, char* buffer, int size, Next next, Match match)
{
    if (buffer == nullptr || size <= 0 || record == nullptr) {
        return ERANGE;
    }
    FILE* raw = nullptr;
    if (openFile(path, &raw) != 0) {
        return ENOENT;
    }
    FileHandle stream(raw);
    for (;;) {
        const int rc = next(record, buffer, size, stream.get());
        if (rc == -1) {
            return ENOENT;
        }
        if (rc == 0 && match(*record)) {
            return 0;
        }
    }
}

// Runs f with the lookup depth raised.
template <typename F>
int counted(F f)
{
    g_depth.fetch_add(1, std::memory_order_relaxed);
    const int rc = f();
    g_depth.fetch_sub(1, std::memory_order_relaxed);
    return rc;
}

int copyName(const char* name, char* destination, size_t size)
{
    const size_t length = std::strlen(name);
    if (destination == nullptr || length >= size) {
        return ERANGE;
    }
    std::memcpy(destination, name, length + 1);
    return 0;
}

}  // namespace

void setPasswdFile(const char* path) { setPath(g_passwdPath, path); }
void setGroupFile(const char* path) { setPath(g_groupPath, path); }
const char* passwdFile() { return g_passwdPath; }
const char* groupFile() { return g_groupPath; }
int openPasswdFile(FILE** stream) { return openFile(g_passwdPath, stream); }
int openGroupFile(FILE** stream) { return openFile(g_groupPath, stream); }
int closePasswdFile(FILE* stream) { return closeFile(stream); }
int closeGroupFile(FILE* stream) { return closeFile(stream); }

int readFileLine(char* buffer, int size, FILE* stream)
{
    if (stream == nullptr) {
        return 1;
    }
    if (buffer == nullptr || size <= 0) {
        return ERANGE;
    }
    bool overflow = false;
    int length = 0;
    for (;;) {
        const int c = std::getc(stream);
        if (c == EOF) {
            buffer[length] = '\0';
            return -1;
        }
        if (c == '\n') {
            buffer[length] = '\0';
            return overflow ? ERANGE : 0;
        }
        if (length == size - 1) {
            // Too long: keep consuming the line into the same buffer.
            overflow = true;
            length = 0;
        }
        if (length < size - 1) {
            buffer[length++] = static_cast<char>(c);
        }
    }
}

int nextPasswdEntry(struct passwd* record, char* buffer, int size, FILE* stream)
{
    if (buffer == nullptr || size <= 0 || record == nullptr) {
        return ERANGE;
    }
    if (stream == nullptr) {
        return ENOENT;
    }
    for (;;) {
        const int rc = readFileLine(buffer, size, stream);
        if (rc != 0) {
            return rc;
        }
        char* line = entryStart(buffer);
        if (line == nullptr) {
            continue;
        }
        char* empty = line + std::strlen(line);
        char* fields[7];
        const int count = splitFields(line, fields, 7);
        long uid = 0;
        long gid = 0;
        const bool numbers = count >= 4 && parseId(fields[2], uid) && parseId(fields[3], gid);
        if (!numbers) {
            if (!isCompatEntry(fields[0])) {
                continue;
            }
            uid = 0;
            gid = 0;
        }
        record->pw_name = fields[0];
        record->pw_passwd = count > 1 ? fields[1] : empty;
        record->pw_uid = static_cast<uid_t>(uid);
        record->pw_gid = static_cast<gid_t>(gid);
        record->pw_gecos = count > 4 ? fields[4] : empty;
        record->pw_dir = count > 5 ? fields[5] : empty;
        record->pw_shell = count > 6 ? fields[6] : empty;
        return 0;
    }
}

int nextGroupEntry(struct group* record, char* buffer, int size, FILE* stream)
{
    if (buffer == nullptr || size <= 0 || record == nullptr) {
        return ERANGE;
    }
    if (stream == nullptr) {
        return ENOENT;
    }
    for (;;) {
        const int rc = readFileLine(buffer, size, stream);
        if (rc != 0) {
            return rc;
        }
        char* line = entryStart(buffer);
        if (line == nullptr) {
            continue;
        }
        char* lineEnd = line + std::strlen(line);
        char* fields[4];
        const int count = splitFields(line, fields, 4);
        long gid = 0;
        if (!(count >= 3 && parseId(fields[2], gid))) {
            if (!isCompatEntry(fields[0])) {
                continue;
            }
            gid = 0;
        }
        char* members = nullptr;
        if (count > 3) {
            members = fields[3];
            if (char* colon = std::strchr(members, ':')) {
                *colon = '\0';
            }
        }
        char** array = nullptr;
        if (!placeMembers(members, lineEnd, buffer, size, &array)) {
            record->gr_mem = nullptr;
            errno = ERANGE;
            continue;
        }
        record->gr_name = fields[0];
        record->gr_passwd = count > 1 ? fields[1] : lineEnd;
        record->gr_gid = static_cast<gid_t>(gid);
        record->gr_mem = array;
        return 0;
    }
}

int filesGetpwnam(const char* name, struct passwd* record, char* buffer, int size)
{
    if (name == nullptr) {
        return ERANGE;
    }
    return lookup(g_passwdPath, record, buffer, size, nextPasswdEntry,
                  [name](const struct passwd& pw) { return std::strcmp(pw.pw_name, name) == 0; });
}

int filesGetpwuid(uid_t uid, struct passwd* record, char* buffer, int size)
{
    return lookup(g_passwdPath, record, buffer, size, nextPasswdEntry,
                  [uid](const struct passwd& pw) { return pw.pw_uid == uid; });
}

int filesGetgrnam(const char* name, struct group* record, char* buffer, int size)
{
    if (name == nullptr) {
        return ERANGE;
    }
    return lookup(g_groupPath, record, buffer, size, nextGroupEntry,
                  [name](const struct group& gr) { return std::strcmp(gr.gr_name, name) == 0; });
}

int filesGetgrgid(gid_t gid, struct group* record, char* buffer, int size)
{
    return lookup(g_groupPath, record, buffer, size, nextGroupEntry,
                  [gid](const struct group& gr) { return gr.gr_gid == gid; });
}

int filesGetgrouplist(const char* user, gid_t /*ignored*/, gid_t baseGid, long* start, long size, gid_t* groups,
                      long limit)
{
    if (start == nullptr || groups == nullptr || *start >= size || *start < 0) {
        return -1;
    }
    groups[(*start)++] = baseGid;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[GROUP_BUFFER_SIZE]);
    FILE* raw = nullptr;
    if (buffer && user != nullptr && openFile(g_groupPath, &raw) == 0) {
        FileHandle stream(raw);
        struct group gr;
        int rc;
        while (*start < limit && *start < size &&
               (rc = nextGroupEntry(&gr, buffer.get(), GROUP_BUFFER_SIZE, stream.get())) != -1) {
            if (rc != 0 || gr.gr_gid == baseGid || gr.gr_mem == nullptr) {
                continue;
            }
            bool member = false;
            for (char** m = gr.gr_mem; *m != nullptr && !member; ++m) {
                member = std::strcmp(*m, user) == 0;
            }
            bool known = false;
            for (long i = 0; i < *start && !known; ++i) {
                known = groups[i] == gr.gr_gid;
            }
            if (member && !known) {
                groups[(*start)++] = gr.gr_gid;
            }
        }
    }
    return (*start < limit || *start < size) ? 0 : -1;
}

int localLookupDepth() { return g_depth.load(std::memory_order_relaxed); }

int countedGetpwnam(const char* name, struct passwd* record, char* buffer, int size)
{
    return counted([&] { return filesGetpwnam(name, record, buffer, size); });
}

int countedGetgrnam(const char* name, struct group* record, char* buffer, int size)
{
    return counted([&] { return filesGetgrnam(name, record, buffer, size); });
}

int userNameByUid(uid_t uid, char* destination, size_t size)
{
    char buffer[NAME_BUFFER_SIZE] = {};
    struct passwd record = {};
    return counted([&] {
        const int rc = filesGetpwuid(uid, &record, buffer, sizeof(buffer));
        return rc != 0 ? rc : copyName(record.pw_name, destination, size);
    });
}

int groupNameByGid(gid_t gid, char* destination, size_t size)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[GROUP_BUFFER_SIZE]());
    if (!buffer) {
        return ENOMEM;
    }
    struct group record = {};
    return counted([&] {
        const int rc = filesGetgrgid(gid, &record, buffer.get(), GROUP_BUFFER_SIZE);
        return rc != 0 ? rc : copyName(record.gr_name, destination, size);
    });
}

}  // namespace vexo
