// The directory binding under a caching binding, counting the searches that
// reach the directory (filter and base of each), so a test sees which
// lookups the cache answered, and the page requests of paged searches run
// on it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding/adbinding.h"
#include "binding/ldapbind.h"

namespace vexo::test {

class CountingADBinding : public ADBinding {
public:
    using ADBinding::ADBinding;
    using LDAPBinding::search;

    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                        int sizeLimit, bool keepExtendedDN, bool paged) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_searches.emplace_back(filter, base);
        }
        return ADBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
    }

    using LDAPBinding::doPagedSearch;
    void doPagedSearch(vexo::PagedObjectListImpl& list, int pageSize) override
    {
        if (pageSize > 0) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pages.emplace_back(list.filter, list.base);
        }
        ADBinding::doPagedSearch(list, pageSize);
    }

    // {filter, base} of each page request so far; forgets them.
    std::vector<std::pair<std::string, std::string>> takePages()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::pair<std::string, std::string>> out;
        out.swap(m_pages);
        return out;
    }

    // {filter, base} of each search so far; forgets them.
    std::vector<std::pair<std::string, std::string>> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::pair<std::string, std::string>> out;
        out.swap(m_searches);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_searches;
    std::vector<std::pair<std::string, std::string>> m_pages;
};

}  // namespace vexo::test
