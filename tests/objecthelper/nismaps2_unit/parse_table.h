// A table row of an entry parser: the entry made from key and text as the
// zone schema loads it, the attributes it then holds and the WARN lines in
// order; DEBUG lines that must appear.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {

struct EntryCase {
    const char* category;
    const char* key;   // "" : no description
    const char* text;  // "" : no adminDescription
    std::vector<std::pair<const char*, const char*>> expect;  // "<absent>" for none
    std::vector<std::string> warnings;                        // in order
    std::vector<std::string> debugs = {};                     // each present
};

inline void runEntryCases(const std::vector<EntryCase>& cases)
{
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(std::string(c.category) + " key '" + c.key + "' text '" + c.text + "'");
        CapturedLog log;
        ADObject entry = RecordingKivSchema::entry(c.category, "e", c.key, c.text);
        const std::vector<std::string> lines = CapturedLog::take();
        std::vector<std::string> warns;
        for (const std::string& line : lines) {
            if (line.find("Badly formatted") != std::string::npos)
                warns.push_back(line);
        }
        for (const auto& [name, value] : c.expect)
            EXPECT_EQ(value, attr(entry, name)) << name;
        ASSERT_EQ(c.warnings.size(), warns.size()) << (warns.empty() ? std::string() : warns.front());
        for (std::size_t i = 0; i < warns.size(); ++i)
            EXPECT_NE(std::string::npos, warns[i].find(c.warnings[i])) << warns[i];
        for (const std::string& debug : c.debugs)
            EXPECT_EQ(1, CapturedLog::count(lines, debug)) << debug;
    }
}

// The start of a WARN line about the test entry "e" of a map container.
inline std::string badly(const char* kind, const char* container)
{
    return std::string("Badly formatted ") + kind + " object \"CN=e,CN=" + container +
           ",CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test\": ";
}

}  // namespace vexo::test
