// The password prompt on a pseudo-terminal of the test's own (forkpty), and
// on pipes.
#include "runtime/prompt_password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/child.h"

using namespace vexo;
using vexo::test::runInChild;

namespace {

const int SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM};
const char PROMPT[] = "Password: ";

// What the handlers and the mask are; compared before and after a prompt.
std::string signalState()
{
    std::string state;
    for (int sig : SIGNALS) {
        struct sigaction action;
        sigaction(sig, nullptr, &action);
        // The handler's address serves as its identity, so SIG_DFL, SIG_IGN and a function of the
        // caller's all give different text.
        state += std::to_string(reinterpret_cast<uintptr_t>(action.sa_handler)) + ",";
    }
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    // One digit for each of the signals 1 to 31, "1" when blocked; real-time signals are left out.
    for (int sig = 1; sig < 32; ++sig) {
        state += sigismember(&mask, sig) ? "1" : "0";
    }
    return state;
}

// False also when fd is no terminal or its settings cannot be read, not just when echo is off.
bool echoOn(int fd)
{
    struct termios term;
    return tcgetattr(fd, &term) == 0 && (term.c_lflag & ECHO) != 0;
}

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    // A write may take only part of the text, so the rest is offered again. An error ends the loop
    // silently; the test then fails on the text it misses.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Reads from fd until `until` shows up (or, with "", until end of input);
// gives up after 10 s without data.
std::string readUntil(int fd, const std::string& until)
{
    std::string out;
    for (;;) {
        // The whole text so far is searched, not just the last chunk, so a marker split over two
        // reads is still found.
        if (!until.empty() && out.find(until) != std::string::npos) {
            return out;
        }
        struct pollfd pfd = {fd, POLLIN, 0};
        // The 10 s start anew with each chunk. On a timeout the text so far is returned, and the
        // caller's comparison reports what is absent.
        if (::poll(&pfd, 1, 10000) <= 0) {
            return out;
        }
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        // A pipe reports its end as 0, but a Linux pseudo-terminal master fails with EIO once the
        // other side is closed. Both count as end of input here.
        if (n <= 0) {
            return out;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// A child on a new pseudo-terminal. The body's report comes back through a
// pipe; the terminal's master side stays with the test.
struct PtyChild {
    pid_t pid = -1;
    int master = -1;
    int report = -1;

    // The report pipe exists before the fork so that both sides have it. The parent closes its
    // copy of the write end; otherwise result() would never see the end of input and would wait
    // for its timeout.
    explicit PtyChild(const std::function<std::string()>& body)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::close(fds[0]);
            // The child is a copy of the test process, so it leaves through _exit and runs neither
            // the parent's exit handlers nor the rest of the test.
            const std::string text = body();
            writeAll(fds[1], text);
            ::_exit(0);
        }
        ::close(fds[1]);
        report = fds[0];
    }
    // Ends a child that was never waited for, for instance after a failed assertion, and reaps it
    // so that no zombie stays.
    ~PtyChild()
    {
        if (master >= 0) {
            ::close(master);
        }
        ::close(report);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Returns once the child has closed its end of the pipe, which at the latest happens when it
    // exits.
    std::string result() { return readUntil(report, ""); }
    int wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The process is reaped and its number may be used again, so the destructor must not
        // signal it.
        pid = -1;
        return status;
    }
};

// Runs the prompt with stdin and stderr on pipes; returns what the caller
// reads afterwards with `then`.
void pipedPrompt(const std::string& input, const std::function<void(const std::string&, const std::string&)>& check)
{
    // The child swaps its own descriptors 0 and 2, which leaves those of the test process alone.
    // The input is written in full before anything reads it, so it has to fit into the pipe's
    // buffer.
    runInChild([&] {
        int in[2];
        int err[2];
        ASSERT_EQ(::pipe(in), 0);
        ASSERT_EQ(::pipe(err), 0);
        writeAll(in[1], input);
        ::close(in[1]);
        ::dup2(in[0], 0);
        ::dup2(err[1], 2);
        ::close(err[1]);
        const std::string answer = PromptPassword(PROMPT);
        ::close(2);
        // Descriptor 2 was the last write end of this pipe; with it closed, the read ends at once
        // instead of after 10 s.
        check(answer, readUntil(err[0], ""));
    });
}

}  // namespace

TEST(PromptPassword, TypedWithoutEcho)
{
    PtyChild child([] {
        const std::string before = signalState();
        const std::string answer = PromptPassword(PROMPT);
        return answer + "|" + (echoOn(0) ? "echo" : "noecho") + "|" + (signalState() == before ? "same" : "changed");
    });
    // Typing has to wait for the prompt: before it the terminal may still echo, and the secret
    // would show up in the output.
    const std::string shown = readUntil(child.master, PROMPT);
    ASSERT_NE(shown.find(PROMPT), std::string::npos) << shown;
    writeAll(child.master, "secret\n");
    EXPECT_EQ(child.result(), "secret|echo|same");
    const std::string after = readUntil(child.master, "");
    EXPECT_EQ(after.find("secret"), std::string::npos) << after;
    // The user's own newline is not echoed, so the prompt has to write one to end the line.
    EXPECT_NE(after.find('\n'), std::string::npos);
    EXPECT_EQ(child.wait(), 0);
}

TEST(PromptPassword, LongTypedLineIsConsumedWhole)
{
    PtyChild child([] {
        const std::string answer = PromptPassword(PROMPT);
        char next[64] = {};
        if (fgets(next, sizeof(next), stdin) == nullptr) {
            return std::string("no next line");
        }
        return std::to_string(answer.size()) + "|" + answer.substr(0, 3) + "|" + next;
    });
    ASSERT_NE(readUntil(child.master, PROMPT).find(PROMPT), std::string::npos);
    // 300 characters are typed: 255 come back and the other 45 are dropped with the newline, so
    // the child's fgets finds "next" and not a run of x.
    writeAll(child.master, "abc" + std::string(297, 'x') + "\n");
    writeAll(child.master, "next\n");
    EXPECT_EQ(child.result(), "255|abc|next\n");
}

TEST(PromptPassword, InterruptWithDefaultActionRestoresEcho)
{
    PtyChild child([] {
        PromptPassword(PROMPT);
        return std::string("returned");
    });
    ASSERT_NE(readUntil(child.master, PROMPT).find(PROMPT), std::string::npos);
    // On Linux the master reports the settings of the terminal side, so the parent can look at the
    // echo while the child sits in the prompt.
    EXPECT_FALSE(echoOn(child.master));
    ::kill(child.pid, SIGINT);
    const int status = child.wait();
    // The child has to die of the signal itself. Had the prompt swallowed it and returned, the
    // child would have exited with status 0.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_TRUE(echoOn(child.master));
}

namespace {
// The type that the language lets a signal handler write while other code reads it.
volatile sig_atomic_t g_termSeen = 0;
void onTerm(int) { g_termSeen = 1; }
}  // namespace

TEST(PromptPassword, CallersHandlerRunsAndAnswerIsEmpty)
{
    PtyChild child([] {
        signal(SIGTERM, onTerm);
        // Taken after onTerm is installed, so "same" means that the prompt put this very handler
        // back.
        const std::string before = signalState();
        const std::string answer = PromptPassword(PROMPT);
        return "[" + answer + "]" + (g_termSeen ? "handled" : "missed") + "|" + (echoOn(0) ? "echo" : "noecho") +
               "|" + (signalState() == before ? "same" : "changed");
    });
    ASSERT_NE(readUntil(child.master, PROMPT).find(PROMPT), std::string::npos);
    // Without a newline the line is not complete, so it is the signal that ends the prompt, and
    // the three typed letters must not turn up in the answer.
    writeAll(child.master, "sec");
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(child.result(), "[]handled|echo|same");
}

TEST(PromptPassword, TerminalThatCannotBeChanged)
{
    // Two pipes fix the order: the child reports on `ready`, the parent closes the master, and
    // only then does `go` let the prompt run. Without them the prompt could start on a terminal
    // that still works.
    int go[2];
    int ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    // Closing the master hangs the terminal up, which signals its session:
    // the child starts with SIGHUP ignored.
    void (*previous)(int) = signal(SIGHUP, SIG_IGN);
    PtyChild child([&] {
        // The terminal will be gone when the message is written, so stderr goes to a pipe that the
        // child reads back itself.
        int err[2];
        if (::pipe(err) != 0) {
            return std::string("pipe");
        }
        ::dup2(err[1], 2);
        ::close(err[1]);
        writeAll(ready[1], "r");  // the terminal is set up
        char c;
        if (::read(go[0], &c, 1) != 1) {
            return std::string("no go");
        }
        const std::string answer = PromptPassword(PROMPT);
        ::close(2);
        return "[" + answer + "]" + readUntil(err[0], "");
    });
    // The child inherited the ignored SIGHUP at the fork; the test process takes its former action
    // back.
    signal(SIGHUP, previous);
    ASSERT_EQ(readUntil(ready[0], "r"), "r");
    ::close(child.master);
    // Keeps the destructor from closing the same number a second time.
    child.master = -1;
    writeAll(go[1], "g");
    // The message, then the newline that ends every terminal prompt.
    EXPECT_EQ(child.result(), "[]Failed to turn off the echo !!\n\n");
    for (int fd : {go[0], go[1], ready[0], ready[1]}) {
        ::close(fd);
    }
}

TEST(PromptPassword, PipedInput)
{
    pipedPrompt("secret\nmore\n", [](const std::string& answer, const std::string& err) {
        EXPECT_EQ(answer, "secret");
        EXPECT_EQ(err, "");
    });
    // Unlike on a terminal, the rest of a long line stays in the input: of 300 characters 255 are
    // returned, and the next fgets gets the remaining 45 and the newline.
    pipedPrompt("abc" + std::string(297, 'y') + "\nnext\n", [](const std::string& answer, const std::string&) {
        EXPECT_EQ(answer.size(), 255u);
        char rest[128] = {};
        ASSERT_NE(fgets(rest, sizeof(rest), stdin), nullptr);
        EXPECT_EQ(std::string(rest), std::string(45, 'y') + "\n");
    });
    // End of input finishes an answer just as a newline does, and with no input at all the answer
    // is empty.
    pipedPrompt("no newline", [](const std::string& answer, const std::string&) { EXPECT_EQ(answer, "no newline"); });
    pipedPrompt("", [](const std::string& answer, const std::string&) { EXPECT_EQ(answer, ""); });
}
