// Host checks: the host information block and the host test set.
#include <sys/utsname.h>

#include <iostream>
#include <string>
#include <vector>

#include "runtime/osutil.h"
#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/host_tests.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"
#include "hostprobe/work_area.h"
#include "runtime/osversion.h"

namespace vexo {

void hostDiagnostics() {
    settings->hostName = shortHostName();
    logLine() << "Host Diagnostics\n";

    int saved = indentLevel;
    indentLevel += 4;
    struct utsname names {};
    if (::uname(&names) == 0) {
        logLine() << "uname: " << names.sysname << ' ' << names.nodename << ' ' << names.release << ' '
                  << names.version << ' ' << names.machine << '\n';
    } else {
        logLine() << "uname: failed\n";
    }

    indentLevel += 2;
    std::string name;
    std::string version;
    GetOSNameAndVersion(name, version);
    logLine() << "OS: " << name << '\n';
    logLine() << "Version: " << version << '\n';
    logLine() << "Number of CPUs: " << cpuCount() << '\n';
    settings->osName = name;
    settings->osVersion = version;
    indentLevel = saved;
    std::clog.flush();
}

void runOsChecks() {
    std::vector<std::string> paths;
    for (const char* script : {"linuxcheck.sh", "portmapcheck.sh", "perlcheck.sh", "sambacheck.sh", "nscdcheck.sh"}) {
        paths.push_back(workDir + script);
    }
    runScripts(paths);
    checkDiskSpace();
    checkHostname();
}

}  // namespace vexo
