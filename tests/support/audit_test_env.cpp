#include "tests/support/audit_test_env.h"

#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/build_paths.h"

namespace vexo::test {
namespace {

void dropRecord(int, const char*) {}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string standinBuildDir() { return ZURIVERIZ_BUILD_DIR; }

std::string slurpFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string after(const std::string& text, const std::string& marker)
{
    std::size_t at = text.find(marker);
    return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

AuditTestEnv::AuditTestEnv(std::initializer_list<std::pair<std::string, std::string>> keys)
{
    char pattern[] = "/tmp/audit-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    std::filesystem::create_directories(m_dir + "/lib");
    std::filesystem::create_directories(m_dir + "/data");
    m_path = std::make_unique<ScopedZqLibPath>(libPath());

    // Nothing reaches the machine's syslog, not even while the
    // configuration is first read.
    MessageWriter previous = setMessageWriter(&dropRecord);
    Properties& props = Props();
    props.put("logger.destination", m_dir + "/audit.log");
    props.put("logger.file.flush.frequency", "1");
    props.put("log.audittrail", "DEBUG");
    for (const auto& [key, value] : keys)
        props.put(key, value);
    Logger::ReconfigureLevels(props);
    // The log file opens only once records are no longer diverted.
    setMessageWriter(previous == &dropRecord ? nullptr : previous);
    configureDestination(props, true);
    chgDataDir(m_dir + "/data/");
}

AuditTestEnv::~AuditTestEnv()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void AuditTestEnv::placeLibrary(const std::string& variant, const std::string& control)
{
    writeFile(libDir() + "/zuriveriz.standin", control);
    std::filesystem::copy_file(standinBuildDir() + "/" + variant + ".so", libPath(),
                               std::filesystem::copy_options::overwrite_existing);
}

void AuditTestEnv::placeFile(const std::string& content) { writeFile(libPath(), content); }

std::vector<std::string> AuditTestEnv::logLines() const { return splitLines(slurpFile(m_dir + "/audit.log")); }

std::vector<std::string> AuditTestEnv::callLines() const
{
    return splitLines(slurpFile(libDir() + "/zuriveriz.calls"));
}

static std::vector<std::string> holding(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos)
            out.push_back(line);
    }
    return out;
}

std::vector<std::string> AuditTestEnv::logMatching(const std::string& text) const { return holding(logLines(), text); }

std::vector<std::string> AuditTestEnv::callsMatching(const std::string& text) const
{
    return holding(callLines(), text);
}

template <typename T>
ParamBuilder& ParamBuilder::add(uint32_t type, T value)
{
    AuditTrailParamList::store(m_list.append(type), &value, sizeof value);
    return *this;
}

ParamBuilder& ParamBuilder::text(const char* value)
{
    AuditTrailParam& record = m_list.append(AUDIT_PARAM_UTF8STRING);
    if (value != nullptr)
        AuditTrailParamList::store(record, value, static_cast<uint32_t>(std::strlen(value) + 1));
    return *this;
}
ParamBuilder& ParamBuilder::u32(uint32_t value) { return add(AUDIT_PARAM_UINT32, value); }
ParamBuilder& ParamBuilder::u64(uint64_t value) { return add(AUDIT_PARAM_UINT64, value); }
ParamBuilder& ParamBuilder::i32(int32_t value) { return add(AUDIT_PARAM_INT32, value); }
ParamBuilder& ParamBuilder::i64(int64_t value) { return add(AUDIT_PARAM_INT64, value); }
ParamBuilder& ParamBuilder::real(double value) { return add(AUDIT_PARAM_FLOAT, value); }
ParamBuilder& ParamBuilder::time(int64_t seconds, int64_t microseconds)
{
    struct timeval tv {};
    tv.tv_sec = seconds;
    tv.tv_usec = microseconds;
    return add(AUDIT_PARAM_EPOCHTIME, tv);
}
ParamBuilder& ParamBuilder::nullOf(uint32_t type)
{
    m_list.append(type);
    return *this;
}

}  // namespace vexo::test
