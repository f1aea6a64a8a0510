// The group shadow file keeps the member lists of the groups too: a user
// that a rewrite removed leaves them there as well, as userdel does, or a
// later account of that name would inherit the memberships (newgrp reads
// them). Nothing else of the file is changed; it is not maintained
// otherwise.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "localacct/account_lines.h"
#include "localacct/account_rewrite.h"
#include "localacct/handler.h"
#include "localacct/lah_logger.h"
#include "runtime/error_util.h"
#include "runtime/log.h"

namespace vexo {

namespace {

using localacct::lahLogger;

constexpr size_t kGshadowFields = 4;

// The list without the names given; true when one went.
bool dropNames(std::vector<std::string>& list, const LocalAccountHandler::NameSet& names)
{
    const size_t before = list.size();
    std::erase_if(list, [&](const std::string& name) { return names.count(name) != 0; });
    return list.size() != before;
}

void wipe(std::string& text) { ::explicit_bzero(text.data(), text.size()); }

}  // namespace

bool LocalAccountHandler::dropRemovedUsersFromGshadow()
{
    const LoggerPtr logger = lahLogger();
    const std::string& path = m_files.gshadow;
    struct stat st {};
    if (m_removedUsers.empty() || ::lstat(path.c_str(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        VEXO_LOG(logger, Logger::ERROR, "Cannot update local system file %s: it is not a regular file", path.c_str());
        return false;
    }
    std::string text;
    try {
        text = localacct::readAccountFile(path);
    } catch (const IOException& e) {
        VEXO_LOG(logger, Logger::ERROR, "%s", e.what());
        return false;
    }
    // The text holds group passwords: zeroed however this ends.
    struct Wipe {
        std::string& text;
        std::vector<std::string> lines;
        ~Wipe()
        {
            wipe(text);
            for (std::string& line : lines)
                wipe(line);
        }
    } held{text, {}};
    bool changed = false;
    for (std::string_view line : localacct::splitLines(text)) {
        std::vector<std::string> fields = localacct::splitFields(line, ':');
        std::string kept(line);
        if (fields.size() == kGshadowFields) {
            std::vector<std::string> admins = localacct::splitMembers(fields[2]);
            std::vector<std::string> members = localacct::splitMembers(fields[3]);
            const bool adminGone = dropNames(admins, m_removedUsers);
            const bool memberGone = dropNames(members, m_removedUsers);
            if (adminGone || memberGone) {
                VEXO_LOG(logger, Logger::DEBUG, "removed local users from shadow group %s", fields[0].c_str());
                wipe(kept);
                kept = fields[0] + ":" + fields[1] + ":" + localacct::joinNames(admins, ',') + ":" +
                       localacct::joinNames(members, ',');
                changed = true;
            }
        }
        for (std::string& field : fields)
            wipe(field);
        held.lines.push_back(std::move(kept));
    }
    if (!changed)
        return true;
    try {
        localacct::AccountRewrite files;
        if (!files.open(path))
            return false;
        files.copyText(text);
        for (const std::string& line : held.lines)
            files.writeLine(line);
        const bool written = files.close();
        files.postProcess(written ? EDIT_CHANGED : EDIT_FAILED, path);
        if (written)
            VEXO_LOG(logger, Logger::INFO, "Local gshadow file is updated successfully");
        return written;
    } catch (const std::exception& e) {
        VEXO_LOG(logger, Logger::ERROR, "Failed to update local gshadow file: %s", e.what());
        return false;
    }
}

}  // namespace vexo
