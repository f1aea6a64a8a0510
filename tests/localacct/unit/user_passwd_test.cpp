// The password field of a managed user, by state, current value and
// whether a shadow file exists.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "localacct/handler.h"
#include "tests/localacct/unit/handler_files.h"
#include "tests/runtime/record_capture.h"

namespace {

using Handler = vexo::LocalAccountHandler;

TEST(GetUserPasswd, ByStateAndCurrentValue)
{
    const std::optional<std::string> none;
    struct Row {
        int state;
        std::optional<std::string> current;
        const char* expected;
    } rows[] = {
        {1, "P", "P"},       {1, "!P", "P"},     {1, "!!P", "P"},     {1, "!!!P", "!P"},
        {1, "!", "!"},       {1, "", "!"},       {1, none, "!"},      {1, "!!", "!"},
        {2, "P", "!P"},      {2, "!P", "!P"},    {2, "!!P", "!!P"},   {2, "!!!P", "!!!P"},
        {2, "!", "!"},       {2, "", "!"},       {2, none, "!"},      {4, "P", ""},
        {4, none, ""},       {3, "!P", ""},
    };
    for (const bool shadowFile : {false, true}) {
        vexo::test::AccountFiles files;
        if (shadowFile)
            files.write(files.paths.shadow, "");
        Handler handler(files.paths);
        for (const Row& row : rows) {
            vexo::PasswordString current(row.current.value_or(""));
            const vexo::PasswordString* currentPtr = row.current ? &current : nullptr;
            const std::string context = "state " + std::to_string(row.state) + " current " +
                                        row.current.value_or("(none)") + (shadowFile ? " shadow" : " no shadow");
            // For the shadow file (and for passwd without one) the rules
            // apply; for passwd beside a shadow file the field is "x".
            EXPECT_EQ(std::string(handler.getUserPasswd(true, row.state, currentPtr).view()), row.expected)
                << context;
            const std::string passwdField = shadowFile ? "x" : row.expected;
            EXPECT_EQ(std::string(handler.getUserPasswd(false, row.state, currentPtr).view()), passwdField)
                << context;
        }
    }
}

TEST(GetUserPasswd, OtherStatesAreLogged)
{
    vexo::test::RecordCapture capture("base.lah");
    vexo::test::AccountFiles files;
    Handler handler(files.paths);
    EXPECT_TRUE(handler.getUserPasswd(true, 4, nullptr).empty());
    EXPECT_EQ(capture.count("LocalAccountHandler::getUserPasswd: state 4"), 1u);
}

TEST(PasswordString, ZeroesWhatItReplaces)
{
    vexo::PasswordString password("secret-one");
    const char* storage = password.c_str();
    password = std::string_view("s2");
    // Same storage, reused: the bytes after the new text are zero.
    ASSERT_EQ(password.c_str(), storage);
    EXPECT_EQ(std::string(storage, 2), "s2");
    for (size_t i = 3; i < 10; ++i)
        EXPECT_EQ(storage[i], '\0') << i;
}

}  // namespace
