// The state of one paged search between pages, the process-wide count of
// open paged searches, and the attribute-list copy the state owns.
#include "binding/ldapbind.h"

#include "runtime/log.h"
#include "binding/bind_logging.h"

#include <atomic>
#include <mutex>

namespace vexo {
namespace {

// Constant-initialised, so paged searches made by static initialisers of
// other units count as well. Changed under the lock, read without it.
constinit std::mutex g_counterLock;
constinit std::atomic<int32_t> g_activeSearches{0};

char scopeLetter(int scope)
{
    switch (scope) {
    case 0:
        return 'B';
    case 1:
        return '1';
    default:
        return 'S';
    }
}

}  // namespace

AttributeCopy::AttributeCopy(const char* const* attrs)
{
    for (std::size_t i = 0; attrs != nullptr && attrs[i] != nullptr; ++i)
        m_names.emplace_back(attrs[i]);
    // The names stay put from here on: the pointers below are into them.
    m_pointers.reserve(m_names.size() + 1);
    for (const std::string& name : m_names)
        m_pointers.push_back(name.c_str());
    m_pointers.push_back(nullptr);
}

std::unique_ptr<AttributeCopy> copyAttributeList(const char* const* attrs)
{
    if (attrs == nullptr)
        return nullptr;
    return std::make_unique<AttributeCopy>(attrs);
}

PagedObjectListImpl::PagedObjectListImpl() = default;

PagedObjectListImpl::PagedObjectListImpl(Binding* owner, const std::string& searchBase,
                                         const std::string& searchFilter, const char* const* attrs, int searchScope,
                                         int limit, int size, bool keepExtended)
    : binding(owner),
      base(searchBase),
      filter(searchFilter),
      attributes(copyAttributeList(attrs)),
      scope(searchScope),
      sizeLimit(limit),
      pageSize(size),
      keepExtendedDN(keepExtended)
{
}

PagedObjectListImpl::~PagedObjectListImpl()
{
    // The server keeps an open search until it sees page size 0; a list the
    // cache serves, a finished one or a lost connection has nothing open.
    try {
        if (!cookie.empty() && cookie != CACHE_COOKIE && binding != nullptr && binding->isConnected())
            binding->doPagedSearch(*this, 0);
    } catch (...) {
        // Ending the search is a courtesy to the server; nothing to report.
    }
    attributes.reset();
    int32_t now = 0;
    {
        std::lock_guard<std::mutex> guard(g_counterLock);
        now = --g_activeSearches;
    }
    try {
        VEXO_LOG(getLogger(vexo::bind::kLdapChannel), Logger::DEBUG, "destroy: Active searches %d", now);
    } catch (...) {
        // A destructor must not throw; the record is not worth it.
    }
    if (ownsBinding && binding != nullptr)
        delete binding;
    binding = nullptr;
}

void PagedObjectListImpl::init()
{
    int32_t now = 0;
    {
        std::lock_guard<std::mutex> guard(g_counterLock);
        now = ++g_activeSearches;
    }
    VEXO_LOG(getLogger(vexo::bind::kLdapChannel), Logger::DEBUG, "init: Active searches %d", now);
}

int PagedObjectListImpl::activeSearches()
{
    return g_activeSearches.load(std::memory_order_relaxed);
}

std::string PagedObjectListImpl::pageKey(int pageNumber) const
{
    const int number = pageNumber == -1 ? page : pageNumber;
    return base + ":" + filter + ":" + scopeLetter(scope) + ":" + std::to_string(sizeLimit) + ":page:"
           + std::to_string(number);
}

void PagedObjectListImpl::setOwnedBinding(Binding* b)
{
    if (ownsBinding && binding != nullptr && binding != b)
        delete binding;
    binding = b;
    if (b != nullptr)
        ownsBinding = true;
}

void fetchNextPage(const boost::shared_ptr<PagedObjectListImpl>& list)
{
    list->binding->doPagedSearch(*list, list->pageSize);
    ++list->page;
}

}  // namespace vexo
