// The account file locks held while the local account files are rewritten
// ("/etc/ptmp", "/etc/.pwd.lock", "/etc/passwd.lock", "/etc/shadow.lock",
// "/etc/gtmp", "/etc/group.lock", "/etc/gshadow.lock", taken in this order
// without waiting) and the task that retries a reload which found them
// taken. The per-file locks are those of the shadow tools, so a tool that
// skips lckpwdf is kept out too; every lock file but "/etc/.pwd.lock"
// holds the process id, so a lock left by a crash is cleared by the next
// useradd or the next retry here.
#pragma once

#include <ctime>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "hostconfig/file_guards.h"
#include "runtime/runqueue.h"

namespace vexo {

// Takes one lock file, then write-locks it over the whole file without
// waiting. mustBeAbsent: made by linking a file "<path>.<pid>" that holds
// the process id (mode 644), as the shadow tools do; one that exists is
// refused unless its process no longer runs (then it is removed, INFO, and
// made anew). Otherwise ("/etc/.pwd.lock"): created when absent, else
// opened read-write. The open descriptor, or -1 (INFO with the reason; a
// file this call made is removed again).
int doLock(const char* path, bool mustBeAbsent);

// The set of lock files one reload holds. Destruction releases what is
// held in reverse order, removing every file but "/etc/.pwd.lock".
class LocalAcctLockFiles {
public:
    LocalAcctLockFiles();
    ~LocalAcctLockFiles();
    LocalAcctLockFiles(const LocalAcctLockFiles&) = delete;
    LocalAcctLockFiles& operator=(const LocalAcctLockFiles&) = delete;

    // True when all four are held; stops at the first that is not.
    bool acquire();
    void release();

    int acquired = 0;
    std::vector<std::string> paths;

private:
    struct Held {
        std::shared_ptr<FileDescriptor> descriptor;
        std::shared_ptr<AutoFileDelete> file;  // null for "/etc/.pwd.lock"
    };
    std::stack<Held> m_held;
};

// Runs reload(false) on the process-wide handler; de-duplicable by its id
// "LocalAcctsUpdate2Files", due "agentrix.local.account.update.interval"
// seconds (default 5) after it was made.
class LocalAcctUpdate : public QueueAble {
public:
    LocalAcctUpdate();

    void run() override;
    bool isDeDupable() override;
    std::string getID() override;
    time_t getTimeout() override;

    std::string id;
    long dueTime;
};

}  // namespace vexo
