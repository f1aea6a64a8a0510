// PloverdStandIn: starts the stand-in auditing daemon, waits for "ready",
// stops it by its pid and reads its requests and records files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lrpc2test {

class PloverdStandIn {
public:
    struct Options {
        std::string socketPath;
        std::string workDir;            // users, requests and records files go here
        std::string users;              // content of the users file
        std::vector<std::string> extra; // further switches
        uid_t runAsUid = static_cast<uid_t>(-1);
        gid_t runAsGid = static_cast<gid_t>(-1);
        std::string program;            // default: the built stand-in
    };

    explicit PloverdStandIn(Options options);
    ~PloverdStandIn();
    PloverdStandIn(const PloverdStandIn&) = delete;
    PloverdStandIn& operator=(const PloverdStandIn&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // The files as they stand once the daemon holds no connection: a
    // record is written only after its reply went out, so a client that has
    // its answer may still be ahead of the file. Waits 30 s at most.
    std::string requests() const;
    std::string records() const;
    void waitIdle() const;
    static bool available();

private:
    Options options_;
    pid_t pid_ = -1;
    bool ready_ = false;
    int idleSockets_ = 1;
};

}  // namespace lrpc2test
