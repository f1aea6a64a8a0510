// fuzz-depends: vexo_schema
// The Solaris attribute, bootparams, printers, project and mail-alias entry
// texts come from the directory, which anyone allowed to edit the zone
// writes: arbitrary key and text through the nine parsers, and arbitrary ids
// and types through the exec_attr id generalisation. Nothing may leave the
// parsers; a generalised id is always more general than the one it came from.
//
// Input: one byte picking the parser (mod 10; 9 the id generalisation with
// the key as id and the text as type), then the key up to the first newline,
// then the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "objecthelper/execattrobjecthelper.h"
#include "schema/kivschema.h"

namespace {

// The generalised id of id: "" , "*", the any-action id, or the shortened
// id (a prefix of the original ending in '/') followed by "*".
void checkGeneralisation(const std::string& id, const std::string& type)
{
    std::string shortened = id;
    const std::string general = vexo::ExecAttrObjectHelper::normalizeKey(shortened, type);
    const bool fits = general.empty() || general == "*" || general == "*;*;*;*;*" ||
                      (general == shortened + "*" && id.compare(0, shortened.size(), shortened) == 0 &&
                       shortened.back() == '/' && shortened.size() < id.size());
    if (!fits || (!general.empty() && general == id))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string key = rest.substr(0, newline);
    const std::string text = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
    static const char* const KEYS[] = {"_auUserName",     "_profAttrName", "_execAttrName", "_authAttrName",
                                       "_userAttrName",   "_bootparamsName", "_printerName", "_projectName",
                                       "_aliasName"};
    static void (*const PARSERS[])(ADObject&) = {
        &KIVSchema::parseAuUser,     &KIVSchema::parseProfAttr, &KIVSchema::parseExecAttr,
        &KIVSchema::parseAuthAttr,   &KIVSchema::parseUserAttr, &KIVSchema::parseBootparams,
        &KIVSchema::parsePrinter,    &KIVSchema::parseProject,  &KIVSchema::parseAlias};
    const int which = data[0] % 10;
    if (which == 9) {
        checkGeneralisation(key, text);
        return 0;
    }
    ADObject entry;
    entry["_dn"] = "CN=e,CN=NisMaps,DC=x";
    entry[KEYS[which]] = key;
    if (!text.empty())
        entry["adminDescription"] = text;
    PARSERS[which](entry);
    return 0;
}
