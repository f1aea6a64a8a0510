// This system's lines put into a PAM file of the directory layout: at the
// top, or after the auth line of the last module that must run before them.
#include "hostconfig/pam_edit.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/editor_log.h"
#include "hostconfig/pam_files.h"
#include "hostconfig/pam_stack.h"
#include "hostconfig/line_tests.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

namespace vexo {

const char* const PAM_HEADER_LINE = "# lines inserted by Vorantis Fel Strand (tolvenor 5.6.1-330)";
const char* const PAM_JUMPS_COUNTED_LINE =
    "# the jumps of the next line count the lines inserted by Vorantis Fel Strand";

namespace {

// Type column padded to 11 characters, control column to 15.
const std::string kAuth = std::string("auth       sufficient     ") + PAM_MODULE;
const std::string kAuthAfterOthers = kAuth + " try_first_pass";
const std::string kAuthDeny = std::string("auth       requisite      ") + PAM_MODULE + " deny";
const std::string kGate = kAuth + " enable_kqpamgate";
const std::string kAccount = std::string("account    sufficient     ") + PAM_MODULE;
const std::string kAccountDeny = std::string("account    requisite      ") + PAM_MODULE + " deny";
const std::string kSession = std::string("session    required       ") + PAM_MODULE + " homedir";
const std::string kPassword = std::string("password   sufficient     ") + PAM_MODULE + " try_first_pass";
const std::string kPasswordDeny = std::string("password   requisite      ") + PAM_MODULE + " deny";

const char kDefaultPreceding[] = "pam_allowroot,pam_rootok,pam_rhosts_auth,pam_wheel,pam_listfile,pam_mount,libmapr_pam";

using confedit::configLogger;

bool holdsPrecedingModule(const std::string& line, const ValueList& modules)
{
    for (const std::string& module : modules) {
        if (containsModule(line, module)) {
            return true;
        }
    }
    return false;
}

// This system's auth lines of a type: the module line first, then (all
// types but 7) the deny line.
std::vector<std::string> authLines(int type, bool afterOthers)
{
    const std::string& first = type == 6 || type == 7 ? kGate : (afterOthers ? kAuthAfterOthers : kAuth);
    if (type == 7) {
        return {first};
    }
    return {first, kAuthDeny};
}

// The block above the file's first line; auth lines (`auth`) only when no
// module has to run before them.
std::vector<std::string> topBlock(int type, const std::vector<std::string>& auth)
{
    std::vector<std::string> out;
    if (type == 7) {
        if (!auth.empty()) {
            out.push_back(PAM_HEADER_LINE);
            out.insert(out.end(), auth.begin(), auth.end());
        }
        return out;
    }
    out.push_back(PAM_HEADER_LINE);
    switch (type) {
    case 1:
        out.insert(out.end(), auth.begin(), auth.end());
        break;
    case 2:
        out.insert(out.end(), {kAccount, kAccountDeny});
        break;
    case 3:
        out.push_back(kSession);
        break;
    case 4:
        out.insert(out.end(), {kPassword, kPasswordDeny});
        break;
    case 5:
        out.insert(out.end(), {kAccount, kAccountDeny, kSession, kPassword, kPasswordDeny});
        break;
    default:
        out.insert(out.end(), auth.begin(), auth.end());
        out.insert(out.end(), {kAccount, kAccountDeny, kSession, kPassword, kPasswordDeny});
        break;
    }
    return out;
}

// Where this system's auth lines go and how they read, or why the file is
// left alone.
struct AuthPlacement {
    bool top = true;   // in the block above the first line
    size_t at = 0;     // else before lines[at]
    std::vector<std::string> lines;
    std::vector<size_t> raised;  // lines whose jumps now count them
    const char* refusal = nullptr;
};

const char kEndsAbove[] = "a line above the place of its auth lines ends the auth stack";
const char kIncludeCrossed[] = "a jump over the place of its auth lines also passes an included stack";

// In a file that pam-auth-update manages, the module line jumps on success
// to where the Primary block's own lines jump (past the fallback), so the
// lines after it run for every user; N counts the module lines between.
const char* useJumpToPrimaryEnd(AuthPlacement& placement, const std::vector<std::string>& lines, size_t primaryEnd)
{
    const size_t from = placement.top ? 0 : placement.at;
    const std::optional<size_t> between = confedit::countModuleLines(lines, from, primaryEnd, "auth");
    if (!between) {
        return kIncludeCrossed;
    }
    const size_t jump = placement.lines.size() - 1 + *between + confedit::fallbackLength(lines, primaryEnd, "auth");
    std::string& line = placement.lines.front();
    line.replace(11, 15, "[success=" + std::to_string(jump) + " default=ignore] ");
    return nullptr;
}

// `after`: index of the line of the last preceding module, when there is one.
AuthPlacement placeAuthLines(std::vector<std::string>& lines, int type, std::optional<size_t> after)
{
    AuthPlacement placement;
    placement.lines = authLines(type, after.has_value());
    const std::optional<size_t> primaryEnd = confedit::primaryBlockEnd(lines);
    if (after) {
        placement.top = false;
        placement.at = *after + 1;
        // Behind the fallback only users the Primary block accepted arrive.
        if (primaryEnd && placement.at > *primaryEnd) {
            placement.at = *primaryEnd;
        }
        for (size_t i = 0; i < placement.at; ++i) {
            if (confedit::endsAuthStack(lines[i])) {
                placement.refusal = kEndsAbove;
                return placement;
            }
        }
    }
    if (primaryEnd) {
        placement.refusal = useJumpToPrimaryEnd(placement, lines, *primaryEnd);
        if (placement.refusal != nullptr) {
            return placement;
        }
    }
    if (!placement.top) {
        std::optional<std::vector<size_t>> raised =
            confedit::countInsertedLines(lines, placement.at, placement.lines.size(), "auth");
        if (!raised) {
            placement.refusal = kIncludeCrossed;
            return placement;
        }
        placement.raised = std::move(*raised);
    }
    return placement;
}

}  // namespace

bool confedit::openPamFiles(EditFiles& files, const std::string& file, int type)
{
    VEXO_LOG(configLogger(), Logger::DEBUG, "pam conf %s type(%d)", file.c_str(), type);
    if (files.open(file, false)) {
        return true;
    }
    VEXO_LOG(configLogger(), Logger::WARN, "Failed to get file permission for file %s , not processing PAM file.",
             file.c_str());
    return false;
}

namespace {

// Auth lines at the top for these types when no module must run first.
bool writesAuthAtTop(int type) { return type != 2 && type != 3 && type != 4 && type != 5; }

int editPamFileOnce(confedit::EditFiles& files, const std::string& file, int type)
{
    if (!confedit::openPamFiles(files, file, type)) {
        return EDIT_FAILED;
    }
    const std::shared_ptr<const ValueList> preceding =
        Props().getValueList(PN::PAM_CONFIG_PRECEDING_AUTHLIBS, kDefaultPreceding);
    std::vector<std::string> lines;
    for (std::string line; std::getline(files.in, line);) {
        lines.push_back(line);
    }

    // First pass: is the module there already, and how many auth lines use
    // a module that must run first. The counting ends once every type of
    // line was seen; the search for the module goes on to the end, so a
    // configured file is never edited twice.
    size_t precedingCount = 0;
    bool counting = true;
    bool auth = false;
    bool account = false;
    bool session = false;
    bool password = false;
    for (const std::string& line : lines) {
        if (isCommentLine(line)) {
            continue;
        }
        if (containsWord(line, PAM_MODULE, WORD_END)) {
            VEXO_LOG(configLogger(), Logger::DEBUG, "%s OK", file.c_str());
            return EDIT_UNCHANGED;
        }
        if (!counting) {
            continue;
        }
        if (containsWord(line, "auth", WORD_END)) {
            auth = true;
            if (holdsPrecedingModule(line, *preceding)) {
                ++precedingCount;
            }
        } else if (containsWord(line, "account", WORD_END)) {
            account = true;
        } else if (containsWord(line, "session", WORD_END)) {
            session = true;
        } else if (containsWord(line, "password", WORD_END)) {
            password = true;
        }
        counting = !(auth && account && session && password);
    }

    // The auth line of the last preceding module the first pass counted.
    std::optional<size_t> after;
    size_t found = 0;
    for (size_t i = 0; i < lines.size() && type != 5 && found < precedingCount; ++i) {
        if (!isCommentLine(lines[i]) && containsWord(lines[i], "auth", WORD_END) &&
            holdsPrecedingModule(lines[i], *preceding) && ++found == precedingCount) {
            after = i;
        }
    }
    const std::vector<std::string> original = lines;
    AuthPlacement placement;
    if (after || (precedingCount == 0 && writesAuthAtTop(type))) {
        placement = placeAuthLines(lines, type, after);
        if (placement.refusal != nullptr) {
            VEXO_LOG(configLogger(), Logger::WARN, "PAM file %s left without the lines of %s: %s", file.c_str(),
                     PAM_MODULE, placement.refusal);
            return EDIT_IGNORED;
        }
    } else {
        placement.lines.clear();
    }

    for (const std::string& line : topBlock(type, placement.top ? placement.lines : std::vector<std::string>())) {
        files.newStream << line << '\n';
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!placement.top && i == placement.at) {
            files.newStream << PAM_HEADER_LINE << '\n';
            for (const std::string& line : placement.lines) {
                files.newStream << line << '\n';
            }
        }
        if (std::find(placement.raised.begin(), placement.raised.end(), i) != placement.raised.end()) {
            files.newStream << PAM_JUMPS_COUNTED_LINE << '\n';
        }
        files.copyStream << original[i] << '\n';
        files.newStream << lines[i] << '\n';
    }
    if (!placement.top && placement.at == lines.size()) {
        files.newStream << PAM_HEADER_LINE << '\n';
        for (const std::string& line : placement.lines) {
            files.newStream << line << '\n';
        }
    }
    return files.postProcess(files.close() ? EDIT_CHANGED : EDIT_FAILED, file);
}

}  // namespace

int ProcessPAM_D_File(const std::string& file, int type)
{
    return confedit::editUntilSettled(
        file, [&](confedit::EditFiles& files) { return editPamFileOnce(files, file, type); });
}

}  // namespace vexo
