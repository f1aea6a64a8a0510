/*
 * Reads the lab's settings from KEY=value files and drives the lab by running its script in a
 * child process. The static readers all end in parse(), which fills the map that value() looks up.
 * Service and DcProfile tie a script action to an object's lifetime: the constructor applies it
 * and the destructor undoes it. Both keep a pointer to their Lab, which therefore has to outlive
 * them.
 */
#include "tests/support/lab.h"

#include "runtime/safe_util.h"
#include "tests/support/source_dir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexo::test {
namespace {

// KEY='value' or KEY=value; anything else (comments, blank lines) is skipped.
bool parseLine(const std::string& line, std::string& key, std::string& value)
{
    // The first '=' splits the line, so A_1='x=y' gives the key A_1 and the value x=y. Keys hold
    // only capitals, digits and underscores. The outputs may be overwritten even when the result
    // is false, so callers use them only on true.
    const auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || line[0] == '#')
        return false;
    key = line.substr(0, eq);
    for (char c : key) {
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
              c == '_'))
            return false;
    }
    value = line.substr(eq + 1);
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = value.substr(1, value.size() - 2);
    return true;
}

std::vector<uint8_t> fromHex(const std::string& hex)
{
    // A single "-" stands for a request without bytes.
    if (hex == "-")
        return {};
    const bool digits =
        std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    // Two digits make one byte, so an odd count is refused before the output is sized: "0a1f"
    // gives 2 bytes.
    if (!digits || hex.size() % 2 != 0)
        throw std::runtime_error("bad hex in a request log: " + hex);
    std::vector<uint8_t> out(hex.size() / 2);
    hexToBytes(hex, out.data(), out.size());
    return out;
}

}  // namespace

Lab Lab::fromEnvironment()
{
    const char* dir = std::getenv("VEXO_LAB_DIR");
    if (dir == nullptr || *dir == '\0')
        throw std::runtime_error("not inside the test lab: run through scripts/lab exec");
    return fromFile(std::string(dir) + "/lab.env");
}

Lab Lab::fromFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path + " (is the lab up? run through scripts/lab exec)");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

Lab Lab::parse(const std::string& text)
{
    Lab lab;
    std::istringstream in(text);
    std::string line;
    std::string key;
    std::string value;
    while (std::getline(in, line)) {
        // When a key appears twice, the later line wins.
        if (parseLine(line, key, value))
            lab.m_values[key] = value;
    }
    // Skipped lines raise no error, so this required key is what tells a lab file from unrelated
    // text.
    if (lab.m_values.find("VEXO_LAB_NAME") == lab.m_values.end())
        throw std::runtime_error("not a lab.env: no VEXO_LAB_NAME");
    return lab;
}

std::string Lab::script()
{
    return sourceDir() + "/scripts/lab";
}

Shredder Lab::readSecret(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read secret file " + path);
    std::string line;
    // Only the first line is the secret, without its line break; an empty file gives an empty
    // secret.
    std::getline(in, line);
    return Shredder(std::move(line));
}

const std::string& Lab::value(const std::string& key) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        throw std::out_of_range("lab.env has no " + key);
    return it->second;
}

std::vector<std::string> Lab::replyIps() const
{
    std::vector<std::string> ips;
    std::istringstream in(value("VEXO_LAB_REPLY_IPS"));
    std::string ip;
    while (in >> ip)
        ips.push_back(ip);
    return ips;
}

std::string Lab::requestLogPath(const std::string& id) const
{
    return dir() + "/requests/reply-" + id + ".log";
}

std::vector<LabRequest> Lab::requests(const std::string& id) const
{
    std::vector<LabRequest> out;
    // A log that does not exist yet reads as no requests.
    std::ifstream in(requestLogPath(id));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        LabRequest r;
        std::string hex;
        if (!(fields >> r.time >> r.transport >> r.source >> hex))
            throw std::runtime_error("bad request log line: " + line);
        r.bytes = fromHex(hex);
        // Whatever follows the four required fields is kept whole, spaces included. A line that
        // ends after the hex leaves the details empty.
        std::getline(fields >> std::ws, r.details);
        out.push_back(std::move(r));
    }
    return out;
}

Lab Lab::kerberosFixture() const
{
    const int rc = runScript({"fixture", "kerberos"});
    if (rc != 0)
        throw std::runtime_error("scripts/lab fixture kerberos failed with status " + std::to_string(rc));
    // The file goes through the same parse(), so it must name the lab as well. The result is a
    // separate Lab; this one is unchanged.
    return fromFile(dir() + "/kerberos.env");
}

int Lab::runScript(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{script(), "--name", name()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // These pointers lead into the strings of argv, which must not change or grow from here until
    // the exec.
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // The script reads end of file instead of taking the test's own input.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, STDIN_FILENO);
        ::execv(raw[0], raw.data());
        std::fprintf(stderr, "exec %s: %s\n", raw[0], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    // A signal caught by the test can interrupt the wait, which is then taken up again so that the
    // child is still reaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shell's convention: a script killed by SIGKILL (9) returns 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Lab::Service::Service(const Lab& lab, std::string name, std::vector<std::string> options) : m_lab(&lab)
{
    std::vector<std::string> args{"start", name};
    args.insert(args.end(), options.begin(), options.end());
    m_stopArgs = {"stop", name};
    if (name == "reply") {
        // Stopping a reply service needs the same id it was started with: "--id 2" is repeated in
        // the stop arguments. Writing the bound as i + 1 keeps it right for an empty list and
        // ignores an "--id" with no value after it.
        for (size_t i = 0; i + 1 < options.size(); ++i) {
            if (options[i] == "--id")
                m_stopArgs = {"stop", name, "--id", options[i + 1]};
        }
    }
    const int rc = lab.runScript(args);
    if (rc != 0) {
        m_stopArgs.clear();
        throw std::runtime_error("scripts/lab start " + name + " failed with status " + std::to_string(rc));
    }
}

Lab::Service::Service(Service&& other) noexcept : m_lab(other.m_lab), m_stopArgs(std::move(other.m_stopArgs))
{
    // Empty stop arguments mean there is nothing to stop, so clearing them leaves the new object
    // alone responsible for the service.
    other.m_stopArgs.clear();
}

Lab::Service::~Service()
{
    try {
        stop();
    } catch (...) {
        // A destructor cannot report; `down` ends whatever is left.
    }
}

void Lab::Service::stop()
{
    if (m_stopArgs.empty())
        return;
    // The arguments are given up before the script runs, so a second call, or the destructor after
    // a failed stop, does nothing. The script's exit status is not reported.
    const auto args = std::move(m_stopArgs);
    m_stopArgs.clear();
    m_lab->runScript(args);
}

Lab::DcProfile::DcProfile(const Lab& lab, const std::string& profile) : m_lab(&lab)
{
    const int rc = lab.runScript({"dc-profile", profile});
    // The destructor does not run for an object whose constructor throws, so the default profile
    // has to be restored here.
    if (rc != 0) {
        // Whatever half happened is undone.
        lab.runScript({"dc-profile", "default"});
        throw std::runtime_error("scripts/lab dc-profile " + profile + " failed with status " + std::to_string(rc));
    }
}

Lab::DcProfile::~DcProfile()
{
    try {
        m_lab->runScript({"dc-profile", "default"});
    } catch (...) {
        // A destructor cannot report: `scripts/lab dc-profile default` undoes it.
    }
}

}  // namespace vexo::test
