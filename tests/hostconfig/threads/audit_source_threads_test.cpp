// Eight threads ask whether the switch names the auditing source while a
// ninth replaces the file by rename, all within one second: after the last
// replacement every thread's next answer matches the file, and no version
// of the file is read more than once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hostconfig/nss_edit.h"
#include "runtime/thread_count.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::RecordCapture;
using vexo::test::Sandbox;

// Same size, so only the modification time and the inode tell them apart.
const char kNamed[] = "passwd: files skaldrin\n";
const char kNotNamed[] = "passwd: files xkaldrin\n";
constexpr int kReaders = 8;
constexpr int kReplacements = 12;

void replaceSwitch(const std::string& content)
{
    const std::string temp = std::string(vexo::NSSWITCH_CONF) + ".tvthreads";
    vexo::test::writeWhole(temp, content);
    ASSERT_EQ(std::rename(temp.c_str(), vexo::NSSWITCH_CONF), 0);
}

// Sleeps to just after the start of the next second, so the replacements
// that follow (a quarter of a second in all) share one second.
void waitForNextSecond()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000L - now.tv_nsec + 10000000L));
}

TEST(AuditSourceThreads, AnswersFollowTheReplacedFile)
{
    Sandbox().seed(vexo::NSSWITCH_CONF, kNotNamed).run([] {
        vexo::setThreadCount(true);
        RecordCapture capture("util.configfiles");
        std::atomic<bool> replaced{false};
        std::vector<int> finalAnswers(kReaders, -1);
        std::vector<std::thread> readers;
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&, i] {
                while (!replaced.load()) {
                    (void)vexo::IsZQConfigured(false);
                }
                finalAnswers[i] = vexo::IsZQConfigured(false) ? 1 : 0;
            });
        }
        std::thread writer([&] {
            waitForNextSecond();
            for (int i = 1; i <= kReplacements; ++i) {
                replaceSwitch(i % 2 == 1 ? kNamed : kNotNamed);
                // Beyond the kernel's timestamp granularity, so each version
                // has a modification time of its own.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            replaced.store(true);
        });
        writer.join();
        for (std::thread& t : readers)
            t.join();

        const int expected = kReplacements % 2 == 1 ? 1 : 0;
        for (int i = 0; i < kReaders; ++i)
            EXPECT_EQ(finalAnswers[i], expected) << "reader " << i;
        const size_t reads = RecordCapture::count("Reading /etc/nsswitch.conf");
        EXPECT_GE(reads, 1u);
        EXPECT_LE(reads, static_cast<size_t>(kReplacements + 1));
    });
}

}  // namespace
