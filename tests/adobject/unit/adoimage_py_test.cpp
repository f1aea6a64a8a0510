// Our images against an independent decoder and encoder written in Python
// from the byte layout alone (tests/tools/adoimage.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"
#include "lrpc_test_util.h"

using namespace vexo;
namespace fs = std::filesystem;

namespace {

const char* const PYTHON = "/usr/bin/python3";

std::string hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class PythonImages : public ::testing::Test {
protected:
    void SetUp() override {
        const char* script = std::getenv("ADOIMAGE_PY");
        if (script == nullptr || access(PYTHON, X_OK) != 0) GTEST_SKIP() << "python3 or the decoder missing";
        m_script = script;
        char tmpl[] = "/tmp/adoimage.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        std::ofstream dict(m_dir / "dict", std::ios::binary);
        const DictStrings& words = currentDictStrings();
        for (std::size_t i = 0; i < words.size(); ++i) dict << (i ? "\n" : "") << words[i];
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    std::string run(const std::string& args) {
        std::string command = std::string(PYTHON) + " " + m_script + " " + args + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        m_status = pclose(p);
        return out;
    }

    std::string decode(const std::string& image) {
        std::ofstream(m_dir / "image", std::ios::binary) << image;
        return run("decode " + (m_dir / "dict").string() + " " + (m_dir / "image").string());
    }

    // What the decoder should print for an object.
    static std::string expected(ADObject& o) {
        std::ostringstream out;
        out << "H " << static_cast<uint32_t>(o.getAcquired()) << " " << o.getGuid().toHex() << " " << o.getUsn()
            << " " << (o.isIndexed() ? 1 : 0) << " " << o.attributes().size() << "\n";
        for (const auto& [name, attribute] : o.attributes()) {
            out << "A " << hex(name) << " " << attribute.m_values.size() << " ";
            bool first = true;
            for (const auto& v : attribute.m_values) {
                out << (first ? "" : ",") << hex(v);
                first = false;
            }
            out << "\n";
        }
        return out.str();
    }

    fs::path m_dir;
    std::string m_script;
    int m_status = 0;
};

std::vector<ADObject> roundTripTable() {
    std::vector<ADObject> table;
    table.emplace_back();
    ADObject cn;
    cn["cn"] = "x";
    table.push_back(cn);
    ADObject user(std::string("CN=u,DC=x"));
    user.setIndexed(true);
    user.setUsn(-5);
    user.setGuid(Guid(std::string("00112233445566778899aabbccddeeff")));
    user["objectClass"] = ADValues{"top", "user"};
    user["member"] = ADValues{"", "CN=a", ""};
    user["noValues"] = ADValues{};
    user["objectSid"] = std::string("\x01\x02\x00\xff", 4);
    user["\xc3\xa9t\xc3\xa9"] = "utf8";
    table.push_back(user);
    ADObject many;
    for (int i = 0; i < 200; ++i) many["a" + std::to_string(i * 37 % 200)] = ADValues{std::to_string(i), "True"};
    table.push_back(many);
    return table;
}

TEST_F(PythonImages, DecodesEveryWriterImage) {
    for (ADObject& o : roundTripTable()) {
        const std::string bytes = test::bytesOf(*o.getSerialized());
        EXPECT_EQ(decode(bytes), expected(o));
        EXPECT_EQ(m_status, 0);
    }
}

TEST_F(PythonImages, OurReaderReadsItsImages) {
    struct Spec {
        std::string header;
        std::vector<std::pair<std::string, ADValues>> attributes;
    };
    std::vector<Spec> specs = {
        {"H 7 00112233445566778899aabbccddeeff 99 1", {}},
        {"H 1 ffffffffffffffffffffffffffffffff -1 0",
         {{"cn", {"x"}}, {"objectClass", {"top", "user", ""}}, {"inlineName", {}}, {"z", {""}}}},
    };
    Spec many{"H 0 00000000000000000000000000000000 0 0", {}};
    for (int i = 0; i < 120; ++i) many.attributes.push_back({"n" + std::to_string(i), {"v" + std::to_string(i), "TRUE"}});
    specs.push_back(many);
    for (const Spec& spec : specs) {
        std::ofstream out(m_dir / "spec");
        out << spec.header << "\n";
        for (const auto& [name, values] : spec.attributes) {
            out << hex(name) << " " << values.size() << " ";
            bool first = true;
            for (const auto& v : values) {
                out << (first ? "" : ",") << hex(v);
                first = false;
            }
            out << "\n";
        }
        out.close();
        EXPECT_EQ(run("encode " + (m_dir / "dict").string() + " " + (m_dir / "spec").string() + " " +
                      (m_dir / "out").string()),
                  "");
        std::ifstream in(m_dir / "out", std::ios::binary);
        std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ADObject lazy = test::objectOver(image);
        ADObject full = test::objectOver(image);
        full.deserialize();
        EXPECT_EQ(full.attributes().size(), spec.attributes.size());
        for (const auto& [name, values] : spec.attributes) {
            EXPECT_EQ(lazy[name].m_values, values) << name;
            EXPECT_EQ(full.attributes().at(name).m_values, values) << name;
        }
        std::istringstream h(spec.header);
        std::string tag, guid;
        long long acquired, usn;
        int flags;
        h >> tag >> acquired >> guid >> usn >> flags;
        EXPECT_EQ(lazy.getAcquired(), acquired);
        EXPECT_EQ(lazy.getGuid().toHex(), guid);
        EXPECT_EQ(lazy.getUsn(), usn);
        EXPECT_EQ(lazy.isIndexed(), flags == 1);
        EXPECT_EQ(test::bytesOf(*full.getSerialized()), image);
    }
}

}  // namespace
