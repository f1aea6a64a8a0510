#include "hostprobe/driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "runtime/ulkexcept.h"
#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/cleanup_plan.h"
#include "hostprobe/console_text.h"
#include "runtime/standard_streams.h"
#include "hostprobe/options.h"
#include "hostprobe/run_signals.h"
#include "hostprobe/test_result.h"
#include "hostprobe/work_area.h"
#include "hostprobe/xml_report.h"
#include "runtime/error_util.h"
#include "runtime/setting.h"

namespace vexo {

namespace {

const std::size_t START_DIR_BUFFER = 512;
const std::size_t XML_DIR_BUFFER = 4095;

// "HOSTPROBE_TMP_DIR=<root>": the environment keeps pointing at it, so the
// buffer is never freed.
char* tmpDirVariable = nullptr;

// The log file that the log stream writes into when not verbose. Opened at
// most once; at exit the log stream gets its own buffer back before the
// file goes, so the final flush of the standard streams never touches a
// destroyed buffer.
class LogFile {
public:
    ~LogFile() {
        if (m_saved != nullptr) {
            std::clog.flush();
            std::clog.rdbuf(m_saved);
        }
    }
    void redirect(const std::string& path) {
        if (m_opened) {
            return;
        }
        m_opened = true;
        m_file.open(path, std::ios::out | std::ios::trunc);
        m_saved = std::clog.rdbuf(m_file.rdbuf());
    }

private:
    std::ofstream m_file;
    std::streambuf* m_saved = nullptr;
    bool m_opened = false;
};

LogFile& logFile() {
    static LogFile file;
    return file;
}

std::string currentDirectory(std::size_t size, const char* fallback) {
    std::string buffer(size, '\0');
    if (::getcwd(buffer.data(), size) == nullptr) {
        return fallback;
    }
    return buffer.c_str();
}

void exportTempRoot(const std::string& root) {
    std::string text = "HOSTPROBE_TMP_DIR=" + root;
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
    tmpDirVariable = buffer.release();
    ::putenv(tmpDirVariable);
}

// End of the run: back to the start directory, then the clean-up. When an
// exception is already leaving the driver, a failing clean-up is reported
// and the first exception goes on; otherwise the clean-up's own exception
// reaches main.
class EndOfRun {
public:
    explicit EndOfRun(std::string startDir)
        : m_startDir(std::move(startDir)), m_uncaught(std::uncaught_exceptions()) {}
    EndOfRun(const EndOfRun&) = delete;
    EndOfRun& operator=(const EndOfRun&) = delete;

    ~EndOfRun() noexcept(false) {
        if (std::uncaught_exceptions() <= m_uncaught) {
            finish();
            return;
        }
        try {
            finish();
        } catch (const std::exception& e) {
            std::cerr << "Error: " << consoleText(e.what()) << std::endl;
        } catch (...) {
            std::cerr << "Error: Unknown exception" << std::endl;
        }
    }

private:
    void finish() {
        if (::chdir(m_startDir.c_str()) != 0) {
            // The clean-up works with absolute paths; nothing depends on it.
        }
        cleanupWorkDir();
    }

    std::string m_startDir;
    int m_uncaught;
};

// Data directory next to the work directory, before anything reads a
// setting. Beyond what the settings layer checks, it must be this user's
// own private directory, since its name is predictable. An ordinary user's
// stays after the run, so each has one of their own.
bool prepareDataDirectory(const std::string& root) {
    uid_t euid = ::geteuid();
    std::string path = root + (euid == 0 ? "/hostprobe_var/" : "/hostprobe_var_" + std::to_string(euid) + "/");
    std::string cause;
    try {
        chgDataDir(path);
        createDataDir();
        if (std::string fault = privateDirectoryFault(path); !fault.empty()) {
            cause = consoleName(path) + ": " + fault;
        }
    } catch (const VEXOException& e) {
        cause = consoleText(e.what());
    }
    if (!cause.empty()) {
        std::cerr << "cannot create temp dir: " << consoleName(path) << std::endl;
        std::cerr << cause << std::endl;
        return false;
    }
    dataDir = path;
    if (euid == 0) {
        planDataDir(path);
    }
    return true;
}

// The work directory. A directory of that name from an earlier run is
// reused only when it is this user's own and private.
bool createWorkDirectory() {
    std::string fault;
    if (::mkdir(workDir.c_str(), 0755) == 0 ||
        (errno == EEXIST && (fault = privateDirectoryFault(workDir)).empty())) {
        ownWorkDir(workDir);
        return true;
    }
    if (fault.empty()) {
        fault = std::strerror(errno);
    }
    std::cerr << "Cannot create temp dir: " << consoleName(workDir) << std::endl;
    std::cerr << consoleName(workDir) << ": " << fault << std::endl;
    return false;
}

void recordFailedTest(const char* id, const char* description, const char* reason, const char* text) {
    Test test(id, description);
    test.setFailed();
    test.addComment("%s", reason);
    test.addComment("%s", text);
}

void runNetworkAndDomainGroups(const CheckOptions& options) {
    if (options.testNet) {
        runNetCheckScript();
        bool usable;
        try {
            usable = checkDnsHealth();
        } catch (const BadDataException& e) {
            recordFailedTest("DNSCHECK", "Analyze DNS servers", "Failed to choose DNS server.", e.what());
            return;
        }
        if (!options.servername.empty()) {
            usable = checkServerOption();
        }
        if (!usable) {
            return;
        }
        checkSshVersion();
    }
    if (options.testAd) {
        try {
            domainDiagnostics();
        } catch (const BadDataException& e) {
            recordFailedTest("ADDC", "Check domain", "Failed to find Domain Controller in DNS.", e.what());
        }
    }
}

// A console that lost the results is a system error: the exit status must
// not claim a report nobody could read.
bool consoleWritten() {
    std::cout.flush();
    if (std::cout) {
        return true;
    }
    std::cerr << "Failed to write to standard output." << std::endl;
    return false;
}

int printSummary(const CheckOptions& options) {
    int status = 0;
    if (options.failures == 1) {
        std::cout << "1 serious issue was encountered during check. This must be fixed before proceeding"
                  << std::endl;
    } else if (options.failures > 1) {
        std::cout << options.failures
                  << " serious issues were encountered during check. These must be fixed before proceeding"
                  << std::endl;
    }
    if (options.failures > 0) {
        status = 3;
    }
    if (options.warnings == 1) {
        std::cout << "1 warning was encountered during check. We recommend checking this before proceeding"
                  << std::endl;
    } else if (options.warnings > 1) {
        std::cout << options.warnings
                  << " warnings were encountered during check. We recommend checking these before proceeding"
                  << std::endl;
    }
    if (options.warnings > 0 && status != 3) {
        status = 2;
    }
    if (!options.servername.empty()) {
        std::cout << "Note: You specified a server name on the command line. You must specify this on the "
                     "domlink command"
                  << std::endl;
        std::cout << "   and in the Vorantis configuration file once you have installed Vorantis Felstrand"
                  << std::endl;
    }
    return status;
}

// Everything from the work area on; returns the exit status.
int runSteps(int argc, char** argv, const std::string& startDir) {
    int status = parseOptions(argc, argv);
    if (status != 0) {
        return status;
    }
    CheckOptions& options = *settings;

    ::umask(022);
    std::string root = trimmedRoot(tempRoot);
    exportTempRoot(root);
    workDir = root + "/hostprobe_" + std::to_string(geteuid()) + "_" + std::to_string(getpid()) + "/";
    stderrPath = workDir + "stderr";

    if (geteuid() == 0 && holdSharedLock(root) < 0) {
        return 4;
    }
    if (!prepareDataDirectory(root)) {
        return 4;
    }
    try {
        setupKerberos(options);
    } catch (const KerberosException& e) {
        std::string text = e.what();
        std::cerr << "Failed to initialize Kerberos context during check. " << text << std::endl;
        if (std::string cause = unreadableKerberosConfig(); !cause.empty() && text.find(cause) == std::string::npos) {
            std::cerr << cause << std::endl;
        }
        return 3;
    }
    if (!createWorkDirectory()) {
        return 4;
    }
    if (!options.xmlFile.empty() && options.xmlFile[0] != '/' && options.xmlFile != "-") {
        options.xmlFile = currentDirectory(XML_DIR_BUFFER, startDir.c_str()) + "/" + options.xmlFile;
    }
    try {
        createPayloadFile(workDir);
    } catch (const std::exception& e) {
        std::cerr << "Make Payload Files Error: " << consoleText(e.what()) << std::endl;
        return 4;
    }
    if (::chdir(workDir.c_str()) != 0) {
        int error = errno;
        std::cerr << "chdir " << consoleName(workDir) << "failed: " << error << " " << std::strerror(error) << std::endl;
        return 4;
    }

    options.deferOutput = options.verbose || options.minReportStatus > 0;
    spinnerEnabled = !options.verbose && ::isatty(STDOUT_FILENO) == 1;
    if (!options.verbose) {
        logFile().redirect(workDir + "log");
    }
    std::cout << std::left << std::fixed;
    std::clog << std::left << std::fixed;
    if (options.xmlFile == "-") {
        spinnerEnabled = false;
        options.deferOutput = true;
    }
    std::clog << HOSTPROBE_VERSION_BANNER << '\n' << std::endl;

    hostDiagnostics();
    if (options.testOs) {
        runOsChecks();
    }
    runNetworkAndDomainGroups(options);

    bool reported = finishReport();
    std::clog.flush();
    std::cout.flush();
    if (options.xmlFile == "-") {
        return reported ? 0 : 4;
    }
    status = printSummary(options);
    if (!reported) {
        return 4;
    }
    return consoleWritten() ? status : 4;
}

}  // namespace

int runDiagnostics(int argc, char** argv) {
    installRunSignals();
    std::string startDir = currentDirectory(START_DIR_BUFFER, "/tmp");
    // Published for the whole process and never freed: checks may still read
    // it while static objects are destroyed.
    settings = std::make_unique<CheckOptions>().release();
    EndOfRun endOfRun(startDir);
    return runSteps(argc, argv, startDir);
}

int guardedMain(int argc, char** argv) {
    if (!openMissingStandardStreams()) {
        int error = errno;
        std::cerr << "cannot open /dev/null: " << std::strerror(error) << std::endl;
        return 4;
    }
    try {
        return runDiagnostics(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "Error: " << consoleText(e.what()) << std::endl;
    } catch (...) {
        std::cerr << "Error: Unknown exception" << std::endl;
    }
    return 3;
}

}  // namespace vexo
