// A failed object assertion dumps the object over the opt-in file and logs
// the dump at FATAL; the file is never created and holds no stale text.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "adobject/adobject.h"
#include "tests/support/sandbox.h"

using namespace vexo;
using vexo::test::Sandbox;

namespace {

const char* const FILE_PATH = "/var/tolvenor/adobject.txt";

ADObject sample() {
    ADObject o(std::string("CN=u,DC=x"));
    o["cn"] = ADValues{"a", "b"};
    o["_passwordHash"].add(std::string(16, 'S'), false, true);
    return o;
}

std::string dumpOf(ADObject& o) {
    std::ostringstream out;
    o.dump(out);
    return out.str();
}

std::string joined(const std::string& dump) {
    std::istringstream in(dump);
    std::string text, line;
    while (in.good()) {
        std::getline(in, line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The FATAL record that names the assertion, or "".
std::string fatalRecord() {
    auto& cap = Sandbox::syslog();
    for (int i = 0; i < 20; ++i) {
        auto d = cap.next(std::chrono::milliseconds(2000));
        if (!d) return {};
        if (d->find("ADObjAssert: ") != std::string::npos) return *d;
    }
    return {};
}

}  // namespace

TEST(ADObjAssertFile, OverwritesOldTextExactly) {
    Sandbox sb;
    sb.seed(FILE_PATH, std::string(4096, 'o') + "\nstale line\n", 0600);
    sb.run([] {
        ADObject o = sample();
        const std::string dump = dumpOf(o);
        o.ADObjAssert(false, "x != 0", "user.cpp", 42);
        EXPECT_EQ(readFile(FILE_PATH), dump);
        std::string record = fatalRecord();
        EXPECT_NE(record.find("ADObjAssert: user.cpp:42 assertion x != 0 failed, obj = " + joined(dump)),
                  std::string::npos)
            << record;
        EXPECT_EQ(record.find("stale"), std::string::npos);
        EXPECT_EQ(record.find("SSSS"), std::string::npos);
        EXPECT_NE(record.find("_passwordHash(s):<hidden 16 bytes>"), std::string::npos);
    });
}

TEST(ADObjAssertFile, ShorterOldFile) {
    Sandbox sb;
    sb.seed(FILE_PATH, "old\n", 0600);
    sb.run([] {
        ADObject o = sample();
        const std::string dump = dumpOf(o);
        o.ADObjAssert(false, "e", "f.cpp", 1);
        EXPECT_EQ(readFile(FILE_PATH), dump);
        EXPECT_NE(fatalRecord().find("obj = " + joined(dump)), std::string::npos);
    });
}

TEST(ADObjAssertFile, AbsentFileIsNotCreated) {
    Sandbox sb;
    sb.run([] {
        ::unlink(FILE_PATH);
        ADObject o = sample();
        o.ADObjAssert(false, "e", "f.cpp", 7);
        struct stat st {};
        EXPECT_NE(::stat(FILE_PATH, &st), 0);
        std::string record = fatalRecord();
        EXPECT_NE(record.find("ADObjAssert: f.cpp:7 assertion e failed, obj = "), std::string::npos) << record;
        EXPECT_EQ(record.find("ADObject:"), std::string::npos);
    });
}

TEST(ADObjAssertFile, TrueTouchesNothing) {
    Sandbox sb;
    sb.seed(FILE_PATH, "keep\n", 0600);
    sb.run([] {
        ADObject o = sample();
        o.ADObjAssert(true, "e", "f.cpp", 7);
        EXPECT_EQ(readFile(FILE_PATH), "keep\n");
        EXPECT_EQ(fatalRecord(), "");
    });
}
