// User lookups answered from a table, installed in place of the object
// helpers' while it lives: an unregistered key gives the empty handle, a
// key registered as negative an object carrying "_negativeResponse".
// Group memberships are listed per user name (the object's "_UnixName").
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objecthelper/user_object_helper.h"

namespace vexo::test {

class TableUserLookup : public UserObjectHelper {
public:
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    TableUserLookup() : m_previous(UserObjectHelper::install(this)) {}
    ~TableUserLookup() override { UserObjectHelper::install(m_previous); }
    TableUserLookup(const TableUserLookup&) = delete;
    TableUserLookup& operator=(const TableUserLookup&) = delete;

    // A user found by its name and by "_Uid" (when given).
    void add(const std::string& name, const Attributes& attributes)
    {
        m_byName[name] = attributes;
        for (const auto& [key, value] : attributes) {
            if (key == "_Uid") {
                m_byUid[static_cast<uid_t>(std::stoul(value))] = attributes;
            }
        }
    }
    void addNegativeName(const std::string& name) { m_byName[name] = {{"_negativeResponse", "1"}}; }
    void addNegativeUid(uid_t uid) { m_byUid[uid] = {{"_negativeResponse", "1"}}; }
    void addMember(const std::string& unixName, const std::string& group) { m_groups[unixName].insert(group); }
    // The name kind of the last membership question (-1: none asked).
    int lastNameKind() const { return m_lastKind; }

    ADObject findUserByName(const std::string& name, int) override { return make(m_byName, name); }
    ADObject findUserByUID(uid_t uid, int) override { return make(m_byUid, uid); }
    bool userInGroups(ADObject& user, const std::vector<std::string>& groups, int nameKind, int) override
    {
        m_lastKind = nameKind;
        const auto found = m_groups.find(getStringAttr(user, "_UnixName", ""));
        if (found == m_groups.end()) {
            return false;
        }
        for (const std::string& group : groups) {
            if (found->second.count(group) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    template <typename Map, typename Key>
    static ADObject make(const Map& table, const Key& key)
    {
        const auto found = table.find(key);
        if (found == table.end()) {
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        }
        ADObject object;
        for (const auto& [name, value] : found->second) {
            object[name].add(value);
        }
        return object;
    }

    UserObjectHelper* m_previous;
    std::map<std::string, Attributes> m_byName;
    std::map<uid_t, Attributes> m_byUid;
    std::map<std::string, std::set<std::string>> m_groups;
    int m_lastKind = -1;
};

}  // namespace vexo::test
