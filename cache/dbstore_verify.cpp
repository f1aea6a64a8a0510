// The library's verifier in a child process with a deadline, and the
// library's diagnostics on the store's logger.
#include "cache/dbstore_verify.h"

#include <db.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "cache/dbstore_internal.h"
#include "runtime/unique_fd.h"

namespace vexo {

namespace {

// The verifier's messages that reach the log; a damaged file can make it
// write one for every page.
constexpr std::size_t LOGGED_MESSAGES = 20;

// Written by the child only, before it calls the library.
int g_messagePipe = -1;

// The child's diagnostics: one line each down the pipe (write is all the
// child may do with them after a fork).
void sendMessage(const DB_ENV* /*env*/, const char* /*prefix*/, const char* message)
{
    const std::size_t length = std::strlen(message);
    (void)!::write(g_messagePipe, message, length);
    (void)!::write(g_messagePipe, "\n", 1);
}

void sendInfo(const DB_ENV* env, const char* message) { sendMessage(env, nullptr, message); }

// The child's allocator. After a fork in a threaded process only
// async-signal-safe calls are sound (another thread may have held the
// allocator's lock at the fork), so the library allocates from pages of its
// own: blocks in power-of-two classes with a header of their class, freed
// blocks kept for reuse.
class ChildHeap {
public:
    static void* allocate(std::size_t size)
    {
        if (size > (std::size_t{1} << (CLASSES - 1)) - HEADER)
            return nullptr;  // no class holds it (and size + HEADER would wrap)
        unsigned sizeClass = MIN_CLASS;
        while ((std::size_t{1} << sizeClass) < size + HEADER && sizeClass < CLASSES - 1)
            ++sizeClass;
        if ((std::size_t{1} << sizeClass) < size + HEADER)
            return nullptr;
        char* block = freeBlocks[sizeClass];
        if (block != nullptr) {
            std::memcpy(&freeBlocks[sizeClass], block + HEADER, sizeof block);
        } else {
            block = carve(std::size_t{1} << sizeClass);
            if (block == nullptr)
                return nullptr;
        }
        std::memcpy(block, &sizeClass, sizeof sizeClass);
        return block + HEADER;
    }
    static void release(void* pointer)
    {
        if (pointer == nullptr)
            return;
        char* block = static_cast<char*>(pointer) - HEADER;
        unsigned sizeClass = 0;
        std::memcpy(&sizeClass, block, sizeof sizeClass);
        std::memcpy(block + HEADER, &freeBlocks[sizeClass], sizeof block);
        freeBlocks[sizeClass] = block;
    }
    static void* resize(void* pointer, std::size_t size)
    {
        if (pointer == nullptr)
            return allocate(size);
        unsigned sizeClass = 0;
        std::memcpy(&sizeClass, static_cast<char*>(pointer) - HEADER, sizeof sizeClass);
        const std::size_t room = (std::size_t{1} << sizeClass) - HEADER;
        if (size <= room)
            return pointer;
        void* grown = allocate(size);
        if (grown != nullptr) {
            std::memcpy(grown, pointer, room);
            release(pointer);
        }
        return grown;
    }

private:
    static constexpr std::size_t HEADER = 16;  // keeps the blocks 16-byte aligned
    static constexpr unsigned MIN_CLASS = 5;
    static constexpr unsigned CLASSES = 40;
    static constexpr std::size_t CHUNK = std::size_t{64} << 20;

    // Whole mappings for large blocks, slices of a chunk for the others.
    static char* carve(std::size_t size)
    {
        if (size >= CHUNK) {
            void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            return mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
        }
        if (chunkLeft < size) {
            void* mapped = ::mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (mapped == MAP_FAILED)
                return nullptr;
            chunk = static_cast<char*>(mapped);
            chunkLeft = CHUNK;
        }
        char* block = chunk;
        chunk += size;
        chunkLeft -= size;
        return block;
    }

    static inline char* freeBlocks[CLASSES] = {};
    static inline char* chunk = nullptr;
    static inline std::size_t chunkLeft = 0;
};

[[noreturn]] void verifyInChild(const char* name, int pipe, pid_t parent)
{
    // A verifier looping on a damaged page must not outlive the process
    // that waits for it, nor hold its descriptors (a socket, another
    // check's pipe) while it runs: only the pipe stays, as descriptor 3.
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(2);
    if (pipe != 3 && ::dup2(pipe, 3) != 3)
        ::_exit(2);
    (void)::close_range(4, ~0U, 0);
    g_messagePipe = 3;
    (void)db_env_set_func_malloc(&ChildHeap::allocate);
    (void)db_env_set_func_realloc(&ChildHeap::resize);
    (void)db_env_set_func_free(&ChildHeap::release);
    const rlimit noCore{0, 0};
    (void)::setrlimit(RLIMIT_CORE, &noCore);
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull >= 0) {
        (void)::dup2(devNull, STDIN_FILENO);
        (void)::dup2(devNull, STDOUT_FILENO);
        (void)::dup2(devNull, STDERR_FILENO);
    }
    DB* db = nullptr;
    if (db_create(&db, nullptr, 0) != 0)
        ::_exit(2);
    db->set_errcall(db, sendMessage);
    db->set_msgcall(db, sendInfo);
    // verify releases the handle whatever it finds. The verdict also goes
    // down the pipe: a process that ignores SIGCHLD never sees the status.
    const bool sound = db->verify(db, name, nullptr, nullptr, 0) == 0;
    const char verdict[2] = {'\0', sound ? '0' : '1'};
    (void)!::write(g_messagePipe, verdict, sizeof verdict);
    ::_exit(sound ? 0 : 1);
}

// The first messages and the last (the verifier's verdict) are logged.
void logMessages(const std::string& name, const std::string& text)
{
    const LoggerPtr& logger = dbstoreLogger();
    if (!logger || !logger->isLevelEnabled(Logger::WARN))
        return;
    std::vector<std::string> messages;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            messages.push_back(line);
    }
    const std::size_t shown = std::min<std::size_t>(messages.size(), LOGGED_MESSAGES);
    for (std::size_t i = 0; i < shown; ++i)
        VEXO_LOG(logger, Logger::WARN, "%s", messages[i].c_str());
    if (messages.size() > shown + 1)
        VEXO_LOG(logger, Logger::WARN, "%s: %zu further messages of the library's verifier", name.c_str(),
                 messages.size() - shown - 1);
    if (messages.size() > shown)
        VEXO_LOG(logger, Logger::WARN, "%s", messages.back().c_str());
}

// What the child wrote: its messages and its verdict ('0' sound, '1'
// refused; none when it did not get that far).
struct Collected {
    std::string messages;
    char verdict = 0;
};

// Reads what the child writes until it closes the pipe or the deadline.
Collected collect(int pipe, std::chrono::steady_clock::time_point deadline)
{
    Collected collected;
    std::string tail;  // the last two bytes, where the verdict stands
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd poll{pipe, POLLIN, 0};
        const int ready = ::poll(&poll, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t got = ::read(pipe, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // A damaged file may make the verifier talk without end.
        if (collected.messages.size() < 64 * 1024)
            collected.messages.append(buffer, static_cast<std::size_t>(got));
        tail.append(buffer, static_cast<std::size_t>(got));
        if (tail.size() > 2)
            tail.erase(0, tail.size() - 2);
    }
    if (tail.size() == 2 && tail[0] == '\0') {
        collected.verdict = tail[1];
        if (collected.messages.size() >= 2 && collected.messages[collected.messages.size() - 2] == '\0')
            collected.messages.resize(collected.messages.size() - 2);
    }
    return collected;
}

std::string verdictText(char verdict)
{
    if (verdict == '0')
        return {};
    return verdict == '1' ? "refused by the library's verifier" : "the verifier ended without a verdict";
}

// The child's end: its status, or the deadline (then it is killed).
std::string awaitChild(pid_t child, char verdict, std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds limit, bool& unchecked)
{
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno == ECHILD)
            return verdictText(verdict);  // reaped by the process's own SIGCHLD disposition
        if (done < 0 && errno != EINTR)
            return "the verifier's end could not be learnt: " + std::string(std::strerror(errno));
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)::kill(child, SIGKILL);
            rusage used{};
            while (::wait4(child, &status, 0, &used) < 0 && errno == EINTR) {
            }
            // A verifier that spun for most of its time found something to
            // loop on; one that hardly ran was starved by a loaded host, and
            // says nothing of the file.
            const long long cpuMs = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000LL +
                                    (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
            if (cpuMs * 2 < limit.count())
                unchecked = true;
            return "the verifier did not end within " + std::to_string((limit.count() + 999) / 1000) + " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return "the verifier ended by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return verdictText(verdict);
    return "refused by the library's verifier";
}

}  // namespace

std::chrono::milliseconds storeCheckLimit(long long fileSize)
{
    constexpr long long BYTES_PER_SECOND = 16LL << 20;
    return std::chrono::milliseconds(10'000 + fileSize / BYTES_PER_SECOND * 1000);
}

StoreCheck checkStoreFile(const std::string& name, std::chrono::milliseconds limit)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {"no pipe for the verifier: " + std::string(std::strerror(errno)), true};
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return {"no child for the verifier: " + std::string(std::strerror(errno)), true};
    if (child == 0)
        verifyInChild(name.c_str(), writeEnd.get(), parent);
    writeEnd.reset();
    const Collected collected = collect(readEnd.get(), deadline);
    StoreCheck check;
    check.failure = awaitChild(child, collected.verdict, deadline, limit, check.unchecked);
    logMessages(name, collected.messages);
    return check;
}

void routeLibraryDiagnostics(void* nativeHandle)
{
    DB* db = static_cast<DB*>(nativeHandle);
    db->set_errcall(db, [](const DB_ENV* /*env*/, const char* /*prefix*/, const char* message) {
        const LoggerPtr& logger = dbstoreLogger();
        if (logger && logger->isLevelEnabled(Logger::WARN))
            VEXO_LOG(logger, Logger::WARN, "%s", message);
    });
}

}  // namespace vexo
