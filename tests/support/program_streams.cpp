/*
 * Moves bytes to and from another process: a poll loop that writes input and drains outputs by
 * turns on one thread, and a plain write loop for a single descriptor. Both hold SIGPIPE blocked
 * through a scoped SigpipeHeld, so a write to a closed pipe comes back as EPIPE instead of ending
 * this process. In the poll loop a stream drops out when it ends or fails, and the loop is done
 * once none is left.
 */
#include "tests/support/program_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vexo::test {
namespace {

// Keeps SIGPIPE off this thread while it writes to a process that may be
// gone: blocked for the scope, and the one its own failed write raised is
// taken back before the old mask returns (unless one was pending already,
// which is then left for its owner).
class SigpipeHeld {
public:
    SigpipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        sigset_t pending;
        ::sigpending(&pending);
        // Noted after blocking and before any write, so that a signal pending from elsewhere can
        // be told from one raised in this scope.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld()
    {
        if (!m_wasPending) {
            sigset_t pending;
            ::sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                // The zero timeout takes the pending signal without waiting; left pending, it
                // would be delivered as soon as the old mask returns.
                const timespec now{};
                ::sigtimedwait(&m_pipe, nullptr, &now);
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

}  // namespace

bool exchangeWithProgram(UniqueFd in, std::string_view input, const std::vector<ProgramOutput>& outputs,
                         std::optional<std::chrono::milliseconds> silence)
{
    const SigpipeHeld held;
    // With nothing to write, the program gets end of file at once. Otherwise the pipe must not
    // block: a write larger than its free room would wait here while the program waits for its
    // output to be read.
    if (input.empty())
        in.reset();
    else
        ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    std::vector<bool> open(outputs.size(), true);
    std::size_t openCount = outputs.size();
    std::size_t written = 0;
    // The limit applies to each poll, so any traffic starts it afresh; -1 waits without limit.
    const int timeout = silence ? static_cast<int>(silence->count()) : -1;
    while (openCount > 0 || in.get() >= 0) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (open[i]) {
                fds.push_back({outputs[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        }
        // Slots shift as outputs end: with the first of two ended, slot 0 is output 1 (which[0] is
        // 1) and the input sits in slot 1.
        const std::size_t inSlot = fds.size();
        if (in.get() >= 0)
            fds.push_back({in.get(), POLLOUT, 0});
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready == 0)
            return false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (in.get() >= 0 && fds[inSlot].revents != 0) {
            const ssize_t n = ::write(in.get(), input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // EPIPE: the program is gone or closed its input; it had what it took.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                in.reset();
        }
        for (std::size_t slot = 0; slot < which.size(); ++slot) {
            // Hang-up and error show here as well as data, so the read that finds the stream's end
            // still takes place.
            if (fds[slot].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[slot].fd, buffer, sizeof buffer);
            if (n > 0) {
                outputs[which[slot]].text->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                open[which[slot]] = false;
                --openCount;
            }
        }
    }
    return true;
}

bool writeToPeer(int fd, std::string_view bytes)
{
    int error = 0;
    {
        // The inner scope ends before errno is set, because the guard's destructor makes signal
        // calls that may change it.
        const SigpipeHeld held;
        while (!bytes.empty() && error == 0) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n >= 0)
                bytes.remove_prefix(static_cast<std::size_t>(n));
            else if (errno != EINTR)
                error = errno;
        }
    }
    errno = error;
    return error == 0;
}

}  // namespace vexo::test
