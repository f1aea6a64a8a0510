// fuzz-depends: vexo_krb5
// Bytes as a krb5.conf and a custom krb5.conf: the input up to the first
// "\n%%\n" is the file, the lines after it the custom lines. The file is
// rewritten by writeKrb5Conf in a directory of the process's own (once with
// encryption-type lists, once with empty ones), then the three
// custom-merge section operations run over the result with those lines.
// Afterwards no ".tmp" may remain, the result must hold the managed section
// headers, and a file that stock libkrb5's profile library accepted must
// still be one it accepts.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krb5/krb5conf_data.h"
#include "krb5/krb5conf_edit.h"
#include "krb5/krb5conf_sections.h"
#include "runtime/error_util.h"

// The message-table declarations at the end of profile.h have no C linkage
// block of their own.
extern "C" {
#include <profile.h>
}

namespace {

struct Scratch {
    std::string dir;
    Scratch()
    {
        char tmpl[] = "/tmp/krb5conffuzz.XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir = tmpl;
    }
    ~Scratch()
    {
        for (const char* name : {"/krb5.conf", "/krb5.conf.1", "/krb5.conf.2", "/krb5.conf.tmp"})
            unlink((dir + name).c_str());
        rmdir(dir.c_str());
    }
};

vexo::Krb5ConfData record(bool withEncTypes)
{
    vexo::Krb5ConfData data;
    vexo::setDefaultDomainRealm(data, "example.com", "EXAMPLE.COM");
    vexo::addDomainRealm(data, "EXAMPLE.COM", "dc1.example.com", false, true);
    vexo::addDomainRealm(data, "OTHER.ORG", "dc1.other.org", false, true);
    vexo::addExtraRealmServers(data, {{"EXTRA.NET", {"kdc.extra.net"}}});
    if (withEncTypes) {
        data.addTktEncType("aes256-cts");
        data.addTgsEncType("aes256-cts");
        data.addPermittedEncType("aes256-cts");
    }
    return data;
}

// Whether stock libkrb5's profile library reads the file.
bool profileAccepts(const std::string& path)
{
    profile_t profile = nullptr;
    if (profile_init_path(path.c_str(), &profile) != 0)
        return false;
    profile_release(profile);
    return true;
}

using CustomOp = void (*)(const vexo::Krb5ConfData&, const std::vector<std::string>&, std::istream&, std::ostream&,
                          std::string&, const std::string&, bool&);

// Runs op section after section over text until the input ends.
std::string runOp(CustomOp op, const vexo::Krb5ConfData& data, const std::vector<std::string>& custom,
                  const std::string& text, const std::string& header)
{
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    bool eof = false;
    for (int guard = 0; !eof && guard < 100000; ++guard) {
        out << line << '\n';
        op(data, custom, in, out, line, header, eof);
    }
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Scratch scratch;
    if (scratch.dir.empty())
        return 0;
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    const size_t split = input.find("\n%%\n");
    const std::string conf = input.substr(0, split);
    std::vector<std::string> custom;
    if (split != std::string::npos) {
        std::istringstream lines(input.substr(split + 4));
        for (std::string line; std::getline(lines, line);)
            custom.push_back(line);
    }
    const std::string path = scratch.dir + "/krb5.conf";
    for (const bool withEncTypes : {true, false}) {
        unlink((path + ".1").c_str());
        unlink((path + ".2").c_str());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << conf;
        const bool acceptedBefore = profileAccepts(path);
        vexo::Krb5ConfData data = record(withEncTypes);
        try {
            vexo::writeKrb5Conf(data, path);
        } catch (const VEXOException&) {
            continue;
        }
        if (access((path + ".tmp").c_str(), F_OK) == 0)
            __builtin_trap();
        if (acceptedBefore && !profileAccepts(path))
            __builtin_trap();
        std::ifstream in(path, std::ios::binary);
        std::stringstream written;
        written << in.rdbuf();
        const std::string text = written.str();
        // Headers are recognised in any letter case; missing ones are appended.
        std::string lower = text;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* header : {"[libdefaults]", "[domain_realm]", "[realms]"}) {
            if (lower.find(header) == std::string::npos)
                __builtin_trap();
        }
        (void)runOp(vexo::updateLibDefaultsOrDomainRealmSectionCustom, data, custom, text, "[libdefaults]");
        (void)runOp(vexo::updateRealmsSectionCustom, data, custom, text, "[realms]");
        (void)runOp(vexo::replaceSectionCustom, data, custom, text, "[logging]");
    }
    return 0;
}
