// The administrator's custom krb5.conf merged into the freshly written
// krb5.conf, through the same temporary file and backups.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>

#include "krb5/krb5conf_edit.h"
#include "krb5/krb5conf_lines.h"
#include "krb5/krb5conf_log.h"
#include "krb5/krb5conf_sections.h"
#include "krb5/krb5conf_tempfile.h"
#include "runtime/config_file.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using Lines = std::vector<std::string>;
using CustomEditor = void (*)(const Krb5ConfData&, const Lines&, std::istream&, std::ostream&, std::string&,
                              const std::string&, bool&);

struct CustomSection {
    const char* header;
    CustomEditor editor;
    bool replaced;
};

const CustomSection SECTIONS[] = {
    {"[libdefaults]", updateLibDefaultsOrDomainRealmSectionCustom, false},
    {"[domain_realm]", updateLibDefaultsOrDomainRealmSectionCustom, false},
    {"[realms]", updateRealmsSectionCustom, false},
    {"[capaths]", replaceSectionCustom, true},
    {"[appdefaults]", replaceSectionCustom, true},
    {"[plugins]", replaceSectionCustom, true},
    {"[login]", replaceSectionCustom, true},
    {"[logging]", replaceSectionCustom, true},
    {"[dbdefaults]", replaceSectionCustom, true},
    {"[dbmodules]", replaceSectionCustom, true},
    {"[kdcdefaults]", replaceSectionCustom, true},
    {"[kdc]", replaceSectionCustom, true},
    {"[kadmin]", replaceSectionCustom, true},
    {"[password_quality]", replaceSectionCustom, true},
    {"[otp]", replaceSectionCustom, true},
};

void debug(const char* text)
{
    VEXO_LOG(krb5confLogger(), Logger::DEBUG, "%s", text);
}

}  // namespace

void updateKrb5ConfCustom(const Krb5ConfData& data, const std::string& path, const std::string& customValue)
{
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        debug("krb5.conf does not exist. Unable to merge the custom file into krb5.conf");
        return;
    }
    const ConfigFileText text = readConfigFile(path);
    if (!text.ok()) {
        debug("Could not open krb5.conf for reading. Unable to merge the custom file into krb5.conf");
        return;
    }
    krb5conf::TempConf temp(path + ".tmp");
    if (!temp.valid()) {
        debug("Could not create a temporary krb5.conf for updating. Unable to merge the custom file into krb5.conf");
        return;
    }
    const auto list = Props().getValueList(PN::AGENTRIX_KRB5_CONF_FILE_CUSTOM, "");
    if (!list || list->empty()) {
        // The empty temporary file goes with `temp`.
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "Cannot read the specified custom krb5.conf: %s. Please check if the file exists, is not empty and "
                 "is root-owned.",
                 customValue.c_str());
        return;
    }
    const Lines& custom = *list;

    std::vector<const char*> headers;
    for (const CustomSection& section : SECTIONS) {
        headers.push_back(section.header);
    }
    std::ostringstream out;
    const std::set<size_t> met =
        krb5conf::copySections(text.content, out, headers, [&](size_t i, std::istream& in, std::string& line, bool& eof) {
            SECTIONS[i].editor(data, custom, in, out, line, SECTIONS[i].header, eof);
        });
    std::string line;
    for (size_t i = 0; i < std::size(SECTIONS); ++i) {
        if (!SECTIONS[i].replaced || met.count(i) != 0) {
            continue;
        }
        if (std::find(custom.begin(), custom.end(), SECTIONS[i].header) == custom.end()) {
            continue;
        }
        out << SECTIONS[i].header << '\n';
        std::istringstream nothing;
        bool end = false;
        replaceSectionCustom(data, custom, nothing, out, line, SECTIONS[i].header, end);
    }
    temp.complete(out.str());
    temp.release();
    replaceKrb5Conf(path, temp.path());
}

}  // namespace vexo
