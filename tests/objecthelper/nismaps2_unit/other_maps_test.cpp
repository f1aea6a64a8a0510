// The bootparams, printers, project and mail-aliases parsers, and the
// printer and project lookups over the recording schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/printerobjecthelper.h"
#include "objecthelper/projectobjecthelper.h"
#include "tests/objecthelper/nismaps2_unit/parse_table.h"

namespace vexo::test {
namespace {

const char* const BOOT = "root=server:/export/root/client1 swap=server:/export/swap # diskless";
const char* const PRINTER = "lp1|laser|lp:bsdaddr=host,lp1:description=Laser";
const char* const PROJECT = "web:100:Web servers:alice,bob::task.max-lwps=(privileged,100,deny)";

TEST(NisOtherMapsParse, Bootparams)
{
    const std::string bad = badly("bootparams", "bootparams");
    runEntryCases({
        {"BootableDevice", "client1", BOOT,
         {{"_bootparamsName", "client1"},
          {"_bootparamsDesc", "root=server:/export/root/client1 swap=server:/export/swap "},
          {"_nssEntryInvalid", "<absent>"},
          {"displayName", "$VexoBootparamsVersion1"}},
         {},
         {"Parsed bootparams client1:root=server:/export/root/client1 swap=server:/export/swap "}},
        {"BootableDevice", "client1", "#only a comment",
         {{"_bootparamsDesc", "<absent>"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"BootableDevice", "my client", BOOT, {{"_bootparamsDesc", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "Invalid bootparams name"}},
        {"BootableDevice", "client1", "", {{"_nssEntryInvalid", "TRUE"}}, {bad + "Missing adminDescription"}},
    });
}

TEST(NisOtherMapsParse, Printers)
{
    const std::string bad = badly("printer", "printers");
    runEntryCases({
        {"sunPrinter", "lp1", PRINTER,
         {{"_printerAliases", "lp1|laser|lp"}, {"_printerDesc", PRINTER}, {"_nssEntryInvalid", "<absent>"}},
         {},
         {std::string("Parsed printer lp1 lp1, laser, lp ") + PRINTER}},
        {"sunPrinter", "lp1", ":::",
         {{"_printerDesc", ":::"}, {"_printerAliases", "<absent>"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        // The key is not looked for in the text.
        {"sunPrinter", "other", "||a||:x", {{"_printerAliases", "a"}, {"_nssEntryInvalid", "<absent>"}}, {}},
        {"sunPrinter", "lp 1", PRINTER, {{"_printerDesc", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "Invalid printer name"}},
        {"sunPrinter", "lp1", "", {{"_nssEntryInvalid", "TRUE"}}, {bad + "Missing adminDescription"}},
    });
}

TEST(NisOtherMapsParse, Projects)
{
    const std::string bad = badly("project", "project");
    runEntryCases({
        {"SolarisProject", "web", PROJECT,
         {{"_projectProjid", "100"}, {"_projectComment", "Web servers"}, {"_projectUsers", "alice|bob"},
          {"_projectGroups", "<absent>"}, {"_projectAttr", "task.max-lwps=(privileged,100,deny)"},
          {"_nssEntryInvalid", "<absent>"}},
         {},
         {"Parsed project web:100:Web servers:alice,bob::task.max-lwps=(privileged,100,deny)"}},
        {"SolarisProject", "web", "web:abc", {{"_projectProjid", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "Invalid adminDescription abc"}},
        {"SolarisProject", "web", "web", {{"_nssEntryInvalid", "TRUE"}}, {bad + "projid is not defined"}},
        {"SolarisProject", "web", "web:12x:c", {{"_projectProjid", "12"}, {"_projectComment", "c"},
                                                {"_projectUsers", "<absent>"}, {"_nssEntryInvalid", "<absent>"}},
         {}},
        {"SolarisProject", "web", "web: -7:c:,a,,b,:g1", {{"_projectProjid", "-7"}, {"_projectUsers", "a|b"},
                                                          {"_projectGroups", "g1"}}, {}},
        // Numbers outside the int range are refused, not wrapped.
        {"SolarisProject", "web", "web:2147483648:c", {{"_projectProjid", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "Invalid adminDescription 2147483648, c"}},
        {"SolarisProject", "web", "web:-2147483649", {{"_projectProjid", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "Invalid adminDescription -2147483649"}},
        {"SolarisProject", "web", "web:2147483647", {{"_projectProjid", "2147483647"}}, {}},
        {"SolarisProject", "web", "web:-2147483648", {{"_projectProjid", "-2147483648"}}, {}},
        {"SolarisProject", "web", "www:1", {{"_projectProjid", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "The name is not included in value part name web in key, name www in value."}},
        {"SolarisProject", "my web", PROJECT, {{"_nssEntryInvalid", "TRUE"}}, {bad + "Invalid project name"}},
        {"SolarisProject", "web", "",
         {{"_nssEntryInvalid", "TRUE"}},
         {bad + "Missing adminDescription", bad + "Empty adminDescription", bad + "projid is not defined"}},
    });
}

TEST(NisOtherMapsParse, Aliases)
{
    const std::string bad = badly("alias", "aliases");
    runEntryCases({
        {"nisMailAlias", "postmaster", "postmaster: root, admin ,,",
         {{"_aliasMembers", "root|admin"}, {"_nssEntryInvalid", "<absent>"}, {"displayName", "$VexoAliasVersion1"}},
         {},
         {"Parsed alias postmaster: root, admin"}},
        {"nisMailAlias", "list", "root, :include:/etc/mail/list", {{"_aliasMembers", "root"}}, {},
         {"Removing unsupported alias type  :include:/etc/mail/list!"}},
        {"nisMailAlias", "postmaster", " , ,", {{"_aliasMembers", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "All entries in postmaster are invalid"},
         {"Removing empty alias member  !"}},
        {"nisMailAlias", "postmaster", "webmaster:root", {{"_aliasMembers", "webmaster"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "The name is not included in value part name postmaster in key, name webmaster in value."}},
        {"nisMailAlias", "postmaster", ",,,", {{"_nssEntryInvalid", "TRUE"}}, {bad + "Empty adminDescription"}},
        {"nisMailAlias", "postmaster", "", {{"_nssEntryInvalid", "TRUE"}}, {bad + "Missing adminDescription"}},
        // An include as the first member goes like any other include; the
        // alias name before it is still checked.
        {"nisMailAlias", "staff", "staff: :include:/etc/mail/staff, root",
         {{"_aliasMembers", "root"}, {"_nssEntryInvalid", "<absent>"}},
         {},
         {"Removing unsupported alias type staff: :include:/etc/mail/staff!"}},
        {"nisMailAlias", "staff", ":include:/etc/mail/staff, root", {{"_aliasMembers", "root"}}, {},
         {"Removing unsupported alias type :include:/etc/mail/staff!"}},
        {"nisMailAlias", "staff", "crew: :include:/etc/mail/staff, root",
         {{"_aliasMembers", "root"}, {"_nssEntryInvalid", "TRUE"}},
         {bad + "The name is not included in value part name staff in key, name crew in value."}},
        {"nisMailAlias", "staff", "staff: :include:/etc/mail/staff",
         {{"_aliasMembers", "<absent>"}, {"_nssEntryInvalid", "TRUE"}}, {bad + "All entries in staff are invalid"}},
    });
}

TEST(NisOtherMapsLookup, PrinterByAliasAndProjectById)
{
    SchemaAtLevelOne level;
    level.schema->entries = {RecordingKivSchema::entry("sunPrinter", "pr-lp1", "lp1", PRINTER),
                             RecordingKivSchema::entry("SolarisProject", "pj-web", "web", PROJECT)};
    EXPECT_EQ("pr-lp1", attr(PrinterObjectHelper::instance().findPrinterByAlias("laser", 7), "cn"));
    EXPECT_EQ("(&(adminDescription=*laser*)(!(CN=\\01*)))", level.schema->filters.back());
    EXPECT_EQ("CN=printers,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test", level.schema->bases.back());
    EXPECT_FALSE(PrinterObjectHelper::instance().findPrinterByAlias("ink", 7));
    EXPECT_EQ("pj-web", attr(ProjectObjectHelper::instance().findProjectById(100, 7), "cn"));
    EXPECT_EQ("(&(adminDescription=*100*)(!(CN=\\01*)))", level.schema->filters.back());
    EXPECT_FALSE(ProjectObjectHelper::instance().findProjectById(-1, 7));
    EXPECT_EQ("(&(adminDescription=*-1*)(!(CN=\\01*)))", level.schema->filters.back());
    level.schema->failure = [] { throw BadDataException(__FILE__, __LINE__, "broken", 1); };
    EXPECT_FALSE(ProjectObjectHelper::instance().findProjectById(100, 7)) << "a failure is nothing found";
}

}  // namespace
}  // namespace vexo::test
