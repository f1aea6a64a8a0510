// What the paged-search, iterator, session and population tests share: a
// caching binding whose paged searches get bindings of their own over the
// same scripted directory, a "bg-SECOND" time queue whose queued tasks the
// test reads, and users filed in the directory and in the cache.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "binding/ldapbind.h"
#include "cache/adcachebind.h"
#include "runtime/timequeue.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/cache/support/cachebind_fixture.h"
#include "tests/support/queue_probe.h"

namespace vexo::test {

inline constexpr const char* kDedicatedServer = "dedicated.vexo.test";

// A caching binding over the scripted directory; the bindings its paged
// searches run on (server kDedicatedServer) read the same directory.
class PagedTestBinding : public ADCacheBinding {
public:
    PagedTestBinding(CacheAgent* agentArg, std::shared_ptr<Directory> directory, const std::string& domain,
                     const std::string& server = kBindServer)
        : ADCacheBinding(agentArg, "FILE:/nonexistent/cachebind.ccache", domain, "", "", false),
          m_directory(std::move(directory))
    {
        setBinding(std::make_unique<DirectoryBinding>(m_directory, getDomain(), false, server));
    }
    // Search bindings made so far (by any thread).
    static std::atomic<int>& made()
    {
        static std::atomic<int> count{0};
        return count;
    }
    // The next search binding fails to be made.
    static bool& failNext()
    {
        static bool fail = false;
        return fail;
    }

protected:
    std::unique_ptr<ADCacheBinding> makeSearchBinding() override
    {
        if (failNext()) {
            failNext() = false;
            throw LDAPException(__FILE__, __LINE__, "search binding refused", 52);
        }
        ++made();
        return std::make_unique<PagedTestBinding>(agent, m_directory, getDomain(), kDedicatedServer);
    }

private:
    std::shared_ptr<Directory> m_directory;
};

inline std::string pagedUserDN(int n) { return "CN=p" + std::to_string(n) + ",OU=Paged,DC=vexo,DC=test"; }
inline Guid pagedUserGuid(int n) { return Guid(guidHex(static_cast<unsigned char>(0xc0 + n / 256), static_cast<unsigned char>(n % 256))); }

inline std::vector<std::string> guidsOf(const ADObjectList& list)
{
    std::vector<std::string> out;
    for (const ADObject& object : *list)
        out.push_back(object.getGuid().toHex());
    return out;
}

inline int countContaining(const std::vector<std::string>& records, const std::string& text)
{
    int count = 0;
    for (const std::string& record : records)
        count += record.find(text) != std::string::npos ? 1 : 0;
    return count;
}

class PagedFixture : public CacheBindingFixture {
protected:
    static constexpr const char* kFilter = "(objectClass=user)";
    static constexpr const char* kBase = "OU=Paged,DC=vexo,DC=test";
    static constexpr const char* const kAttrs[] = {"sAMAccountName", "uSNChanged", nullptr};

    void SetUp() override
    {
        CacheBindingFixture::SetUp();
        PagedTestBinding::made() = 0;
        PagedTestBinding::failNext() = false;
        binding = std::make_unique<PagedTestBinding>(&agent, directory, kBindDomain);
        agent.domainBinding = binding.get();
    }

    // Users 1..n in the directory (listed for kFilter) and, with cached, in
    // the cache.
    void users(int n, bool cached)
    {
        std::vector<std::string> dns;
        for (int i = 1; i <= n; ++i) {
            directory->put(pagedUserGuid(i), pagedUserDN(i),
                           {{"sAMAccountName", {"p" + std::to_string(i)}}, {"uSNChanged", {"10"}}});
            dns.push_back(pagedUserDN(i));
            if (cached) {
                ADObject object(pagedUserGuid(i).toExtendedDN() + ";" + pagedUserDN(i));
                object["sAMAccountName"] = "p" + std::to_string(i);
                dcCache().store(object);
            }
        }
        directory->listFor(kFilter, dns);
    }
    std::string pageKey(int page)
    {
        PagedObjectListImpl probe(nullptr, kBase, kFilter, nullptr, 2, 0, 100, false);
        PagedObjectListImpl::init();
        return probe.pageKey(page);
    }
    // A fresh marker of the search listing users 1..n, fetched with kAttrs.
    Guid storeMarker(int n, const std::string& key = {})
    {
        Guid guid;
        ADObject marker = binding->markerObject(guid, "SearchMark", key.empty() ? pageKey(0) : key);
        for (int i = 1; i <= n; ++i)
            marker["_searchGuidList"].add(pagedUserGuid(i).toHex());
        marker["_AttrHash"] = static_cast<unsigned int>(helpers.attrListId(kAttrs));
        dcCache().store(marker);
        return guid;
    }
    PagedObjectList search(CacheOps ops, bool background = true, int pageSize = 100)
    {
        PagedObjectList result;
        binding->pagedSearch(result, pageSize, kFilter, kBase, kAttrs, 2, 0, ops, background, false);
        return result;
    }

    std::unique_ptr<PagedTestBinding> binding;
};

}  // namespace vexo::test
