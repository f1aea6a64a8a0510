// The core library's thin layer over the operating system: the process
// launcher, lock files whose holder another process can learn, the program
// name, the shared random generator and small wrappers.
//
// The launcher and the lock files report through results and errno only;
// they log nothing and raise nothing.
#pragma once

#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <vector>

// Makes sure that the system library's short program name
// (program_invocation_short_name) is set: when it is null or empty, takes the
// command name from "/proc/self/stat", else "unknown". Raises the OS-call
// failure when its mutex cannot be taken.
void detect_progname();

// Launcher modes.
enum SpawnMode {
    SPAWN_WAIT = 0,     // start the program and wait for it
    SPAWN_NOWAIT = 1,   // start it and return its pid (any value but 0 and 2)
    SPAWN_REPLACE = 2,  // no child: the caller becomes the program
};

// Starts `path` (no PATH search) with `argv`.
//   count/fds: the descriptor plan; entry i names the caller's descriptor
//     that becomes descriptor i, a negative entry leaves i closed, every
//     other descriptor is closed. count <= 0 inherits everything.
//   timeout: seconds to wait in mode 0; -1 means no limit. The child is
//     polled 2*timeout+1 times at half-second steps; a negative step count
//     expires at once.
//   killOnTimeout: SIGTERM to the child when the time-out expires.
//   useEnv: 0 inherits the environment; otherwise envp, or an empty one.
//   setup: runs in the child just before the program starts.
// Results: -1 with errno when the program is not executable (access X_OK)
// or fork fails; mode 0: the raw wait status, or -1/ETIMEDOUT (the child is
// then listed for reapChildren), or -1 with errno when waiting fails (the
// child stays listed); other modes: the child's pid (listed). A program
// that cannot start ends with exit code 256 - errno.
int spawnfve_time_cb(int mode, int count, const int* fds, const char* path, char* const argv[], int timeout,
                     int killOnTimeout, int useEnv, void (*setup)(), char* const envp[]);
int spawnfv_time_cb(int mode, int count, const int* fds, const char* path, char* const argv[], int timeout,
                    int killOnTimeout, int useEnv, void (*setup)());
int spawnfv_time(int mode, int count, const int* fds, const char* path, char* const argv[], int timeout,
                 int killOnTimeout, int useEnv);
int spawnfv(int mode, int count, const int* fds, const char* path, char* const argv[]);
// Collects the listed children that have ended or stopped.
void reapChildren();

// strerror_r text cut to `size` and always terminated; returns 0.
int safeStrerror(int err, char* buf, size_t size);
// The current file-system user/group ID (left unchanged).
uid_t fsuidCurrent();
gid_t fsgidCurrent();
// The previous value, as setfsuid/setfsgid give it.
int os_setfsuid(uid_t uid);
int os_setfsgid(gid_t gid);
// pselect; *err is 0, or errno when the result is negative.
int os_pselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const struct timespec* timeout,
               const sigset_t* sigmask, int* err);

// Lock files: a whole-file write lock (fcntl) that ends with the process.
// 0 when this process holds the lock, the holder's pid when another process
// does, -1 on other failures.
int KivLockFd(int fd);
// Opens (creating exclusively, mode 0700) the lock file and locks it; a
// link or other non-regular entry at the path is removed first, never
// followed. Returns the descriptor or -1; *holder gets KivLockFd's answer
// (or -1). A non-zero mode is applied with fchmod.
int KivLockMode(const char* path, int* holder, mode_t mode);
int KivLock(const char* path, int* holder);
// Releases the lock (the descriptor stays open): 0, or as KivLockFd.
int KivUnlock(int fd);

char* os_ctime_r(const time_t* when, char* buf);
// Empty mask, no flags: interrupted calls fail with EINTR. Returns the
// previous handler or SIG_ERR.
void (*installSignal(int sig, void (*handler)(int)))(int);
// 32, whatever the system's own limit.
int loginNameMax();

namespace vexo {

// The process-wide generator (srand48/lrand48 under one mutex, seeded from
// the clock at the first draw). The library calls these; the export unit
// runtime/export/random_export.cpp gives them the standard names in programs
// that link it.
void randomSeed(unsigned int seed);
long randomDraw();

// The pids listed for reapChildren (a copy).
std::vector<pid_t> listedChildren();

}  // namespace vexo
