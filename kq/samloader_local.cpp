// Member rows of directory groups and local groups, local users, and the
// stamps of the host's group and passwd files. A refused row (the unique
// indexes keep the first pair and the first UID) is logged and the next
// one follows.
#include "kq/samloader.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "kq/samloader_log.h"
#include "runtime/local_accounts.h"
#include "runtime/property_values.h"
#include "runtime/string_util.h"

namespace vexo::sam {

namespace {

constexpr const char* kGroupFile = "/etc/group";
constexpr const char* kPasswdFile = "/etc/passwd";
constexpr int kPasswdBufferSize = 1024;

int64_t modificationTime(const char* path)
{
    struct stat info {};
    if (::stat(path, &info) != 0)
        return 0;
    return static_cast<int64_t>(info.st_mtime);
}

void insertStamp(KQCache& db, const char* name, int64_t when)
{
    auto insert = db.prepare(std::string("insert into vorantis_sam_stat1 values(NULL, '") + name + "', ?);");
    insert->bind(1, when);
    insert->execute();
}

}  // namespace

void SamLoader::expandGroup(ADObject& group)
{
    const std::string key = group.getSID().toString();
    auto insert = db->prepare("insert into member values(?, ?);");
    if (!group.attributeExists("_MembersDN", false))
        return;
    const ADValues members = group["_MembersDN"].m_values;
    for (const std::string& member : members) {
        try {
            insert->bind(1, member);
            insert->bind(2, key);
            insert->execute();
        } catch (const std::exception& e) {
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Failed to insert group member '%s' into kq.cache due to error: %s.",
                     member.c_str(), e.what());
            insert->reset();
        }
    }
}

void SamLoader::expandLocalGroup(const std::set<std::string>& groups)
{
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Expanding local groups");
    insertStamp(*db, "groupstamp", modificationTime(kGroupFile));

    std::ifstream in(kGroupFile);
    if (!in) {
        VEXO_LOG(loaderLogger(), Logger::TRACE, "Unable to open file: %s", kGroupFile);
        return;
    }
    const std::shared_ptr<ValueList> lines = readValueFile(in);
    auto insert = db->prepare("insert into member values(?, ?);");

    // One pair; a refused one is logged and the line goes on.
    auto add = [&](const std::string& line, const std::string& user, const std::string& group) {
        try {
            insert->bind(1, user);
            insert->bind(2, group);
            insert->execute();
        } catch (const std::exception& e) {
            VEXO_LOG(loaderLogger(), Logger::WARN, "Failed to process entry '%s' due to error: %s", line.c_str(),
                     e.what());
            insert->reset();
        }
    };

    for (const std::string& line : *lines) {
        std::vector<std::string> fields;
        splitFields(":", line, fields);
        if (fields.size() < 3) {
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Invalid group entry %s", line.c_str());
            continue;
        }
        const std::string name = trim(fields[0]);
        if (groups.count(name) == 0)
            continue;
        VEXO_LOG(loaderLogger(), Logger::TRACE, "Expand local group %s", name.c_str());
        add(line, "#" + trim(fields[2]), name);
        if (fields.size() < 4 || trim(fields[3]).empty())
            continue;
        std::vector<std::string> members;
        splitFields(",", fields[3], members);
        for (const std::string& item : members) {
            const std::string member = trim(item);
            if (!member.empty())
                add(line, member, name);
        }
    }
}

void SamLoader::loadLocalUsers()
{
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Loading local users");
    const int64_t stamp = modificationTime(kPasswdFile);
    insertStamp(*db, "passwdstamp", stamp);
    if (stamp < 1) {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "Cannot stat /etc/passwd, no user will be loaded.");
        return;
    }

    setPasswdFile(kPasswdFile);
    FILE* stream = nullptr;
    if (openPasswdFile(&stream) != 0)
        return;
    struct Closer {
        FILE* stream;
        ~Closer() { closePasswdFile(stream); }
    } closer{stream};

    auto insert = db->prepare("insert into user_info values(?, ?, ?);");
    char buffer[kPasswdBufferSize];
    for (;;) {
        struct passwd entry {};
        const int rc = nextPasswdEntry(&entry, buffer, sizeof buffer, stream);
        if (rc == -1)
            break;
        if (rc != 0) {
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Skip legacy pw entry:%d", rc);
            continue;
        }
        if (entry.pw_name == nullptr || entry.pw_name[0] == '+' || entry.pw_name[0] == '-')
            continue;
        try {
            insert->bind(1, std::string(entry.pw_name));
            insert->bind(2, static_cast<int64_t>(entry.pw_uid));
            insert->bind(3, static_cast<int64_t>(entry.pw_gid));
            insert->execute();
        } catch (const Sqlite::DBException& e) {
            VEXO_LOG(loaderLogger(), Logger::WARN,
                     "Fail to insert local passwd '%s:%d' into KQ DB (error: %s), continue.Please ensure there is no "
                     "duplicated uid in the local passwd file.",
                     entry.pw_name, static_cast<int>(entry.pw_uid), e.what());
        }
    }
}

}  // namespace vexo::sam
