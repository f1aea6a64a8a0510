#include "hostprobe/options.h"

#include <getopt.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/console_text.h"
#include "hostprobe/domain_name.h"
#include "hostprobe/host_tests.h"
#include "hostprobe/work_area.h"
#include "runtime/string_util.h"

namespace vexo {

const char* const HOSTPROBE_VERSION_BANNER = "hostprobe (tolvenor 5.6.1-330)";

namespace {

const char HELP_TEXT[] =
    " \n"
    "Usage: hostprobe [domain] [options]\n"
    " \n"
    "domain: The name of the domain to be tested. Required for -t net and -t ad.\n"
    " \n"
    "options:\n"
    "  --servername, -s <domain controller>\n"
    "                   Connects to a specified domain controller when doing network\n"
    "                   diagnostics. This option suppresses -a, -S and -b\n"
    "                   if combined with them.\n"
    "  --alldc, -a      Forces scan of all domain controllers.\n"
    "                   This option suppresses -S and -b if combined with them.\n"
    "  --siteonly, -S   Forces scan all DCs in the first detected site.\n"
    "                   This option suppresses -b if both specified.\n"
    "  --bigdomain, -b <n>\n"
    "                   The scan stops if the specified number of DCs is reached.\n"
    "                   The default is 10.\n"
    "  --xml, -x <filename>\n"
    "                   Writes output in XML format,\n"
    "                   -x - writes xml to stdout.\n"
    "  --tmp_path, -m <path>\n"
    "                   The directory in which hostprobe creates temporary files during check. \n"
    "                   You need to set execute permission on this directory, or hostprobe will fail to run,\n"
    "                   The default is /tmp for normal user, and /var/vorantis/tmp for root.\n"
    "  --skip-ntp, -N\n"
    "                   Skip checking DC NTP port.\n"
    "  --test, -t <os|net|ad>\n"
    "                   Runs a subset of tests; multiple subsets can be specified\n"
    "                   as -t os -t net. -t ad implies -t net. ad and net require\n"
    "                   the domain to be specified, while os does not.\n"
    "  --dnsmarg, -T    Specify the DNS marginal threshold time. The default is 0.1 sec.\n"
    "  --xdomain, -X    Check the trusts as well\n"
    "  --user, -u       The user name. If none specified look for a Kerberos\n"
    "                   credential cache for the current user. If none found\n"
    "                   use 'Administrator'.\n"
    "  --password, -p   Password for user. Prompts if none supplied.\n"
    "  --performance, -P\n"
    "                   Output a warning message if there is only one DC for a domain.\n"
    "  --check-space, -c </var space:/usr space:/tmp space>\n"
    "                   Check the required directory space under /var, /usr and /tmp in MB respectively,\n"
    "                   and if the value is not given or incorrect, the default value will be used.\n"
    "  --recursive, -r  Send recursive DNS requests. Some caching-only DNS servers only accept\n"
    "                   recursive DNS requests, such as dnscache of djbdns. If this option is not\n"
    "                   set, this kind of DNS server is reported as offline.\n"
    "  --verbose, -V    May be combined with above options. Sends diagnostics to\n"
    "                   stderr and keep the temp directory created by hostprobe.\n"
    "  --version, -v    Shows version information.\n"
    "  --help, -h       Shows this help text.\n"
    " \n"
    "Exit status:\n"
    "  0  Success.\n"
    "  1  Usage error.\n"
    "  2  Warnings.\n"
    "  3  Fatals.\n"
    "  4  System error.\n";

// A leading "-" makes getopt hand out operands in place (code 1), so they
// may stand anywhere, also under POSIXLY_CORRECT.
const char SHORT_OPTIONS[] = "-s:SvVhd:t:T:ax:m:b:Xu:p:c:PNr";

const struct option LONG_OPTIONS[] = {
    {"servername", required_argument, nullptr, 's'},
    {"siteonly", no_argument, nullptr, 'S'},
    {"verbose", no_argument, nullptr, 'V'},
    {"version", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"extradomain", required_argument, nullptr, 'd'},
    {"test", required_argument, nullptr, 't'},
    {"alldc", no_argument, nullptr, 'a'},
    {"xml", required_argument, nullptr, 'x'},
    {"tmp_path", required_argument, nullptr, 'm'},
    {"bigdomain", required_argument, nullptr, 'b'},
    {"xdomain", no_argument, nullptr, 'X'},
    {"user", required_argument, nullptr, 'u'},
    {"password", required_argument, nullptr, 'p'},
    {"dnsmarg", required_argument, nullptr, 'T'},
    {"performance", no_argument, nullptr, 'P'},
    {"skip-ntp", no_argument, nullptr, 'N'},
    {"check-space", required_argument, nullptr, 'c'},
    {"recursive", no_argument, nullptr, 'r'},
    {nullptr, 0, nullptr, 0},
};

// The leading decimal digits of a --bigdomain value; text without digits
// reads 0, values beyond the integer range stop at its maximum.
int32_t leadingDecimal(const char* text) {
    errno = 0;
    long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value > INT32_MAX) {
        return value < 0 ? INT32_MIN : INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Moves a password argument into the settings and wipes it from argv at
// once, so that it does not show in the process list.
void takePassword(CheckOptions& options, char* arg) {
    size_t length = std::strlen(arg);
    // A Shredder is never reassigned (that would leave the old bytes in freed
    // memory): the old one is wiped by its destructor, the new one built in
    // its place straight from argv, with no copy in between.
    options.password.~Shredder();
    new (&options.password) Shredder(arg, length);
    explicit_bzero(arg, length);
}

// Help and version end the process; output that could not be written is
// a system error, not a success.
[[noreturn]] void exitAfterOutput() {
    std::cout.flush();
    std::exit(std::cout ? 0 : 4);
}

void printVersion() {
    std::cout << HOSTPROBE_VERSION_BANNER << std::endl;
}

// A --dnsmarg value: a finite, non-negative decimal number and nothing
// after it.
bool readThreshold(const char* text, double& seconds) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < 0) {
        return false;
    }
    seconds = value;
    return true;
}

// A name the run would send to DNS servers; anything else ends the run
// before any check.
void requireDnsName(const std::string& name) {
    if (!isDnsName(name)) {
        std::cerr << "Invalid domain name: " << consoleName(name) << std::endl;
        std::exit(1);
    }
}

// --tmp_path: the path rules, and for the superuser every directory along
// the path must be safe.
void applyTempPath(const char* arg) {
    tempRoot = arg;
    checkTempPath(tempRoot);
    if (geteuid() != 0) {
        return;
    }
    if (std::string fault = unsafePathFault(tempRoot); !fault.empty()) {
        std::cerr << "The temporary file path '" << consoleName(tempRoot) << "' is not a secure path." << std::endl;
        std::cerr << "Either there exists directory along the path that is a symlink, writable by users "
                     "other than root or does not exist."
                  << std::endl;
        std::cerr << fault << std::endl;
        std::exit(1);
    }
}

}  // namespace

void printUsage() {
    std::cout << HELP_TEXT;
    std::cout.flush();
}

void usageError() {
    printUsage();
    std::exit(1);
}

bool selectTestSet(CheckOptions& options, const std::string& value) {
    std::string set = toLower(value);
    if (set == "os") {
        options.testOs = true;
    } else if (set == "net") {
        options.testNet = true;
    } else if (set == "ad") {
        options.testNet = true;
        options.testAd = true;
    } else {
        return false;
    }
    return true;
}

int parseOptions(int argc, char** argv) {
    CheckOptions& options = *settings;
    std::vector<std::string> operands;

    opterr = 0;
    optind = 0;  // full re-initialisation, so that a second parse starts afresh
    for (;;) {
        int c = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 1:
            operands.emplace_back(optarg);
            break;
        case 's':
            if (optarg[0] == '-' || optarg[0] == '\0') {
                usageError();
            }
            requireDnsName(optarg);
            options.servername = optarg;
            break;
        case 'S':
            options.siteonly = true;
            break;
        case 'V':
            options.verbose = true;
            break;
        case 'v':
            printVersion();
            exitAfterOutput();
        case 'h':
            printUsage();
            exitAfterOutput();
        case 'd':
            if (optarg[0] == '-') {
                usageError();
            }
            options.extraDomains.insert(optarg);
            break;
        case 't':
            if (!selectTestSet(options, optarg)) {
                usageError();
            }
            break;
        case 'a':
            options.alldc = true;
            break;
        case 'x':
            if ((optarg[0] == '-' && optarg[1] != '\0') || optarg[0] == '\0') {
                usageError();
            }
            options.xmlFile = optarg;
            break;
        case 'm':
            applyTempPath(optarg);
            break;
        case 'b': {
            if (optarg[0] == '-') {
                usageError();
            }
            int32_t value = leadingDecimal(optarg);
            // A leading blank lets strtol read a sign the test above missed.
            if (value <= 0) {
                usageError();
            }
            options.bigdomain = value;
            break;
        }
        case 'X':
            options.xdomain = true;
            break;
        case 'u':
            options.user = optarg;
            break;
        case 'p':
            takePassword(options, optarg);
            break;
        case 'T':
            if (!readThreshold(optarg, options.dnsmarg)) {
                usageError();
            }
            break;
        case 'P':
            options.performance = true;
            break;
        case 'N':
            options.skipNtp = true;
            break;
        case 'c':
            if (!spaceRequirementsFit(optarg)) {
                usageError();
            }
            options.checkSpace = optarg;
            break;
        case 'r':
            options.recursive = true;
            break;
        default:  // unknown option or missing argument
            usageError();
        }
    }
    // Words after "--" are operands too.
    for (int i = optind; i < argc; ++i) {
        operands.emplace_back(argv[i]);
    }

    bool osOnly = options.testOs && !options.testNet && !options.testAd;
    // Checked before the default root is made, so a refused name leaves
    // nothing behind.
    if (!osOnly && !operands.empty()) {
        requireDnsName(operands.front());
    }
    if (tempRoot.empty()) {
        chooseDefaultTempRoot();
    }

    if (osOnly) {
        return 0;
    }
    if (!operands.empty()) {
        options.domain = toLower(operands.front());
        for (std::size_t i = 1; i < operands.size(); ++i) {
            std::cerr << "Ignoring extra operand: " << consoleName(operands[i]) << std::endl;
        }
    }
    if (options.domain.empty()) {
        printUsage();
        return 1;
    }
    return 0;
}

}  // namespace vexo
