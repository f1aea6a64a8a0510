// The DEBUG records exceptions write about themselves, and the Mutex::wait
// warning, as real datagrams on the sandbox's /dev/log.
#include <syslog.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ulkexcept.h"
#include "tests/support/sandbox.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/mutex.h"
#include "runtime/properties.h"

namespace {

using vexo::Logger;
using vexo::test::Sandbox;

constexpr const char* kConfigFile = "/etc/tolvenor/tolvenor.conf";

// The record after the "prog[pid]: " header, or the whole datagram.
std::string recordAfterHeader(const std::string& datagram) {
    const std::size_t header = datagram.find("]: ");
    return header == std::string::npos ? datagram : datagram.substr(header + 3);
}

// Records (headers stripped) that contain `needle`, until `last` arrives or
// nothing more comes.
std::vector<std::string> recordsUntil(const std::string& needle, const std::string& last) {
    std::vector<std::string> found;
    while (std::optional<std::string> datagram = Sandbox::syslog().next()) {
        const std::string record = recordAfterHeader(*datagram);
        if (record.find(needle) != std::string::npos) found.push_back(record);
        if (record.find(last) != std::string::npos) break;
    }
    return found;
}

// Loads the configuration (whose own records, such as the exceptions of the
// predefined variables, are not the subject here) and drops what it wrote.
void begin() {
    vexo::Props();
    Sandbox::syslog().drain();
}

Sandbox configuredSandbox(const std::string& config) {
    Sandbox sandbox;
    sandbox.seed(kConfigFile, config);
    return sandbox;
}

TEST(ExceptionRecords, BaseExceptionRecordsAndTheEndOfFileException) {
    configuredSandbox("log.util.except: TRACE\n").run([] {
        begin();
        vexo::Base_Exception("f.cpp", 42, "plain eof", "EndOfFileException", 0);
        vexo::EndOfFileException("f.cpp", 42, "class eof", 0);
        vexo::Base_Exception("f.cpp", 42, "msg", "vexo::EndOfFileException", -1);
        vexo::Base_Exception("f.cpp", 42, "msg", "vexo::NotFoundException", -1);
        vexo::NotFoundException("g.cpp", 7, "%s %n are passed as text", 2);
        vexo::Base_Exception("f.cpp", 1, "last", "Marker", 0);

        const std::vector<std::string> records = recordsUntil("util.except", "(Marker) : last");
        const std::vector<std::string> expected = {
            "DEBUG util.except (vexo::EndOfFile) : msg (reference f.cpp:42 rc: -1)",
            "DEBUG util.except (vexo::NotFound) : msg (reference f.cpp:42 rc: -1)",
            "DEBUG util.except (NotFound) : %s %n are passed as text (reference g.cpp:7 rc: 2)",
            "DEBUG util.except (Marker) : last (reference f.cpp:1 rc: 0)",
        };
        EXPECT_EQ(records, expected);
    });
}

TEST(ExceptionRecords, KerberosExceptionWritesTwoModuleRecordsInOrder) {
    configuredSandbox("log.base.except: DEBUG\n").run([] {
        begin();
        const KerberosException empty;  // the holder form writes nothing
        KerberosException(-1765328228, "Clock skew too great", "k.cpp", 9, "KerberosException");
        BaseException("b.cpp", 3, "last", 1005);

        const std::vector<std::string> records = recordsUntil("base.except", "Module=Base : last (rc: 1005)");
        const std::vector<std::string> expected = {
            "DEBUG base.except Module=Kerberos : Clock skew too great (reference k.cpp:9 rc: -1765328228)",
            "DEBUG base.except Module=Kerberos : Clock skew too great (rc: -1765328228)",
            "DEBUG base.except Module=Base : last (reference b.cpp:3 rc: 1005)",
            "DEBUG base.except Module=Base : last (rc: 1005)",
        };
        EXPECT_EQ(records, expected);
    });
}

TEST(ExceptionRecords, NothingIsWrittenWhileDebugIsOff) {
    configuredSandbox("log: INFO\n").run([] {
        begin();
        vexo::NotFoundException("f.cpp", 1, "quiet", -1);
        LDAPException("f.cpp", 1, "quiet", 32);
        ::syslog(LOG_AUTH | LOG_INFO, "%s", "marker");
        EXPECT_TRUE(recordsUntil(".except", "marker").empty());
    });
}

TEST(ExceptionRecords, ExceptionsAfterShutdownNeitherCrashNorWrite) {
    configuredSandbox("log.util.except: TRACE\nlog.base.except: TRACE\n").run([] {
        begin();
        Logger::shutdown();
        try {
            throw vexo::IOException("f.cpp", 1, "after shutdown", 5);
        } catch (const VEXOException& e) {
            EXPECT_EQ(e.rc(), 5);
        }
        KerberosException(5, "after shutdown", "k.cpp", 1, "KerberosException");
        ::syslog(LOG_AUTH | LOG_INFO, "%s", "marker");
        EXPECT_TRUE(recordsUntil("after shutdown", "marker").empty());
    });
}

TEST(MutexRecords, RecursiveWaitWarns) {
    configuredSandbox("log: INFO\n").run([] {
        begin();
        vexo::Mutex mutex;
        mutex.lock();
        mutex.lock();
        mutex.lock();
        struct timespec past = {0, 0};
        EXPECT_FALSE(mutex.wait(past));
        EXPECT_EQ(mutex.count(), 3);
        mutex.unlock();
        mutex.unlock();
        mutex.unlock();
        std::optional<std::string> datagram;
        while ((datagram = Sandbox::syslog().next()) && datagram->find("mutex") == std::string::npos) {
        }
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->substr(0, 4), "<36>");
        EXPECT_EQ(recordAfterHeader(*datagram), "WARN  mutex Mutex::wait called with lock held recursively: count = 3");
    });
}

}  // namespace
