// What NetBuf writes to the log, as real syslog datagrams: dumps of plain
// buffers show the data, dumps of sensitive buffers never do.
#include "tests/support/sandbox.h"
#include "runtime/error_util.h"
#include "wire/netbuf.h"
#include "runtime/log.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexo {
namespace {

using test::Sandbox;

// Collects records until none arrives for 300 ms, so each call takes at least that long. Records
// are taken off the queue, and the next call sees only newer ones.
std::vector<std::string> records()
{
    std::vector<std::string> out;
    while (auto d = Sandbox::syslog().next(std::chrono::milliseconds(300)))
        out.push_back(*d);
    return out;
}

bool anyContains(const std::vector<std::string>& all, const std::string& needle)
{
    for (const auto& r : all)
        if (r.find(needle) != std::string::npos)
            return true;
    return false;
}

TEST(NetBufRecords, DumpsShowPlainDataAndWithholdSecrets)
{
    Sandbox()
        .seed("/etc/tolvenor/tolvenor.conf", "log.util.io.netbuf: DEBUG\nlog.net.trace: TRACE\n")
        .run([] {
            Props();
            // Throws away what was logged up to here, so the checks below look at the buffers'
            // records alone.
            Sandbox::syslog().drain();

            NetBuf plain;
            plain.putString("PLAINTEXT", false);
            EXPECT_THROW(plain.getUint8(), NetBufException);  // dumps at DEBUG first
            auto seen = records();
            EXPECT_TRUE(anyContains(seen, "NetBuf::dump buffer ")) << seen.size();
            EXPECT_TRUE(anyContains(seen, "PLAINTEXT"));

            NetBuf secret;
            // Set before the secret is written, so the buffer is already marked when data goes in.
            secret.setSensitive(true);
            secret.putString("HUNTER2HUNTER2", false);
            // Back at the start, the read of 100 bytes fails because only the short secret is
            // there, not because the cursor stands at the end.
            secret.setCursor(0);
            EXPECT_THROW(secret.getBytes(100), NetBufException);
            secret.dump(Logger::DEBUG);
            seen = records();
            // Proves that a dump was logged at all; without it, the two negative checks below
            // would also pass on an empty list.
            EXPECT_TRUE(anyContains(seen, "NetBuf::dump contents withheld"));
            EXPECT_FALSE(anyContains(seen, "HUNTER2"));
            // These are the bytes of "HUN", the start of the secret.
            EXPECT_FALSE(anyContains(seen, "48 55 4E"));  // nor as hex

            secret.reset();
            seen = records();
            EXPECT_TRUE(anyContains(seen, "NetBuf::reset size=0 capacity=4096"));
        });
}

}  // namespace
}  // namespace vexo
