/*
 * Starts the service in the constructor, waits for its ready message and stops it on destruction.
 * The request log is a file the service writes and requestLog() reads afresh on each call.
 */
#include "tests/support/kcm_standin.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "tests/support/build_paths.h"

namespace vexo::test {

KcmStandin::KcmStandin(const std::string& socketPath) : m_dir("kcm")
{
    ::chmod(m_dir.path().c_str(), 0755);
    m_socket = socketPath.empty() ? m_dir.path() + "/kcm.sock" : socketPath;
    // The log stays in the scratch directory even when the caller chooses the socket path.
    m_log = m_dir.path() + "/requests.log";
    m_process.start({buildPath("platform/kcm/kcm-standin"), "--socket", m_socket, "--request-log", m_log},
                    m_dir.path() + "/standin.out");
    if (!m_process.waitForLog("ready", std::chrono::seconds(10))) {
        m_process.stop();
        throw std::runtime_error("kcm-standin did not start: " + m_process.logTail());
    }
}

KcmStandin::~KcmStandin() { stop(); }

int KcmStandin::stop() { return m_process.stop(); }

std::vector<std::string> KcmStandin::requestLog() const
{
    std::vector<std::string> lines;
    // A log that cannot be opened gives an empty list, not an error.
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string kcmKrb5Conf(const std::string& socketPath, const std::string& extra)
{
    return "[libdefaults]\n kcm_socket = " + socketPath + "\n" + extra;
}

}  // namespace vexo::test
