// The KCM stand-in service (platform/kcm/, kcm-standin) run by a test on a
// socket of its own, with its request log:
//
//   vexo::test::KcmStandin kcm;                        // socket in a scratch dir
//   vexo::test::Krb5Conf conf(vexo::test::kcmKrb5Conf(kcm.socketPath()));
//   ... KCM: caches reach the stand-in ...
//   auto lines = kcm.requestLog();                     // "op=3 name= head=02000003"
#pragma once

#include <string>
#include <vector>

#include "tests/support/netenv.h"

namespace vexo::test {

class KcmStandin {
public:
    // An empty path puts the socket in a scratch directory (mode 0755, so
    // other uids reach it). Returns once the service prints "ready";
    // throws std::runtime_error when it does not within 10 s.
    explicit KcmStandin(const std::string& socketPath = "");
    ~KcmStandin();
    KcmStandin(const KcmStandin&) = delete;
    KcmStandin& operator=(const KcmStandin&) = delete;

    const std::string& socketPath() const { return m_socket; }
    // One line per request so far: "op=<code> name=<cache> head=<hex>".
    std::vector<std::string> requestLog() const;
    // Stops the service by its pid (TERM); the exit status comes back.
    int stop();

private:
    ScratchDir m_dir;
    std::string m_socket;
    std::string m_log;
    ServerProcess m_process;
};

// A krb5.conf text whose [libdefaults] point "kcm_socket" at socketPath,
// followed by `extra` (more lines or sections).
std::string kcmKrb5Conf(const std::string& socketPath, const std::string& extra = "");

}  // namespace vexo::test
