// The account file readers: every line that is a record of its file (the
// exact field count) becomes a record; every other line is kept as it
// stands at its place in the list. A passwd or shadow record gives back
// its line exactly; a group record keeps its line's text as well (its
// member list drops empty items), so the rewriters write every line they
// leave alone byte for byte. Lines with passwords are not kept as text.
#include <string.h>

#include <algorithm>
#include <string>

#include "localacct/account_lines.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using localacct::lahLogger;

constexpr size_t kPasswdFields = 7;
constexpr size_t kShadowFields = 9;
constexpr size_t kGroupFields = 4;

// Reads path and calls record(fields, line) for every line with `count`
// fields, raw(line) for every other line; the last entry of list is
// marked when the file ended without a line feed.
template <typename List, typename Record, typename Raw>
void readLines(const std::string& path, const char* what, size_t count, List& list, Record record, Raw raw)
{
    const LoggerPtr logger = lahLogger();
    VEXO_LOG(logger, Logger::DEBUG, "Start reading in entries in local %s file", what);
    std::string text = localacct::readAccountFile(path);
    // The text holds the hashes of "/etc/shadow": zeroed however this ends.
    struct Wipe {
        std::string& text;
        ~Wipe() { ::explicit_bzero(text.data(), text.size()); }
    } wipe{text};
    for (std::string_view line : localacct::splitLines(text)) {
        if (line.empty()) {
            VEXO_LOG(logger, Logger::DEBUG, "Empty line is found, skipping it");
            raw(line);
            continue;
        }
        std::vector<std::string> fields = localacct::splitFields(line, ':');
        if (fields.size() != count) {
            VEXO_LOG(logger, Logger::DEBUG, "Invalid line is found, skipping it");
            raw(line);
            continue;
        }
        record(fields, line);
    }
    if (!text.empty() && text.back() != '\n' && !list.empty())
        list.back().newline = false;
    VEXO_LOG(logger, Logger::DEBUG, "Finish reading in entries in local %s file", what);
}

}  // namespace

void LocalAccountHandler::loadLocalShadowFile(ShadowList& shadowList)
{
    readLines(
        m_files.shadow, "shadow", kShadowFields, shadowList,
        [&](std::vector<std::string>& f, std::string_view) {
            auto entry = std::make_shared<LocalShadow>();
            entry->name = std::move(f[0]);
            entry->password = f[1];
            entry->lastChange = std::move(f[2]);
            entry->minAge = std::move(f[3]);
            entry->maxAge = std::move(f[4]);
            entry->warnPeriod = std::move(f[5]);
            entry->inactivePeriod = std::move(f[6]);
            entry->expireDate = std::move(f[7]);
            entry->reserved = std::move(f[8]);
            entry->state = entry->password.startsWith(m_disabledPrefix) ? LOCAL_STATE_DISABLED : LOCAL_STATE_ENABLED;
            // The split copy of the password is wiped before it goes.
            std::fill(f[1].begin(), f[1].end(), '\0');
            shadowList.push_back({std::move(entry), {}});
        },
        [&](std::string_view line) { shadowList.push_back({nullptr, std::string(line)}); });
}

void LocalAccountHandler::loadLocalPasswdFile(const ShadowList& shadowList, PasswdList& passwdList, UserMap& byName,
                                              UserMap& byUid)
{
    readLines(
        m_files.passwd, "passwd", kPasswdFields, passwdList,
        [&](std::vector<std::string>& f, std::string_view) {
            auto user = std::make_shared<LocalUser>();
            user->origin = LOCAL_ORIGIN_FILE;
            user->name = std::move(f[0]);
            user->password = f[1];
            user->uid = std::move(f[2]);
            user->gid = std::move(f[3]);
            user->gecos = std::move(f[4]);
            user->home = std::move(f[5]);
            user->shell = std::move(f[6]);
            std::fill(f[1].begin(), f[1].end(), '\0');
            user->state = checkManagedUser(*user, shadowList);
            passwdList.push_back({user, {}});
            byName[user->name] = user;
            byUid[user->uid] = user;
        },
        [&](std::string_view line) { passwdList.push_back({nullptr, std::string(line)}); });
}

void LocalAccountHandler::loadLocalGroupFile(GroupList& groupList, GroupMap& byName, GroupMap& byGid)
{
    readLines(
        m_files.group, "group", kGroupFields, groupList,
        [&](std::vector<std::string>& f, std::string_view line) {
            auto group = std::make_shared<LocalGroup>();
            group->origin = LOCAL_ORIGIN_FILE;
            group->state = LOCAL_STATE_ENABLED;
            group->name = std::move(f[0]);
            group->password = std::move(f[1]);
            group->gid = std::move(f[2]);
            group->members = localacct::splitMembers(f[3]);
            groupList.push_back({group, std::string(line)});
            byName[group->name] = group;
            byGid[group->gid] = group;
        },
        [&](std::string_view line) { groupList.push_back({nullptr, std::string(line)}); });
}

}  // namespace vexo
