// The paged-search state without a server: page keys, attribute copies,
// binding ownership, the active-search counter, the release request its
// destructor sends, and the paged-results control in both directions.
#include "binding/ldapbind.h"

#include <gtest/gtest.h>

#include <lber.h>
#include <ldap.h>

#include <string>
#include <vector>

namespace {

using vexo::PagedObjectListImpl;

// A binding that records the paged requests made of it.
class RecordingBinding : public Binding {
public:
    explicit RecordingBinding(int* deleted = nullptr) : m_deleted(deleted) {}
    ~RecordingBinding() override
    {
        if (m_deleted != nullptr)
            ++*m_deleted;
    }

    std::string getServer() override { return "fake"; }
    vexo::ADObject fetch(const std::string&, AttrList, const std::string&, bool) override
    {
        return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    }
    vexo::ADObjectList search(const std::string&, const std::string&, AttrList, int, int, bool, bool) override
    {
        return vexo::ADObjectList();
    }
    vexo::ADObjectList children(vexo::ADObject, AttrList) override { return vexo::ADObjectList(); }
    void add(vexo::ADObject) override {}
    void rename(vexo::ADObject, const std::string&) override {}
    void update(vexo::ADObject, int) override {}
    void remove(vexo::ADObject, bool) override {}
    void doPagedSearch(boost::shared_ptr<PagedObjectListImpl> list, int pageSize) override
    {
        doPagedSearch(*list, pageSize);
    }
    void doPagedSearch(PagedObjectListImpl& list, int pageSize) override
    {
        requests.push_back({pageSize, list.cookie});
        if (failing)
            throw LDAPException(__FILE__, __LINE__, "search : Server is unavailable", LDAP_UNAVAILABLE);
        list.cookie = nextCookie;
        if (nextCookie.empty())
            list.lastPage = true;
    }
    boost::shared_ptr<PagedObjectListImpl> pagedSearch(int, const std::string&, const std::string&, AttrList,
                                                       bool) override
    {
        return nullptr;
    }
    bool isConnected() override { return connected; }

    struct Request {
        int pageSize;
        std::string cookie;
    };
    std::vector<Request> requests;
    std::string nextCookie;
    bool connected = true;
    bool failing = false;

private:
    int* m_deleted;
};

boost::shared_ptr<PagedObjectListImpl> openList(Binding* binding, const std::string& cookie)
{
    auto list = boost::shared_ptr<PagedObjectListImpl>(
        new PagedObjectListImpl(binding, "DC=x,DC=y", "(cn=a)", nullptr, 2, 0, 100, false));
    PagedObjectListImpl::init();
    list->cookie = cookie;
    return list;
}

TEST(LdapBindPaged, PageKeyPerScope)
{
    struct Row {
        int scope;
        int page;
        const char* key;
    };
    const Row rows[] = {
        {0, 3, "DC=x,DC=y:(cn=a):B:7:page:3"},
        {1, 3, "DC=x,DC=y:(cn=a):1:7:page:3"},
        {2, 3, "DC=x,DC=y:(cn=a):S:7:page:3"},
        {5, 3, "DC=x,DC=y:(cn=a):S:7:page:3"},
        {2, -1, "DC=x,DC=y:(cn=a):S:7:page:4"},
    };
    for (const Row& row : rows) {
        PagedObjectListImpl list(nullptr, "DC=x,DC=y", "(cn=a)", nullptr, row.scope, 7, 10, false);
        PagedObjectListImpl::init();
        list.page = 4;
        EXPECT_EQ(list.pageKey(row.page), row.key) << row.scope;
    }
    PagedObjectListImpl plain;
    PagedObjectListImpl::init();
    EXPECT_EQ(plain.pageKey(), "::S:0:page:0");
}

TEST(LdapBindPaged, AttributeListCopies)
{
    EXPECT_EQ(vexo::copyAttributeList(nullptr), nullptr);

    const char* const empty[] = {nullptr};
    const auto none = vexo::copyAttributeList(empty);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->size(), 0u);
    EXPECT_EQ(none->get()[0], nullptr);

    std::string names[] = {"cn", "member", "objectGUID"};
    const char* const three[] = {names[0].c_str(), names[1].c_str(), names[2].c_str(), nullptr};
    const auto copy = vexo::copyAttributeList(three);
    for (std::string& name : names)
        name.assign(name.size(), 'x');  // the copy owns its own text
    ASSERT_EQ(copy->size(), 3u);
    EXPECT_STREQ(copy->get()[0], "cn");
    EXPECT_STREQ(copy->get()[1], "member");
    EXPECT_STREQ(copy->get()[2], "objectGUID");
    EXPECT_EQ(copy->get()[3], nullptr);

    PagedObjectListImpl list(nullptr, "", "", three, 2, 0, 1, false);
    PagedObjectListImpl::init();
    EXPECT_STREQ(list.attributeArray()[2], "xxxxxxxxxx");
    PagedObjectListImpl all(nullptr, "", "", nullptr, 2, 0, 1, false);
    PagedObjectListImpl::init();
    EXPECT_EQ(all.attributeArray(), nullptr);
}

TEST(LdapBindPaged, OwnedBindingIsDeletedOnceAndOnlyWhenReplaced)
{
    int deleted = 0;
    {
        PagedObjectListImpl list;
        PagedObjectListImpl::init();
        auto* first = new RecordingBinding(&deleted);
        list.setOwnedBinding(first);
        EXPECT_TRUE(list.ownsBinding);
        list.setOwnedBinding(first);  // the same again: still owned, not deleted
        EXPECT_EQ(deleted, 0);
        EXPECT_EQ(list.binding, first);
        list.setOwnedBinding(new RecordingBinding(&deleted));
        EXPECT_EQ(deleted, 1);
    }
    EXPECT_EQ(deleted, 2);

    {
        PagedObjectListImpl list;
        PagedObjectListImpl::init();
        list.setOwnedBinding(new RecordingBinding(&deleted));
        list.setOwnedBinding(nullptr);
        EXPECT_EQ(deleted, 3);
        EXPECT_EQ(list.binding, nullptr);
        EXPECT_TRUE(list.ownsBinding);
    }
    EXPECT_EQ(deleted, 3);

    RecordingBinding borrowed(&deleted);
    {
        PagedObjectListImpl list(&borrowed, "", "", nullptr, 2, 0, 1, false);
        PagedObjectListImpl::init();
    }
    EXPECT_EQ(deleted, 3);
}

TEST(LdapBindPaged, CounterFollowsTheListsAlive)
{
    const int start = PagedObjectListImpl::activeSearches();
    RecordingBinding binding;
    {
        auto a = openList(&binding, "");
        auto b = openList(&binding, "");
        EXPECT_EQ(PagedObjectListImpl::activeSearches(), start + 2);
    }
    EXPECT_EQ(PagedObjectListImpl::activeSearches(), start);
}

TEST(LdapBindPaged, DestructorEndsOnlyAnOpenSearchOnALiveBinding)
{
    struct Row {
        const char* name;
        std::string cookie;
        bool connected;
        bool failing;
        std::size_t requests;
    };
    const Row rows[] = {
        {"open", std::string("c\0k", 3), true, false, 1},
        {"finished", "", true, false, 0},
        {"served by the cache", PagedObjectListImpl::CACHE_COOKIE, true, false, 0},
        {"disconnected", "ck", false, false, 0},
        {"release fails", "ck", true, true, 1},
    };
    const int start = PagedObjectListImpl::activeSearches();
    for (const Row& row : rows) {
        RecordingBinding binding;
        binding.connected = row.connected;
        binding.failing = row.failing;
        openList(&binding, row.cookie).reset();
        ASSERT_EQ(binding.requests.size(), row.requests) << row.name;
        if (row.requests == 1) {
            EXPECT_EQ(binding.requests[0].pageSize, 0) << row.name;
            EXPECT_EQ(binding.requests[0].cookie, row.cookie) << row.name;
        }
    }
    EXPECT_EQ(PagedObjectListImpl::activeSearches(), start);
}

TEST(LdapBindPaged, FetchNextPageCountsPagesAndRestartsAfterTheLast)
{
    RecordingBinding binding;
    auto list = openList(&binding, "first");
    binding.nextCookie = "second";
    vexo::fetchNextPage(list);
    EXPECT_EQ(list->page, 1);
    binding.nextCookie = "";
    vexo::fetchNextPage(list);
    EXPECT_EQ(list->page, 2);
    EXPECT_TRUE(list->lastPage);
    vexo::fetchNextPage(list);  // the server takes the empty cookie as a new search
    ASSERT_EQ(binding.requests.size(), 3u);
    EXPECT_EQ(binding.requests[0].cookie, "first");
    EXPECT_EQ(binding.requests[1].cookie, "second");
    EXPECT_EQ(binding.requests[2].cookie, "");
    EXPECT_EQ(binding.requests[2].pageSize, 100);
    EXPECT_EQ(list->page, 3);
}

// One control of the given OID with value bytes.
struct OwnedControl {
    OwnedControl(const char* oid, const std::string& value)
    {
        struct berval bv {};
        bv.bv_len = value.size();
        bv.bv_val = const_cast<char*>(value.data());
        EXPECT_EQ(ldap_control_create(oid, 0, &bv, 1, &control), LDAP_SUCCESS);
    }
    ~OwnedControl() { ldap_control_free(control); }
    LDAPControl* control = nullptr;
};

TEST(LdapBindPaged, PagedControlRoundTrip)
{
    const std::string cookie("\x00\x01zz\x00", 5);
    LDAPControl* made = vexo::makePagedControl(250, cookie, true);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->ldctl_oid, "1.2.840.113556.1.4.319");
    EXPECT_EQ(made->ldctl_iscritical, 1);
    LDAPControl* controls[] = {made, nullptr};
    PagedObjectListImpl list;
    PagedObjectListImpl::init();
    vexo::readPagedResponse(list, controls);
    EXPECT_EQ(list.estimate, 250);
    EXPECT_EQ(list.cookie, cookie);
    EXPECT_FALSE(list.lastPage);
    ldap_control_free(made);

    LDAPControl* last = vexo::makePagedControl(0, "", false);
    EXPECT_EQ(last->ldctl_iscritical, 0);
    LDAPControl* lastControls[] = {last, nullptr};
    vexo::readPagedResponse(list, lastControls);
    EXPECT_TRUE(list.lastPage);
    EXPECT_EQ(list.cookie, "");
    ldap_control_free(last);

    // lastPage is never cleared again.
    LDAPControl* more = vexo::makePagedControl(3, "again", true);
    LDAPControl* moreControls[] = {more, nullptr};
    vexo::readPagedResponse(list, moreControls);
    EXPECT_EQ(list.cookie, "again");
    EXPECT_TRUE(list.lastPage);
    ldap_control_free(more);
}

TEST(LdapBindPaged, ResponsesWithoutAUsablePagedControl)
{
    PagedObjectListImpl list;
    PagedObjectListImpl::init();
    list.cookie = "old";
    vexo::readPagedResponse(list, nullptr);
    EXPECT_TRUE(list.lastPage);
    EXPECT_EQ(list.cookie, "");

    OwnedControl other("1.2.840.113556.1.4.801", "");
    LDAPControl* withoutPaged[] = {other.control, nullptr};
    try {
        vexo::readPagedResponse(list, withoutPaged);
        ADD_FAILURE() << "no exception";
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "No paged control");
        EXPECT_EQ(e.rc(), 1);
    }

    // A prefix of the OID is another control.
    OwnedControl prefix("1.2.840.113556.1.4.31", std::string("\x30\x05\x02\x01\x05\x04\x00", 7));
    LDAPControl* onlyPrefix[] = {prefix.control, nullptr};
    EXPECT_THROW(vexo::readPagedResponse(list, onlyPrefix), BaseException);

    for (const std::string& bytes : {std::string(), std::string("\x30\x03\x02\x01", 4), std::string("\x04\x00", 2),
                                     std::string("\x30\x80\xff", 3)}) {
        OwnedControl garbage("1.2.840.113556.1.4.319", bytes);
        LDAPControl* controls[] = {other.control, garbage.control, nullptr};
        list.cookie = "kept";
        try {
            vexo::readPagedResponse(list, controls);
            ADD_FAILURE() << "no exception for " << bytes.size() << " bytes";
        } catch (const LDAPException& e) {
            EXPECT_STREQ(e.what(), "ber scanf in paged result");
            EXPECT_EQ(e.rc(), LDAP_DECODING_ERROR);
            EXPECT_EQ(list.cookie, "kept");
        }
    }
}

}  // namespace
