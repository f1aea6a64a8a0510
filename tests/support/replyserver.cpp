/*
 * Puts together the command line of the Python server, starts it and waits for its log to say
 * "ready". The request log and the server's own log lie in m_dir, which lives as long as the
 * object, so requests() reads from there what the server wrote.
 */
#include "tests/support/replyserver.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vexo::test {

ReplyServer::ReplyServer(const std::string& scenario, std::string address, int port, const std::string& transport)
    : m_address(std::move(address)), m_dir("reply")
{
    std::string scenarioFile;
    if (!scenario.empty() && scenario[0] == '{') {
        scenarioFile = m_dir.path() + "/scenario.json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the server is started on it.
        std::ofstream(scenarioFile) << scenario;
    } else {
        // The name becomes part of a path; without a slash it cannot lead out of the scenarios
        // directory.
        if (scenario.find('/') != std::string::npos)
            throw std::invalid_argument("scenario name with '/': " + scenario);
        scenarioFile = sourceDir() + "/tests/lab/scenarios/" + scenario + ".json";
    }
    // The request log has the lab's layout, so Lab reads it back.
    std::filesystem::create_directories(m_dir.path() + "/requests");
    std::vector<std::string> argv{"/usr/bin/python3", sourceDir() + "/tests/lab/replyserver.py",
                                  "--scenario", scenarioFile,
                                  "--address", m_address,
                                  "--log", m_dir.path() + "/requests/reply-1.log"};
    if (port > 0) {
        argv.push_back("--port");
        argv.push_back(std::to_string(port));
    }
    if (!transport.empty()) {
        argv.push_back("--transport");
        argv.push_back(transport);
    }
    m_process.start(argv, m_dir.path() + "/server.log");
    if (!m_process.waitForLog("ready", std::chrono::seconds(10))) {
        // A constructor that throws runs no ~ReplyServer(), so the process is stopped here.
        m_process.stop();
        throw std::runtime_error("reply server " + scenario + " did not start: " + m_process.logTail());
    }
}

ReplyServer::~ReplyServer()
{
    stop();
}

std::vector<LabRequest> ReplyServer::requests() const
{
    // The "1" goes with the reply-1.log that the constructor names.
    return Lab::parse("VEXO_LAB_NAME='local'\nVEXO_LAB_DIR='" + m_dir.path() + "'\n").requests("1");
}

void ReplyServer::stop()
{
    m_process.stop();
}

}  // namespace vexo::test
