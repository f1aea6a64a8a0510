// The terminal password prompt. The signal handler only uses async-signal-safe
// calls; the streams are closed after it has jumped back.
#include "runtime/prompt_password.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace vexo {

namespace {

const int SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM};
const int SIGNAL_COUNT = 5;
const size_t ANSWER_SIZE = 256;
const char ECHO_FAILED[] = "Failed to turn off the echo !!\n";

char g_answer[ANSWER_SIZE];
FILE* g_in = nullptr;
FILE* g_out = nullptr;
bool g_stdinTty = false;
volatile sig_atomic_t g_echoOff = 0;
volatile sig_atomic_t g_armed = 0;
struct termios g_savedTerm;
struct sigaction g_savedActions[SIGNAL_COUNT];
volatile sig_atomic_t g_installed = 0;
sigset_t g_savedMask;
sigjmp_buf g_jump;

sigset_t promptSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : SIGNALS) {
        sigaddset(&set, sig);
    }
    return set;
}

// Terminal and handlers back as they were; safe inside the handler.
void restoreTerminalAndSignals()
{
    if (g_out != nullptr) {
        const int fd = fileno(g_out);
        if (write(fd, "\n", 1) < 0) {
            // Nothing to do: the newline is cosmetic.
        }
    }
    if (g_echoOff) {
        tcsetattr(fileno(g_in), TCSANOW, &g_savedTerm);
        g_echoOff = 0;
    }
    const sigset_t block = promptSignals();
    sigprocmask(SIG_BLOCK, &block, nullptr);
    while (g_installed > 0) {
        g_installed = g_installed - 1;
        sigaction(SIGNALS[g_installed], &g_savedActions[g_installed], nullptr);
    }
    sigprocmask(SIG_SETMASK, &g_savedMask, nullptr);
    g_armed = 0;
}

void closeStreams()
{
    if (g_in != nullptr && g_in != stdin) {
        fclose(g_in);
    }
    g_in = nullptr;
    g_out = nullptr;
}

// Discards the rest of an over-long line typed at the terminal, so that it
// does not reach the shell after the program ends.
void discardRestOfLine(FILE* in)
{
    int c;
    while ((c = getc(in)) != EOF && c != '\n') {
    }
}

}  // namespace

int promptSetup()
{
    g_in = nullptr;
    g_out = nullptr;
    g_echoOff = 0;
    g_armed = 0;
    g_installed = 0;
    // A terminal that was hung up answers EIO; it is still a terminal, and
    // the prompt then reports that echo cannot be switched off.
    g_stdinTty = isatty(0) != 0 || errno == EIO;
    if (!g_stdinTty) {
        g_in = stdin;
        return 0;
    }
    const sigset_t block = promptSignals();
    if (sigprocmask(SIG_BLOCK, &block, &g_savedMask) != 0) {
        return -1;
    }
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = promptOnSignal;
    action.sa_mask = block;
    action.sa_flags = 0;
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (sigaction(SIGNALS[i], &action, &g_savedActions[i]) != 0) {
            sigprocmask(SIG_SETMASK, &g_savedMask, nullptr);
            return -1;
        }
        g_installed = i + 1;
    }
    return sigprocmask(SIG_SETMASK, &g_savedMask, nullptr) == 0 ? 0 : -1;
}

void promptRestore()
{
    if (g_out != nullptr) {
        fflush(g_out);
    }
    restoreTerminalAndSignals();
    closeStreams();
}

void promptOnSignal(int sig)
{
    if (!g_armed) {
        return;
    }
    restoreTerminalAndSignals();
    raise(sig);
    siglongjmp(g_jump, 1);
}

char* PromptPassword(const char* prompt)
{
    memset(g_answer, 0, sizeof(g_answer));
    if (promptSetup() != 0) {
        if (g_stdinTty) {
            promptRestore();
        }
        return g_answer;
    }
    if (g_stdinTty) {
        if (sigsetjmp(g_jump, 1) != 0) {
            closeStreams();
            memset(g_answer, 0, sizeof(g_answer));
            return g_answer;
        }
        g_armed = 1;
        FILE* tty = fopen("/dev/tty", "w+e");
        if (tty != nullptr) {
            g_in = tty;
            g_out = tty;
        } else {
            g_in = stdin;
            g_out = stderr;
        }
        setvbuf(g_in, nullptr, _IONBF, 0);
        struct termios term;
        bool echoOff = false;
        if (tcgetattr(fileno(g_in), &g_savedTerm) == 0) {
            term = g_savedTerm;
            if ((term.c_lflag & ECHO) == 0) {
                echoOff = true;
            } else {
                term.c_lflag &= ~ECHO;
                echoOff = tcsetattr(fileno(g_in), TCSAFLUSH, &term) == 0;
                g_echoOff = echoOff ? 1 : 0;
            }
        }
        if (!echoOff) {
            // Never read a secret while it would be shown.
            if (write(2, ECHO_FAILED, sizeof(ECHO_FAILED) - 1) < 0) {
                // Standard error is gone as well; the empty answer says enough.
            }
            promptRestore();
            return g_answer;
        }
        fputs(prompt != nullptr ? prompt : "", g_out);
        fflush(g_out);
    }
    g_answer[0] = '\0';
    if (fgets(g_answer, sizeof(g_answer), g_in) != nullptr) {
        const size_t length = strlen(g_answer);
        if (length > 0 && g_answer[length - 1] == '\n') {
            g_answer[length - 1] = '\0';
        } else if (g_stdinTty && length == sizeof(g_answer) - 1) {
            discardRestOfLine(g_in);
        }
    } else {
        g_answer[0] = '\0';
    }
    if (g_stdinTty) {
        promptRestore();
    }
    return g_answer;
}

}  // namespace vexo
