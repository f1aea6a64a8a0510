// The SMB negotiate probe: any reply to one SMB1 NEGOTIATE means "up".
#include "discovery/smbprobe.h"

#include "net/connectutil.h"
#include "runtime/errno_text.h"
#include "wire/netbuf.h"
#include "runtime/properties.h"
#include "runtime/unique_fd.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>

namespace vexo::smbprobe {

namespace {

// Holds SIGPIPE off in this thread while it talks to a peer that may have
// closed, and swallows one raised meanwhile. Changing the process-wide
// disposition instead would race with probes on other threads.
class SigpipeHold {
public:
    SigpipeHold()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHold()
    {
        if (sigismember(&m_previous, SIGPIPE) == 1)
            return;  // the caller blocks it already; leave its state alone
        if (!m_alreadyPending) {
            sigset_t pending;
            sigemptyset(&pending);
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const struct timespec none {0, 0};
                const int saved = errno;
                sigtimedwait(&m_pipe, nullptr, &none);
                errno = saved;
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_alreadyPending = false;
};

struct timeval wholeSeconds(long seconds)
{
    struct timeval tv {};
    tv.tv_sec = seconds;
    return tv;
}

}  // namespace

std::string errnoText(int n)
{
    return std::to_string(n) + " " + vexo::errnoText(n);
}

std::vector<uint8_t> buildNegotiateRequest()
{
    NetBuf buf;  // little-endian, no padding
    buf.putUint32(0);               // session message, length patched below
    buf.putUint8(0xFF);             // SMB1 protocol identifier
    buf.putData("SMB", 3);
    buf.putUint8(0x72);             // NEGOTIATE
    buf.putUint32(0);               // status
    buf.putUint8(0x08);             // flags: case-insensitive path names
    buf.putUint16(0xC801);          // flags2: Unicode, NT status, extended security, long names
    buf.putUint16(0);               // process identifier, high half
    buf.putFill(0, 8);              // security features
    buf.putUint16(0);               // reserved
    buf.putUint16(0);               // tree identifier
    buf.putUint16(0xFEFF);          // process identifier
    buf.putUint16(0);               // user identifier
    buf.putUint16(0);               // multiplex identifier
    buf.putUint8(0);                // word count
    buf.putSmbDialects();           // byte count and dialects
    const uint64_t total = buf.size();
    buf.putUint8At(static_cast<uint8_t>(total - 4), 3);
    return std::vector<uint8_t>(buf.start(), buf.start() + total);
}

int ProbeSmbNegotiate(const struct sockaddr_in& address, std::string& errorText)
{
    const long timeout = Props().getTime("agentrix.tcp.connect.timeout", 's', 10);
    const std::vector<uint8_t> request = buildNegotiateRequest();

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        errorText = "Get Socket failed: " + errnoText(errno);
        return SMB_PROBE_FAILED;
    }
    UniqueFd socket(fd);

    struct timeval connectTime = wholeSeconds(timeout);
    const int rc = connectWithTimeout(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address), &connectTime);
    if (rc != 0) {
        errorText = "Connect failed: " + errnoText(rc);
        return SMB_PROBE_FAILED;
    }

    SigpipeHold hold;
    struct timeval writeTime = wholeSeconds(timeout);
    const int written = writeWithTimeout(fd, request.data(), request.size(), &writeTime);
    if (written < 0) {
        const int err = errno;
        errorText = "Write failed: " + errnoText(err);
        return written == -2 ? SMB_PROBE_TIMEOUT : SMB_PROBE_FAILED;
    }

    uint8_t reply[512];
    const struct timeval readTime = wholeSeconds(timeout);
    const int got = readWithTimeout(fd, reply, sizeof(reply), &readTime);
    if (got < 0) {
        const int err = errno;
        errorText = "Read failed: " + errnoText(err);
        return got == -2 ? SMB_PROBE_TIMEOUT : SMB_PROBE_FAILED;
    }
    if (got == 0) {
        errorText = "Can't receive any samba negotiation response.";
        return SMB_PROBE_FAILED;
    }
    return SMB_PROBE_OK;
}

}  // namespace vexo::smbprobe
