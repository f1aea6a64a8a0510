#include "tests/cli/cli_test_support.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "cli/cli_ulkutils.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"
#include "tests/krb5/kcm/crafted_creds.h"

namespace vexo::test {

namespace {

constexpr int DEADLINE_MS = 10000;

void writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Appends what fd has; false at its end (or after the deadline).
bool readSome(int fd, std::string& into)
{
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0)
        return false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

std::string* g_channel = nullptr;
std::vector<std::string>* g_records = nullptr;

void keepRecord(int, const char* text)
{
    if (g_records != nullptr && g_channel != nullptr && std::strstr(text, g_channel->c_str()) != nullptr)
        g_records->emplace_back(text);
}

}  // namespace

PtyRun runOnPty(const std::function<std::string()>& body, const std::string& answer)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty");
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        try {
            report = body();
        } catch (const std::exception& e) {
            report = std::string("exception: ") + e.what();
        }
        writeAll(fds[1], report);
        ::_exit(0);
    }
    ::close(fds[1]);
    PtyRun run;
    bool reportOpen = true;
    bool masterOpen = true;
    size_t answeredUpTo = 0;
    while (reportOpen) {
        struct pollfd pfds[2] = {{fds[0], POLLIN, 0}, {masterOpen ? master : -1, POLLIN, 0}};
        if (::poll(pfds, 2, DEADLINE_MS) <= 0)
            break;
        if (pfds[1].revents != 0 && !readSome(master, run.shown))
            masterOpen = false;
        const size_t prompt = run.shown.find("'s password: ", answeredUpTo);
        if (prompt != std::string::npos) {
            answeredUpTo = prompt + 1;
            ++run.prompts;
            writeAll(master, answer + "\n");
        }
        if (pfds[0].revents != 0 && !readSome(fds[0], run.report))
            reportOpen = false;
    }
    ::close(fds[0]);
    ::close(master);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return run;
}

void writeTgtCache(const std::string& name, const std::string& client, const std::string& realm)
{
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        throw std::runtime_error("krb5_init_context");
    {
        CraftedCreds tgt(context, client, realm, ::time(nullptr) + 3600);
        krb5_ccache cache = nullptr;
        if (krb5_cc_resolve(context, name.c_str(), &cache) != 0 ||
            krb5_cc_initialize(context, cache, tgt.creds.client) != 0 ||
            krb5_cc_store_cred(context, cache, &tgt.creds) != 0)
            throw std::runtime_error("cannot write cache " + name);
        krb5_cc_close(context, cache);
    }
    krb5_free_context(context);
}

std::vector<ConnectCall>& connectCalls()
{
    static std::vector<ConnectCall> calls;
    return calls;
}

std::vector<std::string>& madeBindings()
{
    static std::vector<std::string> made;
    return made;
}

RecordingBinding::RecordingBinding(const std::string& domain, const std::string& cacheName, bool gc,
                                   const std::string& server, std::optional<std::string> failure)
    : ADBinding(domain.c_str(), cacheName.c_str(), gc, server.c_str(), nullptr, nullptr), m_cacheName(cacheName),
      m_failure(std::move(failure))
{
}

void RecordingBinding::connect(const std::string& server, const std::string& site, bool tryPreferredServerOnly)
{
    ConnectCall call;
    call.domain = getDomain();
    call.cacheName = m_cacheName;
    call.gc = isGC();
    call.server = server;
    call.site = site;
    call.preferredOnly = tryPreferredServerOnly;
    call.gic = gicCallback;
    call.gicPassword = gicCallbackData ? gicCallbackData->str() : "(none)";
    call.copyAndFreeSet = gicDataCopy != nullptr && gicDataFree != nullptr;
    call.sdFlags = sdFlagsValue();
    connectCalls().push_back(call);
    if (m_failure)
        throw LDAPException(__FILE__, __LINE__, *m_failure, 81);
}

void installRecordingMaker(std::optional<std::string> failure)
{
    setADBindingMaker([failure](const std::string& domain, const std::string& cacheName, bool gc,
                                const std::string& server) -> std::shared_ptr<ADBinding> {
        madeBindings().push_back(domain + "|" + cacheName + "|" + (gc ? "gc" : "ldap") + "|" + server);
        return std::make_shared<RecordingBinding>(domain, cacheName, gc, server, failure);
    });
}

std::vector<std::string>& captureRecords(const std::string& channel)
{
    static std::string name;
    static std::vector<std::string> records;
    name = channel;
    records.clear();
    g_channel = &name;
    g_records = &records;
    setMessageWriter(keepRecord);
    Properties& props = Props();
    props.put("log", "TRACE");
    Logger::ReconfigureLevels(props);
    return records;
}

}  // namespace vexo::test
