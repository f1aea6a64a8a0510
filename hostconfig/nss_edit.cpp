// The name-service switch editor: this system's source added to the lines
// of the databases it serves.
#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/line_tests.h"
#include "hostconfig/nss_edit.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

namespace vexo {

namespace {

using confedit::configLogger;

// When a database is handled, in the order each line is tried.
enum class HandledWhen {
    Always,
    Listed,              // named in the extra-database list
    ListedWithNisMaps,   // listed, and the zone schema serves NIS maps
};

struct NssDatabase {
    const char* label;
    const char* name;
    HandledWhen when;
    bool firstLineOnly;
};

const NssDatabase kDatabases[] = {
    {"passwd:", "passwd", HandledWhen::Always, true},
    {"group:", "group", HandledWhen::Always, true},
    {"shadow:", "shadow", HandledWhen::Always, true},
    {"netgroup:", "netgroup", HandledWhen::ListedWithNisMaps, false},
    {"protocols:", "protocols", HandledWhen::ListedWithNisMaps, false},
    {"rpc:", "rpc", HandledWhen::ListedWithNisMaps, false},
    {"hosts:", "hosts", HandledWhen::Listed, true},
    {"initgroups:", "initgroups", HandledWhen::Always, false},
    {"ethers:", "ethers", HandledWhen::ListedWithNisMaps, false},
    {"aliases:", "aliases", HandledWhen::ListedWithNisMaps, false},
    {"services:", "services", HandledWhen::ListedWithNisMaps, false},
    {"networks:", "networks", HandledWhen::ListedWithNisMaps, false},
};
constexpr size_t kDatabaseCount = std::size(kDatabases);
constexpr size_t kPasswd = 0;
constexpr size_t kGroup = 1;

// "NULL" (no zone) and "NULL_AUTO" (auto zone): the directory holds no NIS
// maps for this host.
bool schemaServesNisMaps()
{
    const std::string schema = loadSettingOrDefault("schema", "");
    return schema != "NULL" && schema != "NULL_AUTO";
}

std::array<bool, kDatabaseCount> handledDatabases()
{
    const std::shared_ptr<const ValueList> extra =
        Props().getValueList(std::string(PN::AGENTRIX_AUTOEDIT) + ".nss.xmaps", "");
    const bool nisMaps = schemaServesNisMaps();
    std::array<bool, kDatabaseCount> handled{};
    for (size_t i = 0; i < kDatabaseCount; ++i) {
        const NssDatabase& db = kDatabases[i];
        const bool listed = std::find(extra->begin(), extra->end(), db.name) != extra->end();
        handled[i] = db.when == HandledWhen::Always || (db.when == HandledWhen::Listed && listed) ||
                     (db.when == HandledWhen::ListedWithNisMaps && listed && nisMaps);
    }
    return handled;
}

int editSwitchOnce(confedit::EditFiles& files, const std::string& file, bool createWhenMissing)
{
    if (!files.open(file, createWhenMissing)) {
        VEXO_LOG(configLogger(), Logger::ERROR, "File %s does not exist. Please check.", file.c_str());
        return EDIT_FAILED;
    }
    const std::array<bool, kDatabaseCount> handled = handledDatabases();

    std::array<bool, kDatabaseCount> met{};
    bool changed = false;
    for (std::string line; std::getline(files.in, line);) {
        files.copyStream << line << '\n';
        if (!isCommentLine(line)) {
            for (size_t i = 0; i < kDatabaseCount; ++i) {
                if (!handled[i] || (kDatabases[i].firstLineOnly && met[i])) {
                    continue;
                }
                const int result = ProcessNSSLine(line, kDatabases[i].label, ADD_SOURCE);
                met[i] = met[i] || result != 0;
                changed = changed || result == 2;
            }
        }
        files.newStream << line << '\n';
    }
    if (!met[kPasswd]) {
        files.newStream << "passwd: tolvenor files\n";
        changed = true;
    }
    if (!met[kGroup]) {
        files.newStream << "group: tolvenor files\n";
        changed = true;
    }
    int status = EDIT_FAILED;
    if (files.close()) {
        status = changed ? EDIT_CHANGED : EDIT_UNCHANGED;
    }
    return files.postProcess(status, file);
}

}  // namespace

int DoNSSConfig(FileModifier& modifier)
{
    const std::string file = modifier.getRealPath();
    const bool createWhenMissing = modifier.getCreateWhenMissing();
    return confedit::editUntilSettled(
        file, [&](confedit::EditFiles& files) { return editSwitchOnce(files, file, createWhenMissing); });
}

}  // namespace vexo
