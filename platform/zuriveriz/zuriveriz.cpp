// Stand-in for the auditing product's audit-trail library. It answers the
// version and installation-name entry points from the control file
// "zuriveriz.standin" next to itself, and records every call, with the
// decoded "Send" records, in "zuriveriz.calls" in the same directory, so that
// tests can read back what the audit trail handed over. Built three times:
// complete, without AtapiGetInstallationName (ZURIVERIZ_NO_INSTNAME) and
// without AtapiCommand (ZURIVERIZ_NO_COMMAND).
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

struct Control {
    int version[3] = {1, 0, 0};
    int minVersion[3] = {1, 0, 0};
    bool hasInstallationName = false;
    std::string installationName;
    std::map<std::string, std::deque<int>> results;  // "Send" -> scripted results
    std::map<std::string, int> errnos;
    std::string throwSend;  // "std", "int" or empty
    std::string directory;
};

std::mutex& stateMutex()
{
    static std::mutex m;
    return m;
}

// Freed when the library is unloaded (dlclose, or the loader's last step at
// exit), not by an exit handler: the caller may still send its exit-time
// "Disconnect" from its own exit handlers, which run before that.
Control* g_control = nullptr;

Control& control()
{
    if (g_control == nullptr)
        g_control = new Control;
    return *g_control;
}

__attribute__((destructor)) void freeControl()
{
    delete g_control;
    g_control = nullptr;
}

std::atomic<int> g_inProgress{0};
int g_callLog = -1;

void parseVersion(const std::string& text, int (&out)[3])
{
    int a = 0, b = 0, c = 0;
    if (std::sscanf(text.c_str(), "%d.%d.%d", &a, &b, &c) == 3) {
        out[0] = a;
        out[1] = b;
        out[2] = c;
    }
}

std::string trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t");
    std::size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

void writeLine(const std::string& line)
{
    if (g_callLog < 0)
        return;
    std::string text = line + "\n";
    // One write per line: lines of concurrent callers never mix.
    ssize_t n = ::write(g_callLog, text.data(), text.size());
    (void)n;
}

__attribute__((constructor)) void loadControl()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&loadControl), &info) == 0 || info.dli_fname == nullptr)
        return;
    std::string path = info.dli_fname;
    std::size_t slash = path.rfind('/');
    Control& c = control();
    c.directory = slash == std::string::npos ? "." : path.substr(0, slash);
    g_callLog = ::open((c.directory + "/zuriveriz.calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::ifstream in(c.directory + "/zuriveriz.standin");
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (key == "version") {
            parseVersion(value, c.version);
        } else if (key == "min_version") {
            parseVersion(value, c.minVersion);
        } else if (key == "installation_name") {
            c.hasInstallationName = true;
            c.installationName = value;
        } else if (key.rfind("result.", 0) == 0) {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                c.results[key.substr(7)].push_back(std::atoi(item.c_str()));
        } else if (key.rfind("errno.", 0) == 0) {
            c.errnos[key.substr(6)] = std::atoi(value.c_str());
        } else if (key == "throw.Send") {
            c.throwSend = value;
        }
    }
}

__attribute__((destructor)) void closeCallLog()
{
    if (g_callLog >= 0)
        ::close(g_callLog);
    g_callLog = -1;
}

int logged(const char* entry, int result)
{
    writeLine(std::string(entry) + " " + std::to_string(result));
    return result;
}

std::string cQuoted(const char* text)
{
    if (text == nullptr)
        return "(null)";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (*p < 0x20 || *p == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", *p);
                out += hex;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
    return out + "\"";
}

template <typename T>
T at(const void* record, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

std::string decodeParam(const void* entry)
{
    const auto type = at<uint32_t>(entry, 0);
    const auto* value = at<const unsigned char*>(entry, 8);
    std::string out = std::to_string(type) + ":";
    if (value == nullptr)
        return out + "(null)";
    char text[64];
    switch (type) {
    case 1: case 2: case 10: case 11:
        std::snprintf(text, sizeof text, "%u", at<uint32_t>(value, 0));
        break;
    case 4: case 5:
        std::snprintf(text, sizeof text, "%d", at<int32_t>(value, 0));
        break;
    case 3:
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(at<uint64_t>(value, 0)));
        break;
    case 6:
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(at<int64_t>(value, 0)));
        break;
    case 7:
        std::snprintf(text, sizeof text, "%g", at<double>(value, 0));
        break;
    case 12:
        std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(at<int64_t>(value, 0)),
                      static_cast<long long>(at<int64_t>(value, 8)));
        break;
    case 8:
        return out + cQuoted(reinterpret_cast<const char*>(value));
    default:
        return out + "?";
    }
    return out + text;
}

std::string decodeSend(const void* r)
{
    std::string line;
    line += " product=" + cQuoted(at<const char*>(r, 8));
    line += " category=" + cQuoted(at<const char*>(r, 16));
    line += " eventId=" + std::to_string(at<uint32_t>(r, 24));
    const auto* time = at<const unsigned char*>(r, 32);
    if (time == nullptr) {
        line += " time=(null)";
    } else {
        char t[64];
        std::snprintf(t, sizeof t, " time=%lld.%06lld", static_cast<long long>(at<int64_t>(time, 0)),
                      static_cast<long long>(at<int64_t>(time, 8)));
        line += t;
    }
    line += " machine=" + cQuoted(at<const char*>(r, 40));
    line += " user=" + cQuoted(at<const char*>(r, 48));
    line += " sid=" + std::to_string(at<uint64_t>(r, 56));
    line += " session=" + cQuoted(at<const char*>(r, 64));
    line += " pid=" + std::to_string(at<uint64_t>(r, 72));
    const int count = at<int32_t>(r, 80);
    line += " count=" + std::to_string(count);
    line += " zero28=" + std::to_string(at<uint32_t>(r, 28));
    line += " zero56=" + std::to_string(at<uint64_t>(r, 56));
    line += " zero84=" + std::to_string(at<uint32_t>(r, 84));
    line += " zero100=" + std::to_string(at<uint32_t>(r, 100));
    const auto* entries = at<const unsigned char*>(r, 88);
    line += " params=[";
    for (int i = 0; i < count && entries != nullptr; ++i)
        line += (i ? " " : "") + decodeParam(entries + 16 * i);
    return line + "]";
}

int nextResult(const std::string& command)
{
    std::lock_guard<std::mutex> guard(stateMutex());
    auto found = control().results.find(command);
    if (found == control().results.end() || found->second.empty())
        return 0;
    int r = found->second.front();
    found->second.pop_front();
    return r;
}

int errnoOf(const std::string& command)
{
    std::lock_guard<std::mutex> guard(stateMutex());
    auto found = control().errnos.find(command);
    return found == control().errnos.end() ? 0 : found->second;
}

// The scripted exception of the first Send, once.
std::string takeThrow()
{
    std::lock_guard<std::mutex> guard(stateMutex());
    std::string t;
    t.swap(control().throwSend);
    return t;
}

bool recordIs(const void* args, const char* typeName)
{
    if (args == nullptr)
        return false;
    const char* name = at<const char*>(args, 0);
    return name != nullptr && std::strcmp(name, typeName) == 0;
}

[[maybe_unused]] int runCommand(const char* command, void* args)
{
    const std::string name = command != nullptr ? command : "";
    const char* typeName = name == "Send" ? "AtapiSendArgs"
                           : name == "Connect" ? "AtapiConnectArgs"
                           : name == "Disconnect" ? "AtapiDisconnectArgs"
                                                  : nullptr;
    if (typeName == nullptr) {
        writeLine("AtapiCommand " + cQuoted(command) + " 22 unknown-command");
        return 22;
    }
    if (!recordIs(args, typeName)) {
        writeLine(name + " 22 bad-record");
        return 22;
    }
    if (name == "Send") {
        std::string decoded = decodeSend(args);
        std::string t = takeThrow();
        if (t == "std") {
            writeLine("Send throw std" + decoded);
            throw std::runtime_error("zuriveriz stand-in: scripted exception");
        }
        if (t == "int") {
            writeLine("Send throw int" + decoded);
            throw 42;
        }
        int r = nextResult(name);
        if (r != 0) {
            int e = errnoOf(name);
            std::memcpy(static_cast<char*>(args) + 96, &e, sizeof e);
        }
        writeLine("Send " + std::to_string(r) + decoded);
        return r;
    }
    int r = nextResult(name);
    if (name == "Connect" && r != 0) {
        int e = errnoOf(name);
        std::memcpy(static_cast<char*>(args) + 8, &e, sizeof e);
    }
    return logged(name.c_str(), r);
}

// Counts callers inside the serialised entry points (all but
// AtapiGetInstallationName, which callers may use without the loader's lock);
// a second one at a time is an overlap.
class InProgress {
public:
    InProgress()
    {
        if (g_inProgress.fetch_add(1) > 0)
            writeLine("overlap");
    }
    ~InProgress() { g_inProgress.fetch_sub(1); }
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int AtapiGetVerMajor() { InProgress p; return logged("AtapiGetVerMajor", control().version[0]); }
__attribute__((visibility("default"))) int AtapiGetVerMinor() { InProgress p; return logged("AtapiGetVerMinor", control().version[1]); }
__attribute__((visibility("default"))) int AtapiGetVerPatch() { InProgress p; return logged("AtapiGetVerPatch", control().version[2]); }
__attribute__((visibility("default"))) int AtapiGetMinSupportVerMajor()
{
    InProgress p;
    return logged("AtapiGetMinSupportVerMajor", control().minVersion[0]);
}
__attribute__((visibility("default"))) int AtapiGetMinSupportVerMinor()
{
    InProgress p;
    return logged("AtapiGetMinSupportVerMinor", control().minVersion[1]);
}
__attribute__((visibility("default"))) int AtapiGetMinSupportVerPatch()
{
    InProgress p;
    return logged("AtapiGetMinSupportVerPatch", control().minVersion[2]);
}

#ifndef ZURIVERIZ_NO_INSTNAME
__attribute__((visibility("default"))) int AtapiGetInstallationName(char** name, int* flag)
{
    if (flag != nullptr)
        *flag = 0;
    if (name != nullptr)
        *name = control().hasInstallationName ? ::strdup(control().installationName.c_str()) : nullptr;
    return logged("AtapiGetInstallationName", 0);
}
#endif

#ifndef ZURIVERIZ_NO_COMMAND
__attribute__((visibility("default"))) int AtapiCommand(const char* command, void* args)
{
    InProgress p;
    return runCommand(command, args);
}
#endif

}  // extern "C"
