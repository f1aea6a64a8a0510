// What the credential helpers' tests share: a child on a pseudo-terminal
// that answers password prompts, made-up caches, a binding whose connect
// only records what it was given, and the helpers' log records.
#pragma once

#include <krb5.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "binding/adbinding.h"

namespace vexo::test {

// What a child on its own pseudo-terminal showed there and reported.
struct PtyRun {
    std::string shown;   // the terminal's output (prompts)
    std::string report;  // what the body returned
    int prompts = 0;     // password prompts answered
};

// Runs body in a forked child whose controlling terminal is a new
// pseudo-terminal; each time the terminal shows "'s password: " the answer
// is typed with a line end. Every read has a deadline of 10 s.
PtyRun runOnPty(const std::function<std::string()>& body, const std::string& answer = "typed-secret");

// A cache `name` (full name) for client@realm holding one TGT that ends in
// an hour, made up without a KDC.
void writeTgtCache(const std::string& name, const std::string& client, const std::string& realm);

// What a recorded binding saw at one connect.
struct ConnectCall {
    std::string domain;
    std::string cacheName;
    bool gc = false;
    std::string server;  // preferred server argument
    std::string site;
    bool preferredOnly = false;
    krb5_gic_fn gic = nullptr;
    std::string gicPassword;  // the callback data's text; "(none)" without data
    bool copyAndFreeSet = false;
    int32_t sdFlags = 0;
};

// Every connect of every RecordingBinding of the process, in order.
std::vector<ConnectCall>& connectCalls();
// The bindings the maker made: domain, cache, gc, server.
std::vector<std::string>& madeBindings();

// An ADBinding whose connect records its arguments and the binding's
// state and then fails with failure (LDAPException, code 81) when set.
class RecordingBinding : public ADBinding {
public:
    RecordingBinding(const std::string& domain, const std::string& cacheName, bool gc, const std::string& server,
                     std::optional<std::string> failure);
    void connect(const std::string& server, const std::string& site, bool tryPreferredServerOnly) override;

private:
    std::string m_cacheName;
    std::optional<std::string> m_failure;
};

// Installs a maker of RecordingBindings (failing with failure when set).
void installRecordingMaker(std::optional<std::string> failure = std::nullopt);

// Collects the log records of the process that name channel (all levels),
// with every channel at TRACE.
std::vector<std::string>& captureRecords(const std::string& channel);

}  // namespace vexo::test
