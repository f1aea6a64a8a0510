// Command lines as argument vectors, running a command with chosen standard
// descriptors, the dynamic-DNS update, and the file-safety checks under the
// names that the command-line tools link. Channel "util.cmdexec".
#pragma once

#include <list>
#include <string>

namespace vexo {

// A command line split at spaces (only the space: no quoting, tabs stay in
// words). argv ends with a null pointer and points into words.
class ArgV {
public:
    explicit ArgV(const std::string& command);
    virtual ~ArgV();
    ArgV(const ArgV&) = delete;
    ArgV& operator=(const ArgV&) = delete;

    // The program path: the first word, "" when there is none.
    std::string cmd();

    char** argv = nullptr;
    std::list<std::string> words;
};

// Runs one command line. Without an output file the command's output and
// error go to "/dev/null"; an output file is appended to (created 0600, never
// through a link). Returns the wait status when waiting, the pid otherwise,
// -1 when the command cannot start or the wait times out.
int CmdExec(const std::string& command, const std::string& outputFile, bool wait, int timeout,
            char* const* environment, bool keepStdin);

// Starts the configured dynamic-DNS command when enabled; 0 when it is off.
int DynamicDnsUpdate();

// DoFileSecChk and DoWorldWritableCheck, unchanged.
std::string FileSecurityCheck(const std::string& path, bool requireExecutable, bool requireTrustedOwner,
                              bool followSymlink);
int WorldWritableCheck(const std::string& path);

}  // namespace vexo
