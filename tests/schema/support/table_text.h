// The attribute tables of a standard-zone schema as the golden files write
// them: "# <table> <rows>", then per row the cache attribute, the name, the
// three flags and the separator ("text":keep-empty, or -).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "schema/kivschema.h"
#include "tests/support/build_paths.h"

namespace vexo::test {

inline std::string tableText(const KIVSchema& schema)
{
    std::ostringstream out;
    for (const auto& [field, table] : schema.attributeTables()) {
        out << "# " << field << ' ' << table->size() << '\n';
        for (const auto& [cacheName, row] : *table) {
            out << cacheName << ' ' << row.name << ' ' << row.crammed << ' ' << row.multiValued << ' '
                << row.fromTarget << ' ';
            if (row.separator)
                out << '"' << row.separator->separator << "\":" << row.separator->keepEmpty;
            else
                out << '-';
            out << '\n';
        }
    }
    return out.str();
}

// The golden text without its leading comment (the lines beginning "# "
// that name no table).
inline std::string withoutComments(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0 && line.rfind("# m_", 0) != 0)
            continue;
        out += line + '\n';
    }
    return out;
}

// The text of a golden file of tests/schema/golden/.
inline std::string goldenText(const char* name)
{
    std::ifstream in(sourcePath((std::string("tests/schema/golden/") + name).c_str()));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace vexo::test
