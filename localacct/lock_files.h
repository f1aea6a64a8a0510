// The account file locks held while the local account files are rewritten
// ("/etc/ptmp", "/etc/.pwd.lock", "/etc/gtmp", "/etc/group.lock", taken in
// this order without waiting) and the task that retries a reload which
// found them taken.
#pragma once

#include <ctime>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "hostconfig/file_guards.h"
#include "runtime/runqueue.h"

namespace vexo {

// Takes one lock file: created exclusively (mode 644) when absent, else
// refused when mustBeAbsent, else opened read-write; then write-locked
// over the whole file without waiting. The open descriptor, or -1 (INFO
// with the reason; a file this call created is removed again).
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
