// What a run has made and must remove at its end, kept so that the end of a
// signalled run can remove it too: fixed buffers read by plain system calls,
// changed only while the signals that end a run are held back. The removal
// takes only what the run made, each folder only once it is empty.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace vexo {

// Holds back SIGINT, SIGTERM and SIGHUP for its lifetime: a change of the
// plan, or a step that must be planned at once (a script's start), is never
// cut in two by the end of a run.
class EndSignalsHeld {
public:
    EndSignalsHeld();
    ~EndSignalsHeld();
    EndSignalsHeld(const EndSignalsHeld&) = delete;
    EndSignalsHeld& operator=(const EndSignalsHeld&) = delete;
    // The mask before.
    const sigset_t& saved() const { return m_saved; }

private:
    sigset_t m_saved;
};

// The run's work directory ("<root>/hostprobe_<euid>_<pid>/"): its own
// files (the scripts, "stderr", "log") go, then the directory when empty.
void planWorkDir(const std::string& dir);
// A folder of the tree ("/var/vorantis", "/var/vorantis/tmp") that this
// run created; removed when empty, innermost first.
void planMadeTreeDir(const std::string& dir);
// The lock that root's runs of one temporary root hold shared (`lockFd`
// open on `lockPath`), and the data directory they share: whoever gets the
// lock exclusively at its end is the last one out and removes the
// settings files ("kset.*") of the directory, the directory when empty and
// the lock file.
void planSharedLock(int lockFd, const std::string& lockPath);
void planDataDir(const std::string& dataDir);
// --verbose: the end removes nothing but an unfinished report.
void planKeepEverything();

// A new report file being written: `dirFd` (kept open by the caller) and
// `name` say where it stands, `fileFd` what it is. Removed at a signalled
// end; planReportDone when it is complete or removed.
void planNewReport(int dirFd, const std::string& name, int fileFd);
void planReportDone();
// Removes the planned report when it is still the same file.
void removePlannedReport();

// A check script running in a process group of its own (its pid).
void planScriptGroup(pid_t group);
void planScriptGroupEnded(pid_t group);
// Kills every planned script group and reaps its leader.
void endScriptGroups();

struct RemovalFailure {
    bool directory = false;
    int error = 0;
    char path[4096] = {};
};
// Removes what the plan names and empties it; async-signal-safe. False
// with the first removal that failed (missing entries and folders that
// others still fill are no failure).
bool removePlanned(RemovalFailure& failure);

}  // namespace vexo
