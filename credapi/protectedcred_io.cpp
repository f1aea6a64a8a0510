// The descriptor I/O layer of the sealed credential file: liblber reads and
// writes the file through it, each call under an fcntl record lock taken
// with bounded retries.
#include "credapi/protectedcred_io.h"

#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "credapi/cred_logger.h"
#include "credapi/protectedcred.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using credapi_detail::credLogger;

unsigned long configuredMs(const char* key, unsigned long def)
{
    const std::string value = Props().get(key, "");
    return value.empty() ? def : stringToULong(value.c_str());
}

long long nowMicroseconds()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int* descriptorOf(Sockbuf_IO_Desc* sbiod)
{
    return sbiod != nullptr ? static_cast<int*>(sbiod->sbiod_pvt) : nullptr;
}

int credSetup(Sockbuf_IO_Desc* sbiod, void* arg)
{
    if (sbiod == nullptr || arg == nullptr)
        return -1;
    auto* copy = static_cast<int*>(std::malloc(sizeof(int)));
    if (copy == nullptr)
        return -1;
    *copy = *static_cast<int*>(arg);
    sbiod->sbiod_pvt = copy;
    return 0;
}

int credRemove(Sockbuf_IO_Desc* sbiod)
{
    std::free(sbiod->sbiod_pvt);
    sbiod->sbiod_pvt = nullptr;
    return 0;
}

// Whole-file lock of type around one call.
template <typename Call>
ber_slen_t locked(Sockbuf_IO_Desc* sbiod, short type, Call call)
{
    const int* fd = descriptorOf(sbiod);
    if (fd == nullptr || *fd < 0)
        return -1;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (lock_with_retry(*fd, &lock) != 0)
        return -1;
    const ber_slen_t result = call(*fd);
    const int err = errno;
    lock.l_type = F_UNLCK;
    if (lock_with_retry(*fd, &lock) != 0)
        return -1;
    errno = err;
    return result;
}

ber_slen_t credRead(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    return locked(sbiod, F_RDLCK, [&](int fd) { return static_cast<ber_slen_t>(::read(fd, buf, len)); });
}

ber_slen_t credWrite(Sockbuf_IO_Desc* sbiod, void* buf, ber_len_t len)
{
    return locked(sbiod, F_WRLCK, [&](int fd) { return static_cast<ber_slen_t>(::write(fd, buf, len)); });
}

int credClose(Sockbuf_IO_Desc* sbiod)
{
    int* fd = descriptorOf(sbiod);
    if (fd == nullptr || *fd < 0)
        return -1;
    const int result = ::close(*fd);
    *fd = -1;
    return result;
}

}  // namespace

Sockbuf_IO credSockbufIO = {credSetup, credRemove, nullptr, credRead, credWrite, credClose};

int lock_with_retry(int fd, struct flock* lock)
{
    const unsigned long delay = configuredMs("http.proxy.cred.file.lock.retry.delay", 5);
    const unsigned long total = configuredMs("http.proxy.cred.file.lock.retry.total.delay", 500);
    if (fd == -1 || lock == nullptr)
        return -1;
    const unsigned long allowed = (delay != 0 && total != 0 && total >= delay) ? total / delay : 0;
    const long long start = nowMicroseconds();
    unsigned long retries = 0;
    int result = -1;
    for (;;) {
        if (fcntl(fd, F_SETLK, lock) == 0) {
            result = 0;
            break;
        }
        if (errno != EAGAIN && errno != EACCES)
            break;
        if (retries >= allowed)
            break;
        if (retries == 0) {
            VEXO_LOG(credLogger(), Logger::DEBUG,
                     "Failed to lock the fd %d, will retry after sleep %u ms, max try %u times", fd,
                     static_cast<unsigned int>(delay), static_cast<unsigned int>(allowed));
        }
        timespec wait{static_cast<time_t>(delay / 1000), static_cast<long>(delay % 1000) * 1000000L};
        timespec left{};
        bool slept = true;
        while (nanosleep(&wait, &left) != 0) {
            if (errno != EINTR) {
                const int err = errno;
                VEXO_LOG(credLogger(), Logger::WARN, "Failed to nanosleep: %s (errno:%d)", std::strerror(err), err);
                slept = false;
                break;
            }
            wait = left;
        }
        if (!slept)
            break;
        ++retries;
    }
    VEXO_LOG(credLogger(), Logger::DEBUG, "The total retry %u times, total delay %lu milliseconds",
             static_cast<unsigned int>(retries), static_cast<unsigned long>((nowMicroseconds() - start) / 1000));
    if (result != 0)
        VEXO_LOG(credLogger(), Logger::WARN, "Failed to lock the fd %d", fd);
    return result;
}

}  // namespace vexo
