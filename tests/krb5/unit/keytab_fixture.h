// Keytab files for tests, written byte by byte in the MIT file format
// (version 0x0502, big-endian) without the Kerberos library, and listings
// by klist, a reader independent of the code under test.
#pragma once

#include <dirent.h>
#include <stdio.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vexo::test {

// A krb5.conf whose only KDC is a closed port on loopback: nothing a test
// does reaches the network.
inline const char CLOSED_KDC_CONF[] =
    "[libdefaults]\n default_realm = VEXOLAB.TEST\n dns_lookup_kdc = false\n"
    "[realms]\n VEXOLAB.TEST = {\n  kdc = 127.0.0.1:9\n  kpasswd_server = 127.0.0.1:9\n }\n";

// How many names the directory holds (temporary copies left behind show).
inline size_t dirEntryCount(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* ent = ::readdir(d)) {
            const std::string name = ent->d_name;
            n += name != "." && name != "..";
        }
        ::closedir(d);
    }
    return n;
}

struct FixtureEntry {
    std::string principal;  // "comp/comp@REALM"
    uint32_t timestamp;
    uint32_t kvno;
    int enctype;
    std::string key;
};

inline void putU16(std::string& out, uint32_t v)
{
    out.push_back(static_cast<char>((v >> 8) & 0xff));
    out.push_back(static_cast<char>(v & 0xff));
}

inline void putU32(std::string& out, uint32_t v)
{
    putU16(out, v >> 16);
    putU16(out, v & 0xffff);
}

inline void putCounted(std::string& out, const std::string& s)
{
    putU16(out, static_cast<uint32_t>(s.size()));
    out += s;
}

inline std::string entryBytes(const FixtureEntry& e)
{
    const auto at = e.principal.rfind('@');
    const std::string realm = e.principal.substr(at + 1);
    std::vector<std::string> parts;
    std::stringstream names(e.principal.substr(0, at));
    for (std::string part; std::getline(names, part, '/');) {
        parts.push_back(part);
    }
    std::string body;
    putU16(body, static_cast<uint32_t>(parts.size()));
    putCounted(body, realm);
    for (const auto& p : parts) {
        putCounted(body, p);
    }
    putU32(body, 1);  // KRB5_NT_PRINCIPAL
    putU32(body, e.timestamp);
    body.push_back(static_cast<char>(e.kvno & 0xff));
    putU16(body, static_cast<uint32_t>(e.enctype));
    putCounted(body, e.key);
    putU32(body, e.kvno);
    std::string out;
    putU32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

inline std::string keytabBytes(const std::vector<FixtureEntry>& entries)
{
    std::string out("\x05\x02", 2);
    for (const auto& e : entries) {
        out += entryBytes(e);
    }
    return out;
}

inline void writeKeytab(const std::string& path, const std::vector<FixtureEntry>& entries)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << keytabBytes(entries);
}

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// klist -k -t -e -K of the file, times in UTC (options: without -t).
inline std::string klistListing(const std::string& path, const char* options = "-k -t -e -K")
{
    const std::string cmd = std::string("TZ=UTC klist ") + options + " 'FILE:" + path + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n = 0;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
            out.append(buf, n);
        }
        ::pclose(p);
    }
    // The first line names the keytab; the entries are what matter.
    const auto nl = out.find('\n');
    return nl == std::string::npos ? out : out.substr(nl + 1);
}

}  // namespace vexo::test
