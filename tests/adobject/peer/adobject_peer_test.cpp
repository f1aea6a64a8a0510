// Real directory objects of the lab's domain controller: each becomes an
// object, is written to a byte image and rebuilt over it with every value
// equal; categories and creation times match what the directory says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "tests/support/build_paths.h"

using namespace vexo;

namespace {

std::string unhex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

struct Entry {
    std::string category;
    std::string dn;
    std::vector<std::pair<std::string, ADValues>> attributes;
    std::string whenCreated;
    long long timegm = -1;
};

std::vector<Entry> readDirectory() {
    FILE* p = popen((std::string("/usr/bin/python3 ") + ADO_SAMDB_DUMP).c_str(), "r");
    std::string out;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::vector<Entry> entries;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "O") {
            Entry e;
            std::string dn;
            fields >> e.category >> dn;
            e.dn = unhex(dn);
            entries.push_back(e);
        } else if (kind == "A" && !entries.empty()) {
            std::string name, values;
            fields >> name >> values;
            ADValues list;
            std::size_t start = 0;
            for (;;) {
                std::size_t comma = values.find(',', start);
                list.push_back(unhex(values.substr(start, comma - start)));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            entries.back().attributes.push_back({unhex(name), list});
        } else if (kind == "T" && !entries.empty()) {
            fields >> entries.back().whenCreated >> entries.back().timegm;
        }
    }
    return entries;
}

}  // namespace

TEST(ADObjectPeer, RealObjectsRoundTrip) {
    const std::vector<Entry> entries = readDirectory();
    ASSERT_GE(entries.size(), 8u);
    bool sawMultiMember = false, sawSid = false, sawGuid = false, sawSd = false;
    std::vector<std::string> categories;
    for (const Entry& e : entries) {
        ADObject o(e.dn);
        for (const auto& [name, values] : e.attributes) {
            o[name] = values;
            sawMultiMember |= name == "member" && values.size() > 1;
            sawSid |= name == "objectSid";
            sawGuid |= name == "objectGUID";
            sawSd |= name == "nTSecurityDescriptor";
        }
        ADSerializer* s = o.getSerialized();
        std::string bytes(reinterpret_cast<const char*>(s->buffer()), s->size());
        ADObject lazy(bytes.size(), bytes.data(), false, nullptr);
        EXPECT_EQ(lazy.getDN(), e.dn);
        for (const auto& [name, values] : e.attributes) EXPECT_EQ(lazy[name].m_values, values) << e.dn << " " << name;
        ADObject full(bytes.size(), bytes.data(), false, nullptr);
        full.deserialize();
        EXPECT_EQ(full.attributes().size(), o.attributes().size());
        for (const auto& [name, attribute] : o.attributes())
            EXPECT_EQ(full.attributes().at(name).m_values, attribute.m_values) << e.dn << " " << name;

        EXPECT_EQ(full.getCategory(), e.category) << e.dn;
        categories.push_back(e.category);
        if (!e.whenCreated.empty()) {
            EXPECT_EQ(static_cast<long long>(full.getTime("whenCreated", -1)), e.timegm) << e.dn;
        }
    }
    EXPECT_TRUE(sawMultiMember);
    EXPECT_TRUE(sawSid);
    EXPECT_TRUE(sawGuid);
    EXPECT_TRUE(sawSd);
    for (const char* c : {"Person", "Group", "Computer", "Container", "Domain-DNS"})
        EXPECT_NE(std::find(categories.begin(), categories.end(), c), categories.end()) << c;
}
