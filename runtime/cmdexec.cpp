// Running external commands through the process launcher.
#include "runtime/cmdexec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "runtime/file_security.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/errno_text.h"
#include "runtime/osport.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

const char DEFAULT_DNS_COMMAND[] = "/usr/sbin/hostnamepub -U -m";
const char DEV_NULL[] = "/dev/null";

const LoggerPtr& cmdLogger()
{
    static thread_local LoggerPtr logger = getLogger("util.cmdexec");
    return logger;
}

// The command's output file: appended to, created private, never reached
// through a link and never anything but a regular file. A file that cannot
// be used this way sends the output to "/dev/null" instead.
int openOutputFile(const std::string& outputFile)
{
    if (!outputFile.empty()) {
        // O_NONBLOCK: a FIFO planted at the path must not hang the caller.
        UniqueFd fd(::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                           0600));
        std::string reason;
        struct stat st;
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            reason = errnoText(errno);
        } else if (!S_ISREG(st.st_mode)) {
            reason = "Not a regular file";
        } else {
            ::fcntl(fd.get(), F_SETFL, O_APPEND);
            return ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
        }
        VEXO_LOG(cmdLogger(), Logger::ERROR, "Cannot open output file %s: %s", outputFile.c_str(), reason.c_str());
    }
    return ::open(DEV_NULL, O_WRONLY | O_CLOEXEC);
}

void reportResult(int result, const std::string& program, bool wait, int err)
{
    if (result == 0) {
        return;
    }
    if (result == -1) {
        if (err == ETIMEDOUT) {
            VEXO_LOG(cmdLogger(), Logger::ERROR, "Timeout waiting for %s to complete", program.c_str());
        } else {
            VEXO_LOG(cmdLogger(), Logger::ERROR, "Cannot execute %s: %s", program.c_str(), errnoText(err).c_str());
        }
        return;
    }
    if (!wait) {
        return;
    }
    const int signal = result & 0x7f;
    if (signal != 0 && signal != 0x7f) {
        VEXO_LOG(cmdLogger(), Logger::ERROR, "'%s' terminated by signal %d", program.c_str(), signal);
    } else {
        VEXO_LOG(cmdLogger(), Logger::DEBUG, "'%s' exited with status %d", program.c_str(), (result >> 8) & 0xff);
    }
}

}  // namespace

ArgV::ArgV(const std::string& command)
{
    tokenize(command, " ", words);
    argv = static_cast<char**>(std::calloc(words.size() + 1, sizeof(char*)));
    if (argv == nullptr) {
        throw std::bad_alloc();
    }
    size_t i = 0;
    for (auto& word : words) {
        argv[i++] = word.data();
    }
}

ArgV::~ArgV() { std::free(argv); }

std::string ArgV::cmd()
{
    if (argv == nullptr || argv[0] == nullptr) {
        return std::string();
    }
    return argv[0];
}

int CmdExec(const std::string& command, const std::string& outputFile, bool wait, int timeout,
            char* const* environment, bool keepStdin)
{
    ArgV args(command);
    const std::string program = args.cmd();
    if (program.empty()) {
        reportResult(-1, program, wait, ENOENT);
        return -1;
    }
    UniqueFd input(keepStdin ? ::fcntl(0, F_DUPFD_CLOEXEC, 0) : ::open(DEV_NULL, O_RDONLY | O_CLOEXEC));
    UniqueFd output(openOutputFile(outputFile));
    const int fds[3] = {input.get(), output.get(), output.get()};
    const int mode = wait ? SPAWN_WAIT : SPAWN_NOWAIT;
    int result;
    if (environment != nullptr) {
        result = spawnfve_time_cb(mode, 3, fds, program.c_str(), args.argv, timeout, 0, 1, nullptr, environment);
    } else {
        result = spawnfv_time(mode, 3, fds, program.c_str(), args.argv, timeout, 0, 0);
    }
    const int err = errno;
    input.close();
    output.close();
    reportResult(result, program, wait, err);
    return result;
}

int DynamicDnsUpdate()
{
    Properties& props = Props();
    const std::string enabled = toLower(props.get(PN::AGENTRIX_DYNAMIC_DNS_ENABLED, ""));
    if (enabled != "true" && enabled != "yes" && enabled != "1") {
        return 0;
    }
    const std::string command = props.get(PN::AGENTRIX_DYNAMIC_DNS_COMMAND, DEFAULT_DNS_COMMAND);
    const std::string errorFile = props.get(PN::AGENTRIX_DYNAMIC_DNS_ERROR_FILE, "");
    VEXO_LOG(cmdLogger(), Logger::DEBUG, "Dynamic DNS: Executing %s", command.c_str());
    const int result = CmdExec(command, errorFile, false, 0, nullptr, false);
    VEXO_LOG(cmdLogger(), Logger::DEBUG, "Dynamic DNS Command '%s' returns: %d\n", command.c_str(), result);
    return result;
}

std::string FileSecurityCheck(const std::string& path, bool requireExecutable, bool requireTrustedOwner,
                              bool followSymlink)
{
    return DoFileSecChk(path, requireExecutable, requireTrustedOwner, followSymlink);
}

int WorldWritableCheck(const std::string& path) { return DoWorldWritableCheck(path); }

}  // namespace vexo
