// DNS messages: our queries against dnspython's bytes, replies built by
// dnspython, and hostile replies built byte by byte (tests/fixtures/dns/,
// written by make_fixtures.py there).
#include "net/dnsutil.h"

#include "runtime/ulkexcept.h"
#include "tests/support/source_dir.h"
#include "tests/runtime/record_capture.h"
#include "tests/net/dns_scoped_list.h"
#include "runtime/error_util.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexo {
namespace {

namespace fs = std::filesystem;
using test::RecordCapture;
using test::ScopedList;

// Recorded messages are read from here by readFixture, wrapped by bufferOf and decoded by
// decodeFixture. The path starts at the source root, so the tests do not depend on the directory
// they are run from.
const fs::path kFixtures = fs::path(test::sourceDir()) / "tests" / "fixtures" / "dns";

std::string readFixture(const std::string& name)
{
    // Binary mode keeps every byte as it is. A missing file is reported on the next line, and the
    // caller then gets an empty string.
    std::ifstream in(kFixtures / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::shared_ptr<NetBuf> bufferOf(const std::string& bytes)
{
    auto buf = std::make_shared<NetBuf>();
    buf->setByteOrder(0);
    buf->putData(bytes.data(), bytes.size());
    // Decoding starts at the cursor, so it has to go back to the first byte after the data is put
    // in.
    buf->setCursor(0);
    return buf;
}

// The constructor does the decoding, so a malformed fixture throws from this call.
DnsMessagePtr decodeFixture(const std::string& name)
{
    return std::make_shared<DnsMessage>(bufferOf(readFixture(name)));
}

std::string bytesOf(const NetBuf& buf) { return std::string(reinterpret_cast<const char*>(buf.start()), buf.size()); }

// The message is passed in by the caller because the ID of the encoded query is read from it
// afterwards.
std::shared_ptr<NetBuf> exampleQuery(DnsMessage& message)
{
    message.reset(0, DNS_FLAG_RD);
    message.addQuestion("example.com", DNS_TYPE_A, DNS_CLASS_IN);
    return message.toNetBuf();
}

TEST(DnsQueryEncoding, ExampleComIsByteEqualToDnspythonWithTheIdAligned)
{
    DnsMessage message;
    const std::shared_ptr<NetBuf> query = exampleQuery(message);
    std::string reference = readFixture("query_example_com.bin");
    // The 29 bytes are 12 of header, 13 for the name (1+7, 1+3 and the closing zero) and 4 for
    // type and class.
    ASSERT_EQ(reference.size(), 29u);
    // The ID differs from run to run, so it is copied into the reference, high byte first: 0x1234
    // becomes 0x12 0x34. All other bytes must match unaided.
    reference[0] = static_cast<char>(message.id >> 8);
    reference[1] = static_cast<char>(message.id & 0xFF);
    EXPECT_EQ(bytesOf(*query), reference);
    EXPECT_EQ(query->cursorOffset(), 29u);
}

TEST(DnsQueryEncoding, ThreeEncodingsDoNotAllShareOneId)
{
    DnsMessage message;
    std::set<uint16_t> ids;
    for (int i = 0; i < 3; ++i) {
        exampleQuery(message);
        ids.insert(message.id);
    }
    // Random IDs may repeat by chance, so the test asks only that the three are not all the same.
    EXPECT_GT(ids.size(), 1u);
}

// The IDs of kQueriesARun queries encoded by a process of its own, as a new
// run of a program encodes them (process-wide state starts afresh).
constexpr std::size_t kQueriesARun = 1000;

// The child encodes the queries and writes the IDs as raw 16-bit values into a pipe, and the
// parent reads them back. Both are the same program on the same machine, so no byte order
// conversion is needed.
std::vector<uint16_t> idsOfAFreshRun()
{
    int fds[2];
    // The empty result is caught by the caller's size checks before any ID is used.
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: errno " << errno;
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        DnsMessage message;
        std::vector<uint16_t> ids(kQueriesARun);
        for (uint16_t& id : ids) {
            exampleQuery(message);
            id = message.id;
        }
        const char* p = reinterpret_cast<const char*>(ids.data());
        std::size_t left = ids.size() * sizeof(uint16_t);
        // One write may take fewer bytes than it was given, so the loop goes on until all 2000
        // bytes (1000 IDs of 2 bytes) are out.
        while (left > 0) {
            const ssize_t n = ::write(fds[1], p, left);
            // The child leaves through _exit, here and at its end, so it does not run the exit
            // handlers or flush the output buffers it inherited from the test program.
            if (n <= 0)
                ::_exit(1);
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<uint16_t> ids(kQueriesARun);
    char* p = reinterpret_cast<char*>(ids.data());
    std::size_t got = 0;
    // The loop ends at 2000 bytes or at end of file. End of file can be seen only because the
    // parent has closed its own copy of the write end.
    for (ssize_t n; got < ids.size() * sizeof(uint16_t) &&
                    (n = ::read(fds[0], p + got, ids.size() * sizeof(uint16_t) - got)) > 0;)
        got += static_cast<std::size_t>(n);
    ::close(fds[0]);
    int status = 0;
    // The child is waited for after the pipe has been read, so it cannot hang on a full pipe while
    // the parent waits for its exit.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the encoding run ended with status " << status;
    // The vector has its full size from the start, so a short read would leave zeros at its end;
    // this check is what reveals that.
    EXPECT_EQ(got, ids.size() * sizeof(uint16_t)) << "bytes of IDs read from the run";
    return ids;
}

// Consecutive pairs of IDs: what an off-path attacker who saw one ID would
// have to guess next.
std::set<std::pair<uint16_t, uint16_t>> idPairs(const std::vector<uint16_t>& ids)
{
    // A run of 1000 IDs has 999 neighbouring pairs, and the set keeps a repeated pair once.
    std::set<std::pair<uint16_t, uint16_t>> pairs;
    for (std::size_t i = 1; i < ids.size(); ++i)
        pairs.insert({ids[i - 1], ids[i]});
    return pairs;
}

// Query IDs cannot be predicted: no step from one ID to the next recurs
// (a counter, or one with a stride, repeats its step), and two runs do not
// repeat each other's sequence (a counter or a generator seeded the same
// way every run does). Random 16-bit IDs share a pair with another run of
// 1,000 about once in 4,000 runs and repeat a step two or three times.
TEST(DnsQueryEncoding, IdsAreNotPredictableWithinOrAcrossRuns)
{
    const std::vector<uint16_t> first = idsOfAFreshRun();
    const std::vector<uint16_t> second = idsOfAFreshRun();
    ASSERT_EQ(first.size(), kQueriesARun);
    ASSERT_EQ(second.size(), kQueriesARun);
    // This is a limit of 10. Chance repeats stay well below it, while a counter repeats its one
    // step 999 times.
    const std::size_t onePercent = kQueriesARun / 100;

    for (const std::vector<uint16_t>* run : {&first, &second}) {
        // Steps are counted modulo 65536, so a wrap does not hide a constant stride: from 65535 to
        // 2 is a step of 3, the same as from 1 to 4.
        std::map<uint16_t, std::size_t> steps;
        for (std::size_t i = 1; i < run->size(); ++i)
            ++steps[static_cast<uint16_t>((*run)[i] - (*run)[i - 1])];
        // The size checks above guarantee at least one step, so the iterator can be dereferenced.
        const auto common = std::max_element(steps.begin(), steps.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        EXPECT_LT(common->second, onePercent) << "the step " << common->first << " between consecutive IDs recurs "
                                              << common->second << " times in " << run->size() - 1;
    }

    const auto firstPairs = idPairs(first);
    // Counting in a set gives 0 or 1, so the sum is the number of distinct pairs found in both
    // runs.
    std::size_t shared = 0;
    for (const auto& pair : idPairs(second))
        shared += firstPairs.count(pair);
    EXPECT_LT(shared, onePercent) << "consecutive ID pairs found in both runs, of " << kQueriesARun - 1
                                  << "; first IDs " << first[0] << " " << first[1] << " and " << second[0] << " "
                                  << second[1];
}

TEST(DnsQueryEncoding, FlagsWordAndCountsFollowTheLists)
{
    DnsMessage message;
    // All flag bits are requested, to show which of them reach the message. The word becomes
    // 0x17F0: 0x1000 from opcode 2 and 0x07F0 from the seven bits between opcode and RCODE.
    message.reset(2, 0xFF);
    message.addQuestion("a.b", DNS_TYPE_SRV, DNS_CLASS_IN);
    message.addQuestion("c.d", DNS_TYPE_PTR, DNS_CLASS_IN);
    const std::shared_ptr<NetBuf> query = message.toNetBuf();
    const std::string bytes = bytesOf(*query);
    EXPECT_EQ(static_cast<uint8_t>(bytes[2]), 0x17);  // opcode 2 << 3, top flag bits
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]), 0xF0);  // QR and RCODE stay clear
    // The question count is the 16-bit number at offset 4, so its low byte is at offset 5.
    EXPECT_EQ(bytes[5], 2);
    // Encoding writes the right count into the bytes but leaves the member alone; updateCounts is
    // what brings it in line with the lists.
    EXPECT_EQ(message.qdCount, 0);  // counts are taken from the lists
    message.updateCounts();
    EXPECT_EQ(message.qdCount, 2);
}

TEST(DnsQueryEncoding, OverlongNamesAreRefused)
{
    DnsMessage message;
    message.reset(0, 0);
    // A label may have at most 63 bytes, so 64 is the smallest length that must fail. The
    // exception comes on encoding, not when the question is added.
    message.addQuestion(std::string(64, 'x') + ".example", DNS_TYPE_A, DNS_CLASS_IN);
    EXPECT_THROW(message.toNetBuf(), BadDataException);
}

// Every query we send parses in a resolver library that is not ours.
TEST(DnsQueryEncoding, EveryEncodedQueryParsesInDnspython)
{
    if (std::system("/usr/bin/python3 -c 'import dns.message' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-dnspython is not installed";
    struct Case {
        const char* name;
        int type;
        const char* expected;
    };
    // The expected texts end the name with a dot because dnspython prints absolute names that way.
    const Case cases[] = {
        {"example.com", DNS_TYPE_A, "example.com. IN A"},
        {"_ldap._tcp.Default-First-Site-Name._sites.vexolab.test", DNS_TYPE_SRV,
         "_ldap._tcp.Default-First-Site-Name._sites.vexolab.test. IN SRV"},
        {"3.2.1.127.in-addr.arpa", DNS_TYPE_PTR, "3.2.1.127.in-addr.arpa. IN PTR"},
    };
    for (const Case& c : cases) {
        DnsMessage message;
        message.reset(0, DNS_FLAG_RD);
        message.addQuestion(c.name, c.type, DNS_CLASS_IN);
        // The message travels as hex digits, which need no quoting on the shell command line. The
        // loop variable is unsigned because a negative char would be widened and print as more
        // than two digits.
        const std::string hex = [&] {
            std::string out;
            for (const unsigned char b : bytesOf(*message.toNetBuf())) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02x", b);
                out += pair;
            }
            return out;
        }();
        const std::string command =
            "/usr/bin/python3 -c 'import sys,dns.message; m=dns.message.from_wire(bytes.fromhex(sys.argv[1])); "
            "print(m.id, m.question[0].to_text())' " + hex;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[512] = {};
        const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
        // The exit status is checked before the line that was read, so a parse failure in Python
        // is reported as such even when nothing was printed.
        EXPECT_EQ(pclose(pipe), 0) << c.name;
        ASSERT_TRUE(read) << c.name;
        // The ID is compared too, which shows that both sides read the header the same way.
        EXPECT_EQ(std::string(line), std::to_string(message.id) + " " + c.expected + "\n");
    }
}

TEST(DnsReplyDecoding, CnameChainWithTwoAddresses)
{
    const DnsMessagePtr reply = decodeFixture("reply_cname_chain.bin");
    EXPECT_EQ(reply->id, 0x4242);
    EXPECT_EQ(reply->rcode, 0);
    EXPECT_EQ(reply->questions.front()->name, "alias.example.test");
    ASSERT_EQ(reply->answers.size(), 3u);
    // Decoding leaves the buffer's cursor at the start again.
    EXPECT_EQ(reply->buffer->cursorOffset(), 0u);
    const HostentPtr host = Hostent::fromAnswers(*reply);
    // The end of the CNAME chain becomes the host name, and the name that was asked for becomes an
    // alias.
    EXPECT_EQ(host->name, "real.example.test");
    EXPECT_EQ(host->aliases, std::vector<std::string>{"alias.example.test"});
    EXPECT_EQ(host->addresses, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

TEST(DnsReplyDecoding, PtrAloneNamesTheHost)
{
    const HostentPtr host = Hostent::fromAnswers(*decodeFixture("reply_ptr_only.bin"));
    // With only a PTR record the name it points to is the host name, and the reverse name that was
    // asked for does not turn up as an alias.
    EXPECT_EQ(host->name, "host.example.test");
    EXPECT_TRUE(host->aliases.empty());
    EXPECT_TRUE(host->addresses.empty());
}

TEST(DnsReplyDecoding, SrvFieldsInWireOrderAsUnsigned)
{
    struct Case {
        const char* fixture;
        int priority, weight, port;
    };
    // The second case guards the sign: 65535 read as a signed 16-bit number would come out as -1.
    for (const Case& c : {Case{"reply_srv_389.bin", 10, 5, 389}, Case{"reply_srv_max.bin", 65535, 65535, 65535}}) {
        const DnsMessagePtr reply = decodeFixture(c.fixture);
        const SrvRecordPtr srv = SrvRecord::fromDnsRecord(*reply->answers.front(), *reply->buffer);
        EXPECT_EQ(srv->priority, c.priority) << c.fixture;
        EXPECT_EQ(srv->weight, c.weight) << c.fixture;
        EXPECT_EQ(srv->port, c.port) << c.fixture;
        EXPECT_EQ(srv->target, "dc1.example.test") << c.fixture;
        EXPECT_EQ(srv->name, "_ldap._tcp.example.test") << c.fixture;
        // Converting a single record does not gather addresses; matching them to targets is done
        // by takeSrvAnswers.
        EXPECT_TRUE(srv->addresses.empty());
    }
}

TEST(DnsReplyDecoding, GlueGoesToTheRecordsWhoseTargetItNames)
{
    SrvRecordList records;
    takeSrvAnswers(*decodeFixture("reply_srv_glue.bin"), records);
    ASSERT_EQ(records.size(), 2u);
    // The records are accepted in either order and the addresses are sorted first, so the test
    // fixes which address goes where but not the sequence.
    for (const SrvRecordPtr& record : records) {
        if (record->target == "dc1.example.test") {
            std::vector<std::string> addresses = record->addresses;
            std::sort(addresses.begin(), addresses.end());
            EXPECT_EQ(addresses, (std::vector<std::string>{"192.0.2.11", "192.0.2.12"}));
        } else {
            EXPECT_EQ(record->target, "dc2.example.test");
            EXPECT_TRUE(record->addresses.empty());
        }
    }
}

TEST(DnsReplyDecoding, OnlySrvAnswersBecomeSrvRecords)
{
    RecordCapture capture("dns.resolver");
    SrvRecordList records;
    takeSrvAnswers(*decodeFixture("reply_srv_cname.bin"), records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()->target, "dc1.example.test");
    EXPECT_EQ(records.front()->port, 389);
    // The other answer is logged and skipped; it does not make the call fail or drop the SRV
    // record beside it.
    EXPECT_EQ(RecordCapture::count("not an SRV record"), 1u);
}

TEST(DnsReplyDecoding, RcodeAndEmptyAnswer)
{
    const DnsMessagePtr reply = decodeFixture("reply_rcode3.bin");
    // An error RCODE is not a decoding failure: the message is returned and the caller has to look
    // at the code.
    EXPECT_EQ(reply->rcode, 3);
    EXPECT_TRUE(reply->answers.empty());
    EXPECT_EQ(reply->flags & DNS_FLAG_RD, DNS_FLAG_RD);
}

// A row describes one of two outcomes. With a null owner decoding must throw and `failure` must be
// set, since it is searched for in the text; otherwise `failure` is not looked at and `warning` is
// optional.
struct Decoded {
    const char* fixture;
    const char* owner;     // expected answer owner; null when decoding fails
    const char* failure;   // part of the exception text
    const char* warning;   // part of a WARN record, or null
};

class HostileReply : public ::testing::TestWithParam<Decoded> {};

TEST_P(HostileReply, DecodesOrFailsAsAWhole)
{
    const Decoded& o = GetParam();
    RecordCapture capture("dns.resolver");
    if (o.owner == nullptr) {
        try {
            // Decoding must fail as a whole, so no message comes back, and the text has to name
            // the reason listed in the row.
            decodeFixture(o.fixture);
            FAIL() << o.fixture << " decoded";
        } catch (const VEXOException& e) {
            EXPECT_NE(std::string(e.what()).find(o.failure), std::string::npos) << e.what();
        }
        return;
    }
    const DnsMessagePtr reply = decodeFixture(o.fixture);
    ASSERT_EQ(reply->answers.size(), 1u);
    EXPECT_EQ(reply->answers.front()->name, o.owner);
    EXPECT_EQ(reply->answers.front()->type, DNS_TYPE_A);
    if (o.warning != nullptr) {
        // The warning must appear exactly once, so a name that is cut short is reported but does
        // not flood the log.
        EXPECT_EQ(RecordCapture::count(o.warning), 1u) << o.warning;
    }
}

// Three labels of 63, one of 61 and three dots make 189 + 61 + 3 = 253, the longest name accepted.
// The string is at namespace scope because the table below keeps only a pointer to its characters.
const std::string kName253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                             std::string(61, 'd');

// The rows show two kinds of handling. A pointer that is zero, points to itself or belongs to too
// long a chain ends the name with a warning, and the labels read so far are kept, as in "abc". A
// pointer past the end, an overlong label or name, a forbidden character or cut data makes the
// whole message fail.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, HostileReply,
    ::testing::Values(
        Decoded{"hostile_qr_clear.bin", nullptr, "DNS Header - Not a reply packet", nullptr},
        Decoded{"good_pointer_to_question.bin", "example.com", nullptr, nullptr},
        Decoded{"hostile_pointer_past_end.bin", nullptr, "getDnsName - Attempt to access past end of data", nullptr},
        Decoded{"hostile_pointer_zero.bin", "abc", nullptr, "GetDnsName: pointer is zero"},
        Decoded{"hostile_self_pointer_40.bin", "abcdefghij", nullptr,
                "GetDnsName: pointer is recursive: name abcdefghij"},
        Decoded{"hostile_chain_11.bin", "", nullptr, "GetDnsName: recursive count reached max"},
        Decoded{"hostile_label_0x40.bin", nullptr, "the length(64) of label", nullptr},
        Decoded{"hostile_name_254.bin", nullptr, "the length(254) of name", nullptr},
        Decoded{"good_name_253.bin", kName253.c_str(), nullptr, nullptr},
        Decoded{"good_trailing_blank.bin", "host.example", nullptr, nullptr},
        Decoded{"hostile_inner_blank.bin", nullptr, "the name 'ho st.example' holds a character that no host name may hold",
                nullptr},
        Decoded{"hostile_colon.bin", nullptr, "the name 'ho:st.example' holds a character", nullptr},
        Decoded{"hostile_cut_rdata.bin", nullptr, "Attempt toaccess past end of buffer", nullptr}),
    [](const ::testing::TestParamInfo<Decoded>& info) {
        // GoogleTest allows only letters, digits and underscores in these names and needs them to
        // be unique, so each fixture should appear in one row only. The cast is needed because
        // isalnum is undefined for negative values.
        std::string name = fs::path(info.param.fixture).stem().string();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(DnsReplyDecoding, FailureCodes)
{
    try {
        decodeFixture("hostile_qr_clear.bin");
        FAIL();
    } catch (const VIRovException& e) {
        EXPECT_EQ(e.rc(), 1);
    }
    try {
        decodeFixture("hostile_pointer_past_end.bin");
        FAIL();
    } catch (const NetBufException& e) {
        EXPECT_EQ(e.rc(), 3);
    }
}

TEST(DnsReplyDecoding, NonPrintableBytesAreShownEscaped)
{
    std::string bytes = readFixture("hostile_colon.bin");
    // One byte is swapped for another, so the label lengths and all offsets in the message stay
    // valid. Index 2 within "ho:st" is the colon.
    bytes[bytes.find("ho:st") + 2] = '\x01';
    try {
        DnsMessage message(bufferOf(bytes));
        FAIL();
    } catch (const BadDataException& e) {
        // The control byte appears in the text as the four characters \x01, not as the raw byte.
        EXPECT_NE(std::string(e.what()).find("'ho\\x01st.example'"), std::string::npos) << e.what();
    }
}

TEST(DnsReplyDecoding, ReverseZoneSlashAndHighBytesPass)
{
    std::string bytes = readFixture("hostile_colon.bin");
    bytes[bytes.find("ho:st") + 2] = '/';
    // The search uses "ho/st" because the line above has already replaced the colon, so the two
    // changes cannot change places. This one replaces the "o" with a byte above 0x7F.
    bytes[bytes.find("ho/st") + 1] = '\xC3';
    DnsMessage message(bufferOf(bytes));
    EXPECT_EQ(message.answers.front()->name, "h\xC3/st.example");
}

TEST(DnsReplyDecoding, AddressOfOtherThanFourBytesIsRefused)
{
    // The message itself decodes without error; the length of the address is checked only when the
    // host is built from the answers.
    const DnsMessagePtr reply = decodeFixture("hostile_a_16_bytes.bin");
    EXPECT_THROW(Hostent::fromAnswers(*reply), BadDataException);
}

TEST(SrvQueryNamesTable, SitesAndShapes)
{
    struct Case {
        const char* name;
        ValueList domainSites;  // "agentrix.lookup.sites.example.com"
        ValueList globalSites;  // "agentrix.lookup.sites"
        std::list<std::string> expected;
    };
    // Sites go between the protocol label and the domain, one query name per site in list order.
    // The domain's own list replaces the global one: with Paris and London set, Rome is not used.
    // A name that already holds a "_sites" label in any case is left alone, and one without a
    // domain gives no query names at all.
    const Case cases[] = {
        {"_ldap._tcp.example.com", {}, {}, {"_ldap._tcp.example.com"}},
        {"_ldap._tcp.example.com", {"Paris", "London"}, {"Rome"},
         {"_ldap._tcp.Paris._sites.example.com", "_ldap._tcp.London._sites.example.com"}},
        {"_ldap._tcp.Example.COM", {"Paris"}, {}, {"_ldap._tcp.Paris._sites.Example.COM"}},
        {"_ldap._tcp.example.com", {}, {"Rome"}, {"_ldap._tcp.Rome._sites.example.com"}},
        {"_ldap._tcp.DC._SITES.example.com", {"Paris"}, {}, {"_ldap._tcp.DC._SITES.example.com"}},
        {"_ldap._tcp", {"Paris"}, {}, {}},
        {"_ldap._tcp.", {"Paris"}, {}, {}},
        {"_kerberos._udp.a.b.example.com", {}, {}, {"_kerberos._udp.a.b.example.com"}},
    };
    for (const Case& c : cases) {
        // The key is spelled in lower case for every row, so the "Example.COM" row also shows that
        // the domain is folded for the lookup while the query name keeps its spelling.
        ScopedList domain("agentrix.lookup.sites.example.com", c.domainSites);
        ScopedList global("agentrix.lookup.sites", c.globalSites);
        EXPECT_EQ(SrvQueryNames(c.name), c.expected)
            << c.name << " / " << c.domainSites.size() << " / " << c.globalSites.size();
    }
}

}  // namespace
}  // namespace vexo
