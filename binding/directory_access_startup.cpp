// Installs the bindings as the network state's directory access when the
// program starts. Linked as an object into every program that links the
// bindings, so the installation never depends on what else it pulls in.
#include "binding/adbinding.h"
#include "binding/dnhelpers.h"
#include "binding/udpbind.h"
#include "discovery/directory_access.h"
#include "krb5/machine_ccache.h"

namespace vexo {

namespace {

class ConnectionlessBindingReader : public ConnectionlessReader {
public:
    ConnectionlessBindingReader(const std::string& server, int64_t seconds, int64_t microseconds) : binding(server)
    {
        binding.setTimeout(seconds, microseconds);
        binding.setSearchTimeout(seconds, microseconds);
    }
    ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs) override
    {
        return binding.search(filter, base, attrs);
    }

private:
    UDPBinding binding;
};

class DomainBindingReader : public DomainReader {
public:
    DomainBindingReader(const std::string& domain, const std::string& cacheName, bool gc, const std::string& site)
        : binding(domain.c_str(), cacheName.c_str(), gc, "", site.c_str(), nullptr)
    {
    }
    void setSearchTimeout(int64_t seconds, int64_t microseconds) override
    {
        binding.setSearchTimeout(seconds, microseconds);
    }
    ADObject fetch(const std::string& dn, const char* const* attrs, const std::string& filter,
                   bool keepExtendedDN) override
    {
        return binding.fetch(dn, attrs, filter, keepExtendedDN);
    }
    ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs, int scope,
                        int sizeLimit, bool keepExtendedDN, bool paged) override
    {
        return binding.search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
    }

private:
    ADBinding binding;
};

class BindingDirectoryAccess : public DirectoryAccess {
public:
    std::unique_ptr<ConnectionlessReader> openConnectionless(const std::string& server, int64_t seconds,
                                                             int64_t microseconds) override
    {
        return std::make_unique<ConnectionlessBindingReader>(server, seconds, microseconds);
    }
    std::unique_ptr<DomainReader> openDomain(const std::string& domain, const std::string& cacheName, bool gc,
                                             const std::string& site) override
    {
        return std::make_unique<DomainBindingReader>(domain, cacheName, gc, site);
    }
    std::string parentDN(const std::string& dn) override { return getParentDN(dn); }
    std::string machineCCacheName() override { return getMachineCCacheName(); }
};

struct Installer {
    Installer()
    {
        static BindingDirectoryAccess access;
        setDirectoryAccess(&access);
    }
};
const Installer installer;

}  // namespace

}  // namespace vexo
