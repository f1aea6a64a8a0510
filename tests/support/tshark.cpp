#include "tests/support/tshark.h"

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexo::test {

TsharkCapture::TsharkCapture(const std::string& captureFilter, const std::string& interface)
    : m_dir("tshark"), m_file(m_dir.path() + "/capture.pcapng")
{
    // dumpcap alone writes the file: tshark would only start it for us, after
    // loading every dissector (about a second of processor time a capture).
    std::vector<std::string> argv{"dumpcap", "-q", "-i", interface, "-w", m_file};
    if (!captureFilter.empty()) {
        argv.push_back("-f");
        argv.push_back(captureFilter);
    }
    m_process.start(argv, m_dir.path() + "/dumpcap.log");
    // dumpcap names its file once the interface is open with the filter in
    // place: every packet from then on is recorded.
    awaitLog("File: ", "dumpcap never started capturing: ");
}

void TsharkCapture::awaitLog(const std::string& text, const std::string& failure)
{
    if (!m_process.waitForLog(text, std::chrono::seconds(30))) {
        m_process.stop();
        throw std::runtime_error(failure + m_process.logTail());
    }
}

TsharkCapture::~TsharkCapture()
{
    m_process.stop(SIGINT);
}

void TsharkCapture::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // dumpcap writes what the kernel handed it, in batches and later on a
    // busy machine: wait until the file has stopped growing for a moment
    // (ten seconds at most) before asking it to finish the file.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    auto size = std::filesystem::file_size(m_file, error);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto now = std::filesystem::file_size(m_file, error);
        if (now == size || std::chrono::steady_clock::now() > limit)
            break;
        size = now;
    }
    m_process.stop(SIGINT);
}

std::vector<std::vector<std::string>> TsharkCapture::fields(const std::vector<std::string>& names,
                                                            const std::string& displayFilter)
{
    stop();
    std::vector<std::string> argv{"tshark", "-r", m_file, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a",
                                  "-E", "aggregator=,"};
    for (const auto& n : names) {
        argv.push_back("-e");
        argv.push_back(n);
    }
    if (!displayFilter.empty()) {
        argv.push_back("-Y");
        argv.push_back(displayFilter);
    }
    // tshark's notes on standard error would read as rows.
    const ToolResult r = runTool(argv, "", false);
    if (r.exitCode != 0)
        throw std::runtime_error("tshark -r " + m_file + " failed with " + std::to_string(r.exitCode));
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace vexo::test
