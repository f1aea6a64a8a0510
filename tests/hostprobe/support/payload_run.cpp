/*
 * Unpacks an embedded script with its helper and stubs into a new directory, runs it under /bin/sh
 * in a forked child and collects status, output and errors from files there. The child's
 * environment is built from nothing but PayloadEnv and a fixed locale, so variables of the test
 * process do not leak in. commandOutput is separate and runs a command line through popen.
 */
#include "tests/hostprobe/support/payload_run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "hostprobe/payload.h"
#include "tests/hostprobe/support/run_child.h"

namespace vexo::test {

namespace {

std::string payloadText(const std::string& name) {
    for (std::size_t i = 0; i < PAYLOAD_COUNT; ++i) {
        if (name == payloadNames[i]) {
            return payloadContents[i];
        }
    }
    throw std::runtime_error("no payload " + name);
}

void writeExecutable(const std::string& path, const std::string& text) {
    writeFile(path, text);
    ::chmod(path.c_str(), 0755);
}

}  // namespace

PayloadRun runPayload(const std::string& script, const PayloadEnv& env) {
    char name[] = "/tmp/hp_payload_XXXXXX";
    if (::mkdtemp(name) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    PayloadRun run;
    // The trailing slash lets file names be appended directly. mkdtemp creates the directory with
    // mode 0700, so the chmod below is what lets an asNobody run enter it.
    run.dir = std::string(name) + "/";
    ::chmod(name, 0755);
    writeExecutable(run.dir + "ch_tools.sh", payloadText("ch_tools.sh"));
    writeExecutable(run.dir + script, payloadText(script));
    ::mkdir((run.dir + "stubs").c_str(), 0755);
    for (const auto& [stub, body] : env.stubs) {
        writeExecutable(run.dir + "stubs/" + stub, body);
    }
    // The stubs directory leads PATH, so a stub hides the system command of the same name.
    std::vector<std::string> words = {"PATH=" + run.dir + "stubs:" + env.path, "LC_ALL=C"};
    if (!env.unsetTmpDir) {
        words.push_back("HOSTPROBE_TMP_DIR=" + env.tmpDir);
    }
    words.insert(words.end(), env.extraEnv.begin(), env.extraEnv.end());
    std::vector<char*> envp;
    // envp points into the strings of words, so words must not change from here until the exec.
    for (std::string& word : words) {
        envp.push_back(word.data());
    }
    envp.push_back(nullptr);

    std::string outPath = run.dir + "out.txt";
    std::string errPath = run.dir + "err.txt";
    std::string scriptPath = run.dir + script;
    pid_t pid = ::fork();
    if (pid == 0) {
        // Both files are opened while the child still has the caller's identity; after the switch
        // to 65534 it could not create them in this directory.
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(run.dir.c_str()) != 0) {
            ::_exit(96);
        }
        // Groups and group ID go first, because giving up the root user ID also gives up the right
        // to change them.
        if (env.asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(97);
        }
        ::execle("/bin/sh", "sh", scriptPath.c_str(), static_cast<char*>(nullptr), envp.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Exit code 3 stays 3, while death by SIGKILL (9) becomes 137.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

std::string commandOutput(const std::string& command, int* status) {
    std::string text;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        if (status != nullptr) {
            *status = -1;
        }
        return text;
    }
    char buffer[1024];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, got);
    }
    int raw = ::pclose(pipe);
    // This is the undecoded wait status: on Linux an exit code of 1 arrives as 256.
    if (status != nullptr) {
        *status = raw;
    }
    return text;
}

}  // namespace vexo::test
