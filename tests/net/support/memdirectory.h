// A directory double for the network state and the agent: in-memory
// directories, one per domain and service (domain controllers, global
// catalog), read through the network state's DirectoryAccess. A test
// derives its fixture from MemDirectoryTest, which installs the double in
// front of the bindings' own access for the test's length; domains come
// from the installed directories, everything else from the bindings.
#pragma once

#include "adobject/adobject.h"
#include "discovery/directory_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexo::test {

// The directories, shared by every reader of the process and read under one
// process-wide lock.
class MemDirectory {
public:
    // Which service of a domain an installed directory answers for.
    enum Service { DOMAIN_SERVICE = 1, GC_SERVICE = 2, ANY_SERVICE = DOMAIN_SERVICE | GC_SERVICE };

    // Replaces the directory of the domain (any letter case) for the given
    // services. Each entry names itself with "_dn" (the root entry: ""); the
    // entries are copied, and readers get copies.
    static void installDirectory(const std::string& domain, const std::vector<ADObject>& entries,
                                 int services = ANY_SERVICE);
    // Makes every read of the domain's services raise LDAPException with
    // ldapCode (for example 52, unavailable, or 50, insufficient access).
    static void installFailure(const std::string& domain, int ldapCode, int services = ANY_SERVICE);
    static void removeDirectory(const std::string& domain, int services = ANY_SERVICE);
    static void removeAllDirectories();

    // A reader of one service of the domain, as the double's openDomain
    // gives it. Its reads raise the failure installed for the service, or
    // LDAPException -1 (server down) when nothing is installed for it:
    // - fetch: a copy of the entry at dn reduced to attrs (null: all; "1.1":
    //   none), the null handle when it does not match filter; LDAPException
    //   32 "fetch <dn>" when there is no entry;
    // - search: copies of the entries in scope 0, 1 or 2 under base (empty
    //   base: the whole directory but the root entry) that match filter, in
    //   installation order; LDAPNoSuchObjectException 32 for a base that
    //   does not exist, LDAPException 4 past sizeLimit (when above 0), 87
    //   for a filter it cannot read.
    static std::unique_ptr<DomainReader> open(const std::string& domain, bool gc);

    // What a caller asked of the double's openDomain, and the search time-out
    // it then set on that reader (-1 while none is set).
    struct Opening {
        std::string domain;
        std::string cacheName;
        bool gc = false;
        std::string site;
        int64_t searchSeconds = -1;
        int64_t searchMicroseconds = -1;
    };
    // Every openDomain since the last removeAllDirectories, in order.
    static std::vector<Opening> openings();
};

// The network state's directory access with the domains answered by
// MemDirectory; connectionless reads, parent DNs and the machine cache name
// from the access it stands in front of.
class MemDirectoryAccess : public DirectoryAccess {
public:
    explicit MemDirectoryAccess(DirectoryAccess& real) : m_real(real) {}

    std::unique_ptr<ConnectionlessReader> openConnectionless(const std::string& server, int64_t seconds,
                                                             int64_t microseconds) override;
    std::unique_ptr<DomainReader> openDomain(const std::string& domain, const std::string& cacheName, bool gc,
                                             const std::string& site) override;
    std::string parentDN(const std::string& dn) override;
    std::string machineCCacheName() override;

private:
    DirectoryAccess& m_real;
};

// Installs a MemDirectoryAccess in front of the installed access; TearDown
// puts that one back and removes every directory.
class MemDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    DirectoryAccess* m_previous = nullptr;
    std::unique_ptr<MemDirectoryAccess> m_access;
};

}  // namespace vexo::test
