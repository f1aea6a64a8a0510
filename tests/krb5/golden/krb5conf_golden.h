// Golden krb5.conf edits: each directory under tests/fixtures/krb5conf/
// holds one case, run through updateKrb5Conf and compared byte for byte:
//   krb5.conf      the file before the edit (absent: no file)
//   config         "key=value" lines of the product configuration
//   driver         the driver's inputs, one per line:
//                    host <joined host name>   fqdn <the host's full name>
//                    domain <joined domain>    server <current server>
//                    site <domain> <site>      altupn <domain> <suffix>
//                    extra <realm> <host>
//   dcs            the discovery table: "<domain> <host>" per KDC, in
//                  order; "<domain> !" makes that domain's request raise
//   expected.conf  the file after the edit
//   relations      what stock libkrb5's profile library must read from it:
//                  "<section> [<realm>] <name> = <value>" per value, in order
//   log            texts that must each occur in one record
//   custom.conf    a custom krb5.conf ("file:" list; the case needs root)
//   domain_realm   the mapping file (the case needs root)
#pragma once

#include <gtest/gtest.h>
// The message-table declarations at the end of profile.h have no C linkage
// block of their own: included under one, as the krb5 layer does.
extern "C" {
#include <profile.h>
}

#include <dirent.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/dcinfo.h"
#include "krb5/krb5conf_edit.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "tests/krb5/unit/table_dc_lookup.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/source_dir.h"

namespace vexo::test::golden {

inline std::string fixtureRoot()
{
    return sourceDir() + "/tests/fixtures/krb5conf";
}

inline bool readFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream s;
    s << in.rdbuf();
    content = s.str();
    return true;
}

inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// The cases in name order; needsRoot picks those with a custom file or a
// mapping file.
inline std::vector<std::string> caseNames(bool needsRoot)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(fixtureRoot().c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string ignored;
        const std::string base = fixtureRoot() + "/" + name + "/";
        const bool root = readFile(base + "custom.conf", ignored) || readFile(base + "domain_realm", ignored);
        if (root == needsRoot) {
            names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

struct Case {
    std::string name;
    std::string dir;
    bool hasInput = false;
    std::string input;
    std::vector<std::pair<std::string, std::string>> config;
    std::map<std::string, std::vector<std::string>> driver;
    std::vector<std::pair<std::string, std::string>> dcs;
    std::string expected;
    std::vector<std::string> relations;
    std::vector<std::string> log;
    bool hasCustom = false;
    std::string custom;
    bool hasMapping = false;
    std::string mapping;
};

inline Case loadCase(const std::string& name)
{
    Case c;
    c.name = name;
    c.dir = fixtureRoot() + "/" + name + "/";
    c.hasInput = readFile(c.dir + "krb5.conf", c.input);
    std::string text;
    if (readFile(c.dir + "config", text)) {
        for (const std::string& line : lines(text)) {
            const size_t eq = line.find('=');
            c.config.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
        }
    }
    if (readFile(c.dir + "driver", text)) {
        for (const std::string& line : lines(text)) {
            const size_t blank = line.find(' ');
            c.driver[line.substr(0, blank)].push_back(blank == std::string::npos ? "" : line.substr(blank + 1));
        }
    }
    if (readFile(c.dir + "dcs", text)) {
        for (const std::string& line : lines(text)) {
            const size_t blank = line.find(' ');
            c.dcs.emplace_back(line.substr(0, blank), line.substr(blank + 1));
        }
    }
    EXPECT_TRUE(readFile(c.dir + "expected.conf", c.expected)) << name;
    if (readFile(c.dir + "relations", text)) {
        c.relations = lines(text);
    }
    if (readFile(c.dir + "log", text)) {
        c.log = lines(text);
    }
    c.hasCustom = readFile(c.dir + "custom.conf", c.custom);
    c.hasMapping = readFile(c.dir + "domain_realm", c.mapping);
    return c;
}

inline std::string first(const Case& c, const std::string& key)
{
    const auto found = c.driver.find(key);
    return found == c.driver.end() || found->second.empty() ? std::string() : found->second.front();
}

inline std::pair<std::string, std::string> split2(const std::string& text)
{
    const size_t blank = text.find(' ');
    return {text.substr(0, blank), blank == std::string::npos ? "" : text.substr(blank + 1)};
}

// The host's full name that fullHostName gives during the case.
inline std::string& caseFqdn()
{
    static std::string name;
    return name;
}

inline bool caseHostLookup(const std::string& /*name*/, std::string& official)
{
    official = caseFqdn();
    return true;
}

// Runs the edit of case c on path (the configuration's file) in the calling
// process, which must be a child of its own (the configuration, the
// discovery table and the host-name lookup are changed for good).
inline void runEdit(const Case& c, const std::string& path)
{
    for (const auto& [key, value] : c.config) {
        Props().put(key, value);
    }
    Props().put("agentrix.krb5.conf.file", path);
    TableDcLookup table;
    for (const auto& [domain, host] : c.dcs) {
        if (host == "!") {
            table.failing.insert(domain);
        } else {
            table.add(domain, SERVICE_KDC, host, 88);
        }
    }
    caseFqdn() = first(c, "fqdn");
    setHostNameLookup(&caseHostLookup);
    DomainSiteList sites;
    AltUpnMap altUpn;
    ExtraRealmServers extra;
    const auto listed = [&](const std::string& key) {
        const auto found = c.driver.find(key);
        return found == c.driver.end() ? std::vector<std::string>() : found->second;
    };
    for (const std::string& s : listed("site")) {
        sites.push_back(split2(s));
    }
    for (const std::string& s : listed("altupn")) {
        const auto [domain, suffix] = split2(s);
        altUpn[domain].push_back(suffix);
    }
    for (const std::string& s : listed("extra")) {
        const auto [realm, host] = split2(s);
        extra[realm].push_back(host);
    }
    // Driver inputs may carry escapes for bytes a line cannot hold.
    const auto unescape = [](std::string text) {
        for (size_t at; (at = text.find("\\n")) != std::string::npos;) {
            text.replace(at, 2, "\n");
        }
        return text;
    };
    for (auto& [domain, suffixes] : altUpn) {
        for (std::string& suffix : suffixes) {
            suffix = unescape(suffix);
        }
    }
    updateKrb5Conf(first(c, "host"), first(c, "domain"), unescape(first(c, "server")), sites,
                   c.driver.count("altupn") ? &altUpn : nullptr, c.driver.count("extra") ? &extra : nullptr);
}

// What profile_get_values reads for each relation path of the case, in the
// order of the case's "relations" lines.
inline void checkRelations(const Case& c, const std::string& path)
{
    profile_t profile = nullptr;
    ASSERT_EQ(profile_init_path(path.c_str(), &profile), 0) << c.name << ": the profile library refuses the output";
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> wanted;
    for (const std::string& line : c.relations) {
        const size_t eq = line.find(" = ");
        std::istringstream names(line.substr(0, eq));
        std::vector<std::string> key;
        for (std::string n; names >> n;) {
            key.push_back(n);
        }
        const std::string value = eq == std::string::npos ? "" : line.substr(eq + 3);
        auto at = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == key; });
        if (at == wanted.end()) {
            wanted.push_back({key, {}});
            at = wanted.end() - 1;
        }
        at->second.push_back(value);
    }
    for (const auto& [key, values] : wanted) {
        std::vector<const char*> query;
        for (const std::string& n : key) {
            query.push_back(n.c_str());
        }
        query.push_back(nullptr);
        char** got = nullptr;
        std::vector<std::string> read;
        if (profile_get_values(profile, query.data(), &got) == 0) {
            for (char** v = got; *v != nullptr; ++v) {
                read.emplace_back(*v);
            }
            profile_free_list(got);
        }
        EXPECT_EQ(read, values) << c.name << ": " << ::testing::PrintToString(key);
    }
    profile_release(profile);
}

inline void checkOutcome(const Case& c, const std::string& path)
{
    std::string written;
    ASSERT_TRUE(readFile(path, written)) << c.name;
    // For reviewing a changed case: the files written go to this directory.
    if (const char* out = ::getenv("VEXO_KRB5CONF_GOLDEN_OUT")) {
        std::ofstream(std::string(out) + "/" + c.name + ".conf", std::ios::binary) << written;
    }
    EXPECT_EQ(written, c.expected) << c.name;
    checkRelations(c, path);
    for (const std::string& text : c.log) {
        EXPECT_EQ(RecordCapture::count(text), 1u) << c.name << ": " << text;
    }
}

}  // namespace vexo::test::golden
