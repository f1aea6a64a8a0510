// Host-side network checks and port probes: netcheck.sh, the IP
// diagnostics through the chosen resolver, the local SSH server, the
// /etc/hosts syntax check, and TCP and SMB port probes with time-outs.
#include "hostprobe/host_net_checks.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <limits>
#include <sstream>
#include <vector>

#include "runtime/config_file.h"
#include "runtime/osutil.h"
#include "hostprobe/check_groups.h"
#include "hostprobe/check_options.h"
#include "hostprobe/dns_server_checks.h"
#include "hostprobe/script_runner.h"
#include "hostprobe/test_result.h"
#include "hostprobe/work_area.h"
#include "net/netaddr.h"
#include "net/dnsutil.h"
#include "net/getip.h"
#include "wire/netbuf.h"
#include "net/inet.h"
#include "discovery/smbprobe.h"

namespace vexo {

namespace {

const int CONNECT_WAIT_SECONDS = 10;
// Lines are judged up to this many characters; the rest of a longer line is
// skipped.
const std::size_t HOSTS_LINE_BUFFER = 1024;
const char BLANKS[] = " \t\n";

// Closes a descriptor on every way out.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() { ::close(m_fd); }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

private:
    int m_fd;
};

void printErrno(const char* what, int error) {
    logLine() << what << error << ' ' << std::strerror(error) << '\n';
}

// The fault of one /etc/hosts line, or null when the line is correct or
// not judged (blank or comment).
const char* hostsLineFault(const std::string& line) {
    std::size_t first = line.find_first_not_of(BLANKS);
    if (first == std::string::npos || line[first] == '#') {
        return nullptr;
    }
    std::size_t afterAddress = line.find_first_not_of("1234567890.", first);
    if (afterAddress == std::string::npos) {
        return "Name after IP address expected";
    }
    std::size_t nameStart = line.find_first_not_of(BLANKS, afterAddress);
    if (nameStart == std::string::npos) {
        return "Name expected";
    }
    std::size_t nameEnd = line.find_first_of(BLANKS, nameStart);
    std::size_t dot = line.find('.', nameStart);
    if (dot == std::string::npos) {
        return "Canonical name missing";
    }
    if (nameEnd != std::string::npos && dot > nameEnd) {
        return "Canonical name in wrong position (should be first)";
    }
    return nullptr;
}

// Next line, at most HOSTS_LINE_BUFFER - 1 characters of it; false at the
// end of the stream.
bool readHostsLine(std::istream& in, std::string& line) {
    if (!in.good()) {
        return false;
    }
    char buffer[HOSTS_LINE_BUFFER];
    in.getline(buffer, sizeof buffer);
    std::streamsize got = in.gcount();
    if (in.bad() || (in.fail() && got == 0)) {
        return false;
    }
    if (in.fail()) {
        // Longer than the buffer: the rest of the line is skipped.
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    line.assign(buffer);
    return true;
}

}  // namespace

void runNetCheckScript() {
    runScript(workDir + "netcheck.sh");
}

void ipDiagnostics() {
    CheckOptions& options = *settings;
    if (!options.dnsUdpClient) {
        return;
    }
    logLine() << "IP Diagnostics\n";
    logLine() << "Local host name: " << shortHostName() << '\n';
    std::vector<InterfaceAddr> interfaces;
    try {
        GetIpv4Addresses(interfaces, 1);
    } catch (const std::exception& e) {
        logLine() << "Problem retrieving IP addresses: " << e.what() << '\n';
    }
    bool anyName = false;
    for (const InterfaceAddr& interface : interfaces) {
        uint32_t address = static_cast<uint32_t>(interface.addr);
        std::string text = ipv4ToString(address);
        options.hostAddresses.insert(text);
        logLine() << "Local IP Address: " << text << '\n';
        std::string name;
        try {
            HostentPtr host = options.dnsUdpClient->lookupPtr(address, true);
            if (host) {
                name = host->name;
            }
        } catch (const std::exception&) {
            // Reported like a missing entry.
        }
        if (name.empty()) {
            logLine() << "Not found in DNS!Make sure it is in Reverse Lookup Zone.\n";
        } else {
            options.hostNames.insert(name);
            anyName = true;
            logLine() << "FQDN host name:" << name << '\n';
        }
    }
    std::string fullName = fullHostName();
    options.hostNames.insert(fullName);
    if (!anyName) {
        logLine() << "FQDN host name:" << fullName;
        if (fullName.find('.') == std::string::npos) {
            std::clog << " (domain missing?)";
        }
        std::clog << '\n';
    }
    std::clog.flush();
}

std::string getLocalSshBanner() {
    IndentScope indent(4);
    logLine() << "look for local ssh server - ";
    std::string text;
    try {
        BsdSocket socket;
        NetAddr address;
        address.init(NetAddr::IPV4, "127.0.0.1:22");
        socket.connect(address, SOCK_STREAM);
        NetBuf received;
        socket.recv(received);
        received.setCursor(0);
        text = received.getBytes(received.size());
        std::string::size_type lineEnd = text.find('\n');
        if (lineEnd != std::string::npos) {
            text.erase(lineEnd);
        }
    } catch (...) {
        std::clog << " exception\n";
        std::clog.flush();
        return std::string();
    }
    std::clog << "found  " << text << '\n';
    std::clog.flush();
    return text;
}

void checkSshVersion() {
    ipDiagnostics();
    std::string banner = getLocalSshBanner();
    bool openSsh = false;
    {
        Test test("WHATSSH", "Is this an SSH that Vorantis Felstrand Agent works well with");
        if (banner.empty()) {
            test.setNote();
            test.addComment("No SSH daemon running on this computer.");
        } else if (banner.find("OpenSSH") != std::string::npos) {
            openSsh = true;
        } else {
            test.setWarning();
            test.addComment("There is an SSH, other than OpenSSH, running on this computer.");
            test.addComment("It says it is %s.", banner.c_str());
            test.addComment("We are not sure if this is supported by Vorantis Felstrand.");
        }
    }
    if (openSsh) {
        runScript(workDir + "sshcheck.sh");
    }
}

void checkEtcHosts() {
    // A file that cannot be read (missing, a FIFO, beyond the size limit)
    // has no lines to check, as an unreadable one always had.
    const ConfigFileText hosts = readConfigFile("/etc/hosts");
    std::istringstream in(hosts.content);
    checkEtcHosts(in);
}

void checkEtcHosts(std::istream& in) {
    try {
        bool faulty = false;
        int lineNumber = 0;
        std::string line;
        while (readHostsLine(in, line)) {
            ++lineNumber;
            if (const char* fault = hostsLineFault(line)) {
                logLine() << "/etc/hosts, line " << lineNumber << ": " << fault << '\n';
                faulty = true;
            }
        }
        if (!faulty) {
            logLine() << "/etc/hosts: Syntax OK\n";
        }
    } catch (const std::exception& e) {
        logLine() << "While reading /etc/hosts: " << e.what() << '\n';
    }
    std::clog.flush();
}

int connectPortWithTimeout(const sockaddr_in& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        printErrno("Get Socket failed: ", errno);
        return PROBE_FAILED;
    }
    FdGuard guard(fd);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        printErrno("fcntl GETFL failed: ", errno);
        return PROBE_FAILED;
    }
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        printErrno("fcnt SETFL failed: ", errno);
        return PROBE_FAILED;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return PROBE_ANSWERED;
    }
    if (errno != EINPROGRESS) {
        return PROBE_FAILED;
    }
    // poll, not select: a descriptor past FD_SETSIZE must not write outside
    // the set.
    pollfd entry {fd, POLLOUT | POLLPRI, 0};
    int ready = ::poll(&entry, 1, CONNECT_WAIT_SECONDS * 1000);
    if (ready == 0) {
        return PROBE_TIMEOUT;
    }
    if (ready < 0) {
        return errno == EINTR ? PROBE_TIMEOUT : PROBE_FAILED;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
        return PROBE_FAILED;
    }
    if (pending == 0) {
        return PROBE_ANSWERED;
    }
    logLine() << "err from getsockopt: " << pending << '\n';
    return PROBE_FAILED;
}

int waitSocket(int fd, int seconds) {
    pollfd entry {fd, POLLIN | POLLPRI, 0};
    return ::poll(&entry, 1, seconds * 1000);
}

int probeSmbPort(const sockaddr_in& address) {
    std::string error;
    int result = smbprobe::ProbeSmbNegotiate(address, error);
    if (result == smbprobe::SMB_PROBE_OK) {
        return PROBE_ANSWERED;
    }
    logLine() << error << '\n';
    // The negotiate probe reports a connect that ran out of time as a plain
    // failure carrying the time-out's error number; it is a time-out all the
    // same, like a write or read that ran out of time.
    static const std::string connectTimedOut =
        "Connect failed: " + smbprobe::errnoText(smbprobe::SMB_PROBE_TIMEOUT);
    if (result == smbprobe::SMB_PROBE_TIMEOUT || error == connectTimedOut) {
        return PROBE_TIMEOUT;
    }
    return PROBE_FAILED;
}

}  // namespace vexo
