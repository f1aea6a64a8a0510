// The PAM editors over the cases of tests/fixtures/hostconfig/pam/: each
// case holds the file ("input"), the call ("call": the function and the
// type), optional configuration lines ("configuration", key=value), the
// file expected afterwards ("expected") and the result ("status").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/pam_edit.h"
#include "runtime/properties.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::test::entriesOf;
using vexo::test::readWhole;
using vexo::test::writeWhole;

std::vector<std::string> pamGoldenCases() { return entriesOf(HOSTCONFIG_PAM_GOLDENS); }

std::string goldenFile(const std::string& name, const std::string& part)
{
    return std::string(HOSTCONFIG_PAM_GOLDENS) + "/" + name + "/" + part;
}

class PamGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(PamGolden, EditsAsExpected)
{
    const std::string name = GetParam();
    vexo::test::runInChild([&] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/service";
        const std::string input = readWhole(goldenFile(name, "input"));
        writeWhole(file, input);
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        std::istringstream configuration(readWhole(goldenFile(name, "configuration")));
        for (std::string line; std::getline(configuration, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                vexo::Props().put(line.substr(0, eq), line.substr(eq + 1));
        }
        std::istringstream call(readWhole(goldenFile(name, "call")));
        std::string function;
        int type = 0;
        call >> function >> type;

        int status = -100;
        if (function == "ProcessPAM_D_File")
            status = vexo::ProcessPAM_D_File(file, type);
        else if (function == "ProcessPAMFile")
            status = vexo::ProcessPAMFile(file, type);
        else if (function == "restorePAMFile")
            status = vexo::restorePAMFile(file);
        else
            FAIL() << "unknown call " << function;

        EXPECT_EQ(status, std::stoi(readWhole(goldenFile(name, "status"))));
        EXPECT_EQ(readWhole(file), readWhole(goldenFile(name, "expected")));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // Nothing temporary stays; a replacing edit leaves the line copy of
        // the old content as the saved configuration, with the same mode.
        std::vector<std::string> left = {"service"};
        if (status == vexo::EDIT_CHANGED && function != "restorePAMFile") {
            left.push_back("service.pre_kiv");
            EXPECT_EQ(readWhole(file + ".pre_kiv"), vexo::test::withFinalLineFeed(input));
            ASSERT_EQ(::stat((file + ".pre_kiv").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
        }
        EXPECT_EQ(entriesOf(dir.path()), left);

        // A second edit changes nothing and writes nothing; a file left
        // alone is left alone again.
        if (function == "ProcessPAM_D_File") {
            const std::string once = readWhole(file);
            EXPECT_EQ(vexo::ProcessPAM_D_File(file, type),
                      status == vexo::EDIT_IGNORED ? vexo::EDIT_IGNORED : vexo::EDIT_UNCHANGED);
            EXPECT_EQ(readWhole(file), once);
            EXPECT_EQ(entriesOf(dir.path()), left);
        }
        // The restore gives back the file as it was, jump counts included
        // (a file that held lines of this system already loses them too).
        if (function == "ProcessPAM_D_File" && status == vexo::EDIT_CHANGED &&
            input.find("pam_tolvenor") == std::string::npos) {
            EXPECT_EQ(vexo::restorePAMFile(file), 0);
            EXPECT_EQ(readWhole(file), vexo::test::withFinalLineFeed(input));
        }
    });
}

std::string caseTestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string out = info.param;
    for (char& c : out) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, PamGolden, ::testing::ValuesIn(pamGoldenCases()), caseTestName);

}  // namespace
