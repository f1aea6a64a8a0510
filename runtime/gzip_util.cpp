#include "runtime/gzip_util.h"
#include "runtime/handle_closers.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace vexo {

namespace {

constexpr size_t kBlock = 0x4000;

using FilePtr = std::unique_ptr<FILE, detail::FileCloser>;

// Creates (or truncates) the destination without following a link there.
int openDestination(const char* path)
{
    return open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

int gzipFile(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr) {
        return 1;
    }
    if (access(source, F_OK) != 0) {
        return -1;
    }
    FilePtr in(fopen(source, "re"));
    if (!in) {
        return 1;
    }
    const int fd = openDestination(destination);
    if (fd < 0) {
        return 1;
    }
    gzFile out = gzdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        unlink(destination);
        return 1;
    }
    bool failed = false;
    char buf[kBlock] = {};
    for (;;) {
        const size_t n = fread(buf, 1, sizeof(buf), in.get());
        if (n == 0) {
            failed = ferror(in.get()) != 0;
            break;
        }
        if (gzwrite(out, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
            failed = true;
            break;
        }
    }
    // gzclose also flushes the last compressed block: a full disk shows here.
    if (gzclose(out) != Z_OK) {
        failed = true;
    }
    if (failed) {
        unlink(destination);
        return 1;
    }
    return 0;
}

int gunzipFile(const char* source, const char* destination)
{
    if (source == nullptr || destination == nullptr) {
        return 1;
    }
    if (access(source, F_OK) != 0) {
        return -1;
    }
    gzFile in = gzopen(source, "rb");
    if (in == nullptr) {
        return 1;
    }
    const int fd = openDestination(destination);
    if (fd < 0) {
        gzclose(in);
        return 1;
    }
    FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        close(fd);
        gzclose(in);
        unlink(destination);
        return 1;
    }
    bool failed = false;
    char buf[kBlock] = {};
    for (;;) {
        const int n = gzread(in, buf, sizeof(buf));
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) {
            break;
        }
        if (fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            failed = true;
            break;
        }
    }
    // A cut or corrupt stream shows in the close result (Z_BUF_ERROR).
    if (gzclose(in) != Z_OK) {
        failed = true;
    }
    if (fclose(out) != 0) {
        failed = true;
    }
    if (failed) {
        unlink(destination);
        return 1;
    }
    return 0;
}

}  // namespace vexo
