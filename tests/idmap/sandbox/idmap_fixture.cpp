#include "tests/idmap/sandbox/idmap_fixture.h"

#include "dirapi.h"
#include "dirapi_standin.h"
#include "tests/support/build_paths.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace vexo::test::idmap {
namespace fs = std::filesystem;

DirTable::DirTable(uint64_t seed) : rng_(seed) {}

std::string DirTable::randomName(const char* prefix)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<int> pick(0, sizeof letters - 2);
    std::string name = prefix;
    for (int i = 0; i < 8; ++i)
        name += letters[pick(rng_)];
    return name;
}

uint32_t DirTable::unusedId()
{
    std::uniform_int_distribution<uint32_t> pick(10000, 2000000000);
    for (;;) {
        uint32_t id = pick(rng_);
        if (ids_.insert(id).second)
            return id;
    }
}

RandomSid DirTable::unknownSid()
{
    // Random SIDs collide with probability nil; the table's are random too.
    return randomSid(rng_);
}

Principal& DirTable::add(const std::string& category)
{
    RandomSid random = randomSid(rng_);
    Principal p;
    p.category = category;
    p.name = randomName(category == "Group" ? "g" : "u");
    p.unixName = randomName("x");
    p.sidText = random.text;
    p.sid = random.sid;
    p.uid = unusedId();
    p.gid = unusedId();
    p.uidText = std::to_string(p.uid);
    p.gidText = std::to_string(p.gid);
    p.level = std::to_string(std::uniform_int_distribution<int>(0, 3)(rng_));
    rows_.push_back(p);
    return rows_.back();
}

void DirTable::control(const std::string& line) { controls_.push_back(line); }

std::string DirTable::text() const
{
    std::string out = "# category\tname\t_UnixName\t_SID\t_Uid\t_Gid\tlevel\n";
    for (const auto& line : controls_)
        out += line + "\n";
    for (const auto& p : rows_)
        out += p.category + "\t" + p.name + "\t" + p.unixName + "\t" + p.sidText + "\t" + p.uidText + "\t" +
               p.gidText + "\t" + p.level + "\n";
    return out;
}

void inStandinSandbox(const std::function<void()>& body)
{
    Sandbox sandbox;
    sandbox.overlay("/usr");
    sandbox.run([&] {
        fs::create_directories("/usr/share/tolvenor/lib");
        fs::create_directories("/usr/share/tolvenor/standin");
        fs::copy_file(IDMAP_DIRAPI_PATH, kStandinLib, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chmod(kStandinLib, 0755), 0);
        clearCallLog();
        body();
    });
}

void writeTable(const DirTable& table) { writeTableText(table.text()); }

void writeTableText(const std::string& text)
{
    std::ofstream out(DIRAPI_STANDIN_TABLE, std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << DIRAPI_STANDIN_TABLE;
}

std::string callLog()
{
    std::ifstream in(DIRAPI_STANDIN_CALL_LOG);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void clearCallLog()
{
    std::ofstream out(DIRAPI_STANDIN_CALL_LOG, std::ios::trunc);
}

std::string lastLiveLine()
{
    std::istringstream lines(callLog());
    std::string line;
    std::string live;
    while (std::getline(lines, line))
        if (line.rfind("live ", 0) == 0)
            live = line;
    return live;
}

std::string HarnessReply::get(const std::string& key) const
{
    for (const auto& [k, v] : fields)
        if (k == key)
            return v;
    return "<missing " + key + ">";
}

std::vector<std::string> HarnessReply::all(const std::string& key) const
{
    std::vector<std::string> values;
    for (const auto& [k, v] : fields)
        if (k == key)
            values.push_back(v);
    return values;
}

std::string shellQuote(const std::string& word)
{
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {

struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

}  // namespace

std::string runShell(const std::string& command)
{
    std::string output;
    std::unique_ptr<FILE, PipeCloser> pipe(popen((command + " 2>&1").c_str(), "r"));
    if (!pipe)
        return "<popen failed>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    return output;
}

HarnessRun runHarness(const std::string& plugin, const std::vector<std::string>& commands)
{
    const std::string input = "/tmp/idmap-harness-input";
    {
        std::ofstream out(input, std::ios::trunc);
        for (const auto& c : commands)
            out << c << "\n";
    }
    HarnessRun run;
    run.output = runShell(shellQuote(IDMAP_HARNESS_PATH) + " " + shellQuote(plugin) + " < " + input);
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("> ", 0) == 0) {
            run.replies.push_back({line.substr(2), {}});
            continue;
        }
        auto eq = line.find('=');
        if (run.replies.empty() || eq == std::string::npos)
            continue;
        run.replies.back().fields.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return run;
}

std::string sanitizerPrefix()
{
    const std::string sanitize = IDMAP_SANITIZE;
    if (sanitize.find("address") == std::string::npos)
        return "";
    return std::string("LD_PRELOAD=") + IDMAP_ASAN_RUNTIME + " ASAN_OPTIONS=detect_leaks=0 ";
}

void linkPluginAndPlainFile()
{
    ::unlink(kPluginLink);
    ASSERT_EQ(::symlink(IDMAP_KARVEX_PATH, kPluginLink), 0);
    std::ofstream(kPlainFile) << "plain\n";
}

std::string setcifsacl(const std::string& name)
{
    return runShell(sanitizerPrefix() + "setcifsacl -a " + shellQuote("ACL:" + name + ":ALLOWED/0x0/FULL") + " " +
                    kPlainFile);
}

std::string getcifsacl() { return runShell(sanitizerPrefix() + "getcifsacl " + kPlainFile); }

std::string codeText(int code) { return kivGetKivCodeStr(code); }

}  // namespace vexo::test::idmap
