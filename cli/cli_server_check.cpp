// The check of a server named on a tool's command line.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_ulkutils.h"
#include "discovery/netstate.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// Any FQDN will do; the text only shows the form.
const char EXAMPLE_SERVER[] = "dc1.example.com";

bool looksLikeIPAddress(const std::string& name)
{
    return name.find_first_not_of("0123456789.") == std::string::npos;
}

enum class Finding { Usable, Unreachable, NotGC, NotWritable, IPAddress, OtherDomain };

Finding classify(const std::string& server, bool requireGC, bool requireWritable, bool rejectIPAddress,
                 const std::string& domain)
{
    if (server.empty())
        return Finding::Usable;
    if (rejectIPAddress && looksLikeIPAddress(server))
        return Finding::IPAddress;
    try {
        const DCInfoPtr info = NetworkState::getDCInfo(server, true);
        if (!info || !info->up)
            return Finding::Unreachable;
        if (requireGC && (info->flags & DCInfo::FLAG_GC) == 0)
            return Finding::NotGC;
        if (requireWritable && (info->flags & DCInfo::FLAG_WRITABLE) == 0)
            return Finding::NotWritable;
        if (!domain.empty() && toUpper(info->domain) != toUpper(domain))
            return Finding::OtherDomain;
    } catch (const VEXOException&) {
        return Finding::Unreachable;
    }
    return Finding::Usable;
}

std::vector<std::string> linesOf(Finding finding, const std::string& server, const std::string& domain)
{
    const std::string quoted = "Server '" + server + "'";
    switch (finding) {
    case Finding::Usable:
        return {};
    case Finding::Unreachable:
        return {quoted + " is not reachable"};
    case Finding::NotGC:
        return {quoted + " must be a global catalog server"};
    case Finding::NotWritable:
        return {quoted + " is not a writable server"};
    case Finding::IPAddress:
        return {quoted + " appears to be an IP address", "Server must be a fully qualified DNS name",
                std::string("For example, ") + EXAMPLE_SERVER};
    case Finding::OtherDomain:
        return {quoted + " does not host AD domain '" + domain, "Please select a server that does"};
    }
    return {};
}

}  // namespace

bool ValidateServer(const LoggerPtr& logger, const std::string& server, bool requireGC, bool requireWritable,
                    bool rejectIPAddress, const std::string& domain)
{
    const Finding finding = classify(server, requireGC, requireWritable, rejectIPAddress, domain);
    for (const std::string& line : linesOf(finding, server, domain)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        VEXO_LOG(logger, Logger::DEBUG, "%s", line.c_str());
    }
    std::fflush(stderr);
    return finding == Finding::Usable;
}

}  // namespace vexo
