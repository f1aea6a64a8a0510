#include "audit/audit_event_catalogue.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace vexo;

namespace {

std::string sha256Hex(const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::vector<const AuditCategory*> byId()
{
    std::vector<const AuditCategory*> out;
    for (const AuditCategory& c : auditCategories())
        out.push_back(&c);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->categoryId < b->categoryId; });
    return out;
}

std::size_t countOf(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

}  // namespace

TEST(AuditCatalogue, CountsPerCategoryAndMissingIds)
{
    const std::vector<std::size_t> expected = {4, 26, 2, 15, 11, 7, 6, 2, 4, 2, 13, 4, 6, 26};
    std::vector<std::size_t> counts;
    std::size_t total = 0;
    std::vector<int> ids;
    for (const AuditCategory* c : byId()) {
        counts.push_back(c->eventCount);
        total += c->eventCount;
        ids.push_back(c->categoryId);
        EXPECT_EQ(auditCategoryId(c->name), c->categoryId) << c->name;
    }
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(total, 128u);
    for (int missing : {12, 14, 20})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), missing), 0) << missing;
}

TEST(AuditCatalogue, FormatsHoldExactlyTheirPlaceholders)
{
    for (const AuditCategory& c : auditCategories()) {
        for (std::size_t i = 0; i < c.eventCount; ++i) {
            const AuditEventDefinition& d = c.events[i];
            const std::string format = d.format;
            EXPECT_EQ(countOf(format, "%s"), static_cast<std::size_t>(d.paramCount)) << c.name << " " << d.eventId;
            EXPECT_EQ(countOf(format, "%"), static_cast<std::size_t>(d.paramCount)) << c.name << " " << d.eventId;
            EXPECT_EQ(d.severity, 5u);
            if (i > 0) {
                EXPECT_LT(c.events[i - 1].eventId, d.eventId);
            }
        }
    }
}

TEST(AuditCatalogue, TablesHash)
{
    std::string text;
    for (const AuditCategory* c : byId()) {
        for (std::size_t i = 0; i < c->eventCount; ++i) {
            const AuditEventDefinition& d = c->events[i];
            text += std::string(c->name) + "\t" + std::to_string(c->categoryId) + "\t" + std::to_string(d.eventId) +
                    "\t" + std::to_string(d.paramCount) + "\t" + d.format + "\t" + d.description + "\n";
        }
    }
    EXPECT_EQ(text.size(), 14580u);
    EXPECT_EQ(sha256Hex(text), "84d612b3f5b30a237367f10b73704809f950403bb4903614ddf0d83a28712b3e");
}

TEST(AuditCatalogue, Lookups)
{
    auto pam = findAuditEventDefinition("PAM", 100);
    ASSERT_TRUE(pam.found());
    EXPECT_EQ(pam.definition().paramCount, 3);
    EXPECT_STREQ(pam.definition().format, "status=GRANTED service=%s tty=%s client=%s");

    for (const char* name : {"pam", "PAM ", "PA", "", "PAMX"}) {
        EXPECT_EQ(findAuditEventDefinition(name, 100).outcome(), AuditEventLookup::UnknownCategory) << name;
        EXPECT_FALSE(auditCategoryId(name).has_value()) << name;
    }
    EXPECT_EQ(findAuditEventDefinition(nullptr, 100).outcome(), AuditEventLookup::UnknownCategory);

    EXPECT_EQ(findAuditEventDefinition("elevo", 3).outcome(), AuditEventLookup::UnknownEvent);
    auto ticket = findAuditEventDefinition("elevo", 2);
    ASSERT_TRUE(ticket.found());
    EXPECT_STREQ(ticket.definition().description, "Trouble ticket entered");
    EXPECT_EQ(ticket.definition().paramCount, 1);

    auto proxy = findAuditEventDefinition("Vorantis Commands", 3100);
    ASSERT_TRUE(proxy.found());
    EXPECT_EQ(*auditCategoryId("Vorantis Commands") * 3000 + proxy.definition().eventId, 21100);

    auto mfa = findAuditEventDefinition("MFA", 103);
    ASSERT_TRUE(mfa.found());
    EXPECT_EQ(mfa.definition().paramCount, 15);
    EXPECT_EQ(findAuditEventDefinition("MFA", 0xFFFFFFFFu).outcome(), AuditEventLookup::UnknownEvent);

    auto agent = findAuditEventDefinition("Felstrand UNIX Agent", 2000);
    ASSERT_TRUE(agent.found());
    EXPECT_EQ(std::strchr(agent.definition().format, '%'), nullptr);
}
