// The peer tests' frame: the lab this process runs in (the test is skipped
// outside one), a private mount namespace on the lab's client host with its
// own resolv.conf, hosts, nsswitch.conf and configuration file, the built
// program run there, and golden console texts with the lab's addresses put
// in. Base is the check tests' fixture of the program (fresh run settings).
// The program's target defines HOSTPROBE_BINARY and HOSTPROBE_GOLDEN_DIR.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/properties.h"
#include "tests/support/build_paths.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"

namespace vexo::test {

// The built program with these arguments; standard output and error
// captured. The marginal threshold is raised from its tenth of a second:
// a controller that is slow to answer on a loaded machine must not change
// the outcome (the sandbox tests check the threshold itself). No terminal
// and an empty standard input: a password prompt reads end of file at once
// instead of waiting for a person.
inline ChildResult runHostprobe(const std::vector<std::string>& words) {
    return runCaptured([&] {
        const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (none < 0 || ::dup2(none, STDIN_FILENO) < 0 || ::setsid() < 0) {
            return 97;
        }
        std::vector<std::string> all{HOSTPROBE_BINARY, "-T", "5"};
        all.insert(all.end(), words.begin(), words.end());
        Args args(all);
        ::execv(args.argv()[0], args.argv());
        return 96;
    });
}

inline std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A golden file ("net/dc_only.txt") with the lab's addresses put in. A
// result header that holds an address is laid out again to the console's
// columns (identifier in 8, description in 60); comment lines stay as they
// are.
inline std::string golden(const std::string& name, const Lab& lab) {
    std::istringstream in(fileText(std::string(HOSTPROBE_GOLDEN_DIR) + "/" + name));
    std::string text;
    for (std::string line; std::getline(in, line);) {
        std::size_t at = line.find("@DC_IP@");
        if (at != std::string::npos) {
            line.replace(at, 7, lab.dcIp());
            std::size_t idEnd = line.find(" : ");
            std::size_t statusStart = line.rfind(": ");
            if (line[0] != ' ' && idEnd != std::string::npos && statusStart > idEnd + 3) {
                std::string description = line.substr(idEnd + 3, statusStart - idEnd - 3);
                description.resize(std::max<std::size_t>(description.size(), 60), ' ');
                line = line.substr(0, idEnd + 3) + description + line.substr(statusStart);
            }
        }
        text += line + '\n';
    }
    return text;
}

// The value of "key = value" (or "key: value") in a tool's output, or "".
inline std::string toolValue(const std::string& output, const std::string& key) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) {
            std::size_t at = line.find_first_not_of(" =:\t", key.size());
            return at == std::string::npos ? "" : line.substr(at);
        }
    }
    return "";
}

// Records for the lab's second DNS server (`scripts/lab start dns2
// --records FILE`): the lab's own with `extra` lines, without the lines that
// start with `drop`.
inline std::string dns2Records(const Lab& lab, const std::string& extra, const std::string& drop = "") {
    std::string dcIp = lab.dcIp();
    std::vector<std::string> octets;
    std::istringstream parts(dcIp);
    for (std::string octet; std::getline(parts, octet, '.');) {
        octets.push_back(octet);
    }
    const std::string ptr = octets[3] + "." + octets[2] + "." + octets[1] + "." + octets[0] + ".in-addr.arpa";
    std::istringstream in(fileText(sourcePath("tests/lab/templates/dns2-records.in")));
    std::string out;
    for (std::string line; std::getline(in, line);) {
        for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                 {"@NAME@", lab.name()}, {"@DOMAIN@", lab.domain()}, {"@DC_NAME@", lab.dcName()},
                 {"@DC_IP@", dcIp}, {"@DC_PTR@", ptr}}) {
            for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key)) {
                line.replace(at, key.size(), value);
            }
        }
        if (!drop.empty() && line.rfind(drop, 0) == 0) {
            continue;
        }
        out += line + '\n';
    }
    return out + extra;
}

template <class Base>
class LabPeer : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        try {
            m_lab = std::make_unique<Lab>(Lab::fromEnvironment());
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
    }

    const Lab& lab() const { return *m_lab; }

    // Runs `body` in a private mount namespace with these files.
    void runWith(const std::string& resolvConf, const std::string& hosts, const std::string& configuration,
                 const std::function<void()>& body) {
        Sandbox sandbox;
        sandbox.seed("/etc/resolv.conf", resolvConf)
            .seed("/etc/hosts", hosts)
            .seed("/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files dns\n")
            .seed(Properties::CONFIG_PATH, configuration);
        sandbox.run([&] {
            Props(false, true);
            body();
        });
    }

    // resolv.conf naming the lab's domain controller only.
    std::string dcOnly() const { return "search vexolab.test\nnameserver " + lab().dcIp() + "\n"; }

private:
    std::unique_ptr<Lab> m_lab;
};

}  // namespace vexo::test
