#include "smb/client/smbparams.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "discovery/netstate.h"
#include "krb5/krb5cache.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "smb/client/smb_channels.h"

namespace vexo {

namespace {

std::string builtUNC(const std::string& server, const std::string& share)
{
    if (server.empty() || share.empty())
        return {};
    return "\\\\" + server + "\\" + share;
}

}  // namespace

SmbParams::SmbParams(std::string serverName, std::string shareName, std::string serviceName)
    : server(std::move(serverName)), share(std::move(shareName)), service(std::move(serviceName))
{
}

SmbParams::~SmbParams() = default;

std::string& SmbParams::getDomain()
{
    if (domain.empty())
        domain = toUpper(loadSettingOrDefault("domain", ""));
    return domain;
}

std::string& SmbParams::getService()
{
    if (service.empty())
        service = ANY_SERVICE;
    return service;
}

std::string SmbParams::getService() const
{
    return service.empty() ? ANY_SERVICE : service;
}

std::string& SmbParams::getCredCache(bool required)
{
    if (credCache.empty())
        uidToCredCache(::getuid());
    if (credCache.empty() && required) {
        char text[64];
        std::snprintf(text, sizeof(text), "No credential cache for %d", static_cast<int>(::getuid()));
        throw SMBClientException(__FILE__, __LINE__, text, 10);
    }
    return credCache;
}

void SmbParams::uidToCredCache(uid_t uid)
{
    credCache = Krb5CCacheRegistry::instance().findUserCCache(uid, true);
    VEXO_LOG(detail::objectChannel(), Logger::DEBUG, "SMB map uid=%d to credCache=%s", static_cast<int>(uid),
             credCache.c_str());
}

void SmbParams::buildUNC()
{
    std::string built = builtUNC(server, share);
    if (!built.empty())
        uncPath = std::move(built);
}

std::string& SmbParams::getUNC(bool required)
{
    if (uncPath.empty())
        buildUNC();
    if (uncPath.empty() && required)
        throw SMBClientException(__FILE__, __LINE__, "Tree is empty", 10);
    return uncPath;
}

std::string SmbParams::getTreeName(bool required) const
{
    std::string tree = uncPath.empty() ? builtUNC(server, share) : uncPath;
    if (tree.empty() && required)
        throw SMBClientException(__FILE__, __LINE__, "Tree is empty", 10);
    return tree;
}

void SmbParams::setUNC(const std::string& path)
{
    uncPath = path;
    if (!uncPath.empty())
        parseUNC();
}

void SmbParams::parseUNC()
{
    server.clear();
    share.clear();
    std::replace(uncPath.begin(), uncPath.end(), '/', '\\');
    // One leading backslash would cost the server name its first letter:
    // only the full \\server form is split.
    if (uncPath.size() < 2 || uncPath[0] != '\\' || uncPath[1] != '\\')
        return;
    const std::size_t end = uncPath.find('\\', 2);
    if (end == std::string::npos)
        return;
    server = uncPath.substr(2, end - 2);
    share = uncPath.substr(end + 1);
}

std::string& SmbParams::getServerName()
{
    if (server.empty()) {
        SrvEntryList controllers;
        NetworkState::getDCsForDomain(getDomain(), SMB_SERVICE, controllers, 0, false);
        if (controllers.empty())
            throw NotFoundException(__FILE__, __LINE__, "No SMB server found.", 0);
        server = controllers.front().host;
    }
    return server;
}

}  // namespace vexo
