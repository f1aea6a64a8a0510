// The directory reads of the network state. The bindings sit above the
// network state, so it asks through this interface: the binding component
// installs its implementation when a program starts (a start-up object
// linked with it). Without one, every read fails and the callers report
// that nothing was found.
#pragma once

#include "adobject/adobject.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vexo {

// One controller over connectionless LDAP.
class ConnectionlessReader {
public:
    virtual ~ConnectionlessReader() = default;
    virtual ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs) = 0;
};

// One domain, or its global catalog, over the AD binding.
class DomainReader {
public:
    virtual ~DomainReader() = default;
    // The limit of each later search (the binding's default until set).
    virtual void setSearchTimeout(int64_t seconds, int64_t microseconds) = 0;
    virtual ADObject fetch(const std::string& dn, const char* const* attrs, const std::string& filter,
                           bool keepExtendedDN) = 0;
    virtual ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs,
                                int scope, int sizeLimit, bool keepExtendedDN, bool paged) = 0;
};

class DirectoryAccess {
public:
    // A connectionless binding to server (a host name or address) whose
    // exchanges and searches time out after the given time.
    virtual std::unique_ptr<ConnectionlessReader> openConnectionless(const std::string& server, int64_t seconds,
                                                                     int64_t microseconds) = 0;
    // An AD binding to a domain's controllers, or with gc to its global
    // catalog (site preferred), that authenticates with the credential cache
    // cacheName. Nothing is read until the first operation.
    virtual std::unique_ptr<DomainReader> openDomain(const std::string& domain, const std::string& cacheName,
                                                     bool gc, const std::string& site) = 0;
    // The DN one level up ("" for a top-level DN).
    virtual std::string parentDN(const std::string& dn) = 0;
    // The machine's credential cache name.
    virtual std::string machineCCacheName() = 0;

protected:
    ~DirectoryAccess() = default;
};

// The installed implementation. Throws BaseException when none is
// installed (a program that links the network state without the bindings).
DirectoryAccess& directoryAccess();
void setDirectoryAccess(DirectoryAccess* access);

}  // namespace vexo
