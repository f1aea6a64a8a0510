// This system's lines put into a PAM file of the directory layout: at the
// top, or after the auth line of the last module that must run before them.
#include "hostconfig/pam_edit.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/edit_stream.h"
#include "hostconfig/pam_files.h"
#include "hostconfig/line_tests.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"

namespace vexo {

const char* const PAM_HEADER_LINE = "# lines inserted by Vorantis Fel Strand (tolvenor 5.6.1-330)";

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

LoggerPtr configLogger() { return Logger::GetThreadPrivateLogger("util.configfiles"); }

void writeLines(std::ostream& out, std::initializer_list<const std::string*> lines)
{
    for (const std::string* line : lines) {
        out << *line << '\n';
    }
}

bool holdsPrecedingModule(const std::string& line, const ValueList& modules)
{
    for (const std::string& module : modules) {
        if (containsModule(line, module)) {
            return true;
        }
    }
    return false;
}

// The block above the file's first line; auth lines only when no module
// has to run before them.
void writeTopBlock(std::ostream& out, int type, bool withAuth)
{
    if (type == 7) {
        if (withAuth) {
            out << PAM_HEADER_LINE << '\n';
            writeLines(out, {&kGate});
        }
        return;
    }
    out << PAM_HEADER_LINE << '\n';
    switch (type) {
    case 1:
        if (withAuth) {
            writeLines(out, {&kAuth, &kAuthDeny});
        }
        break;
    case 2:
        writeLines(out, {&kAccount, &kAccountDeny});
        break;
    case 3:
        writeLines(out, {&kSession});
        break;
    case 4:
        writeLines(out, {&kPassword, &kPasswordDeny});
        break;
    case 5:
        writeLines(out, {&kAccount, &kAccountDeny, &kSession, &kPassword, &kPasswordDeny});
        break;
    case 6:
        if (withAuth) {
            writeLines(out, {&kGate, &kAuthDeny});
        }
        writeLines(out, {&kAccount, &kAccountDeny, &kSession, &kPassword, &kPasswordDeny});
        break;
    default:
        if (withAuth) {
            writeLines(out, {&kAuth, &kAuthDeny});
        }
        writeLines(out, {&kAccount, &kAccountDeny, &kSession, &kPassword, &kPasswordDeny});
        break;
    }
}

// The block after the line of the last module that runs first.
void writeAfterPreceding(std::ostream& out, int type)
{
    out << PAM_HEADER_LINE << '\n';
    if (type == 6 || type == 7) {
        writeLines(out, {&kGate});
    } else {
        writeLines(out, {&kAuthAfterOthers});
    }
    if (type != 7) {
        writeLines(out, {&kAuthDeny});
    }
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

int ProcessPAM_D_File(const std::string& file, int type)
{
    confedit::EditFiles files;
    if (!confedit::openPamFiles(files, file, type)) {
        return EDIT_FAILED;
    }
    const std::shared_ptr<const ValueList> preceding =
        Props().getValueList(PN::PAM_CONFIG_PRECEDING_AUTHLIBS, kDefaultPreceding);

    // First pass: is the module there already, and how many auth lines use
    // a module that must run first. The counting ends once every type of
    // line was seen; the search for the module goes on to the end, so a
    // configured file is never edited twice.
    int precedingCount = 0;
    bool counting = true;
    bool auth = false;
    bool account = false;
    bool session = false;
    bool password = false;
    std::string line;
    while (std::getline(files.in, line)) {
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
    files.rewind();

    writeTopBlock(files.newStream, type, precedingCount == 0);
    int found = 0;
    while (std::getline(files.in, line)) {
        files.copyStream << line << '\n';
        files.newStream << line << '\n';
        if (isCommentLine(line) || !containsWord(line, "auth", WORD_END)) {
            continue;
        }
        if (type != 5 && precedingCount > 0 && found < precedingCount && holdsPrecedingModule(line, *preceding)) {
            ++found;
            if (found == precedingCount) {
                writeAfterPreceding(files.newStream, type);
            }
        }
    }
    return files.postProcess(files.close() ? EDIT_CHANGED : EDIT_FAILED, file);
}

}  // namespace vexo
