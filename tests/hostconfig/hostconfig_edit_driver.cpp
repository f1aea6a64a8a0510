// Runs one edit or restore of a PAM file as a program of its own, so that
// the sandbox tests can run it under strace with failures injected into
// its system calls:
//   hostconfig_edit_driver process PATH TYPE MAKE_SYMLINK   PAMModifier::process
//   hostconfig_edit_driver restore PATH                    restoreConfig(restorePAMFile)
//   hostconfig_edit_driver edit PATH TYPE                  ProcessPAM_D_File alone
//   hostconfig_edit_driver nss PATH                        DoNSSConfig through a FileModifier
//   hostconfig_edit_driver apply AREA                      applyConfig2 editing only AREA (nss or pam)
//   hostconfig_edit_driver pid NAME                        GetProcessPid
//   hostconfig_edit_driver restart-nscd                    RestartNscdIfRunning
//   hostconfig_edit_driver ignore-lists FORCE              UpdateIgnoreList
// The pid and nscd steps run inside a PID namespace of the test's own; their
// records of channel "util.configfiles" go to standard output, as those of
// "daemon.nss_utils" do for the ignore lists.
// It prints the result on standard output; an exception that escapes is
// printed and gives status 3.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "hostconfig/builtin_edit.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/ignore_lists.h"
#include "hostconfig/nscd.h"
#include "hostconfig/nss_edit.h"
#include "hostconfig/pam_edit.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"

namespace {

void printRecord(int, const char* text) { std::printf("%s\n", text); }

void recordsToOutput(const char* channel)
{
    vexo::setMessageWriter(&printRecord);
    vexo::Logger::GetLogger(channel)->setOutputLevel(vexo::Logger::DEBUG);
}

int usage()
{
    std::fprintf(stderr, "usage: hostconfig_edit_driver process PATH TYPE MAKE_SYMLINK | restore PATH | edit PATH TYPE | nss PATH | "
                         "apply AREA | pid NAME | "
                         "restart-nscd | ignore-lists FORCE\n");
    return 2;
}

int runDriver(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "process") == 0) {
        vexo::PAMModifier modifier(argv[2], std::atoi(argv[3]), std::atoi(argv[4]) != 0);
        std::printf("processed %d\n", modifier.process(vexo::ProcessPAM_D_File));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "restore") == 0) {
        vexo::PAMModifier modifier(argv[2], 0, false);
        const int result = modifier.restoreConfig(vexo::restorePAMFile);
        std::printf("%d\n", result);
        return result == 0 ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "edit") == 0) {
        std::printf("%d\n", vexo::ProcessPAM_D_File(argv[2], std::atoi(argv[3])));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "nss") == 0) {
        vexo::FileModifier modifier(argv[2], nullptr, false);
        std::printf("%d\n", modifier.apply(vexo::DoNSSConfig));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "apply") == 0) {
        for (const char* area : {"nss", "nscd", "apparmor", "pam"}) {
            const bool edited = std::strcmp(area, argv[2]) == 0;
            vexo::Props().put(std::string("agentrix.autoedit.") + area, edited ? "true" : "false");
        }
        vexo::applyConfig2();
        std::printf("applied\n");
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "pid") == 0) {
        std::printf("%d\n", vexo::GetProcessPid(argv[2]));
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "restart-nscd") == 0) {
        recordsToOutput("util.configfiles");
        vexo::RestartNscdIfRunning();
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "ignore-lists") == 0) {
        recordsToOutput("daemon.nss_utils");
        std::printf("result %d\n", vexo::UpdateIgnoreList(std::atoi(argv[2]) != 0));
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return runDriver(argc, argv);
    } catch (const std::exception& e) {
        std::printf("exception: %s\n", e.what());
        return 3;
    }
}
