/*
 * Formats log records and sends them to a local socket over one connection shared by the whole
 * process and opened on first use. sendSyslog takes the lock, connects if fd is -1, builds the
 * text with formatRecord and passes it to sendWhole; a failed send closes the connection and is
 * tried once more on a new one. The helpers that take a SenderState do no locking, so their caller
 * must hold a StateLock.
 */
#include "runtime/syslog_sender.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/no_destructor.h"

namespace vexo {

namespace {

const char kLogSocket[] = "/dev/log";

// Plain data, never destroyed: records written while static objects go
// (the log file's last flush at exit) still find it.
struct SenderState {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1;
    // Set on connecting; it decides both the record's ending and how partial sends are counted.
    int type = SOCK_DGRAM;
    const char* ident = nullptr;  // null: the program's short name
    bool withPid = false;
    int facility = LOG_USER;
    // A bounded wait ran out: later bounded records do not wait at all.
    bool stalled = false;
};

SenderState& state()
{
    static NoDestructor<SenderState> s;
    return s.get();
}

// Releases the mutex on every return path. The mutex is not recursive, so a thread holding one
// StateLock must not create another.
class StateLock {
public:
    StateLock() { pthread_mutex_lock(&state().mutex); }
    ~StateLock() { pthread_mutex_unlock(&state().mutex); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
};

void closeConnection(SenderState& s)
{
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
}

int connectTo(int type)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, kLogSocket, sizeof kLogSocket);
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) == 0)
        return fd;
    // close may overwrite errno, and openConnection needs the value from connect to choose the
    // socket type.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

bool openConnection(SenderState& s)
{
    s.type = SOCK_DGRAM;
    s.fd = connectTo(SOCK_DGRAM);
    // EPROTOTYPE means the socket exists but has another type, so a stream is tried. Other errors
    // end the attempt.
    if (s.fd < 0 && errno == EPROTOTYPE) {
        s.type = SOCK_STREAM;
        s.fd = connectTo(SOCK_STREAM);
    }
    return s.fd >= 0;
}

// "<priority>Mmm dd hh:mm:ss ident[pid]: text", the system library's form
// (its C-locale month names and local time).
std::string formatRecord(const SenderState& s, int priority, const char* text)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The facility sits above the three severity bits: LOG_ERR (3) with LOG_USER (8) gives "<11>".
    if ((priority & LOG_FACMASK) == 0)
        priority |= s.facility;
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char head[64];
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", priority, kMonths[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string record = head;
    record += s.ident != nullptr ? s.ident : program_invocation_short_name;
    if (s.withPid)
        record += "[" + std::to_string(::getpid()) + "]";
    record += ": ";
    record += text;
    if (s.type == SOCK_STREAM)
        record.push_back('\0');  // a stream receiver splits records there
    return record;
}

enum class Sent { Taken, TimedOut, Failed };

Sent sendWhole(SenderState& s, const std::string& record, SyslogWait wait)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole record, so partial sends and interrupted waits do not extend
    // it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(SYSLOG_SEND_WAIT_MS);
    std::size_t done = 0;
    while (done < record.size()) {
        // MSG_NOSIGNAL turns a vanished stream receiver into an EPIPE error instead of a SIGPIPE
        // that could end the program.
        const ssize_t n = ::send(s.fd, record.data() + done, record.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // A datagram goes out whole or not at all, but a stream may take 60 of 100 bytes, and
            // the next pass sends the other 40.
            done = s.type == SOCK_DGRAM ? record.size() : done + static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Sent::Failed;
        // Minus one makes poll wait without limit, which is what UntilTaken asks for.
        int timeout = -1;
        if (wait == SyslogWait::Bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = s.stalled || left.count() <= 0 ? 0 : static_cast<int>(left.count());
            if (timeout == 0)
                return Sent::TimedOut;
        }
        struct pollfd waiter {};
        waiter.fd = s.fd;
        waiter.events = POLLOUT;
        const int ready = ::poll(&waiter, 1, timeout);
        if (ready == 0)
            return Sent::TimedOut;
        // An interrupted or successful poll goes back to send, which reports any socket error
        // itself.
        if (ready < 0 && errno != EINTR)
            return Sent::Failed;
    }
    return Sent::Taken;
}

}  // namespace

void setSyslogIdentity(const char* ident, int option, int facility)
{
    StateLock lock;
    SenderState& s = state();
    // Only the pointer is stored, so the string must stay valid for as long as records are sent.
    s.ident = ident;
    s.withPid = (option & LOG_PID) != 0;
    s.facility = facility;
}

bool sendSyslog(int priority, const char* text, SyslogWait wait)
{
    StateLock lock;
    SenderState& s = state();
    // A receiver that went away and came back takes a new connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (s.fd < 0 && !openConnection(s))
            return false;
        // The record is built anew for each attempt, since a reconnection can change the socket
        // type and with it the trailing NUL.
        const Sent sent = sendWhole(s, formatRecord(s, priority, text != nullptr ? text : ""), wait);
        if (sent == Sent::Taken)
            return true;
        if (sent == Sent::TimedOut) {
            s.stalled = s.stalled || wait == SyslogWait::Bounded;
            // A stream cut inside a record cannot carry the next one.
            if (s.type == SOCK_STREAM)
                closeConnection(s);
            return false;
        }
        // Leaves fd at -1, so the second attempt, or the next call, connects again.
        closeConnection(s);
    }
    return false;
}

void closeSyslogSender()
{
    StateLock lock;
    closeConnection(state());
}

}  // namespace vexo
