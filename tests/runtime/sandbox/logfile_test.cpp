#include "runtime/logfile.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/runtime/unit/file_probe.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/unit/line_shape.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/log_ignore.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::Sandbox;
using vexo::test::modeOf;
using vexo::test::pathExists;
using vexo::test::slurp;

namespace {

const char kConf[] = "/etc/tolvenor/tolvenor.conf";
const char kLog[] = "/var/log/tolvenor.log";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

void info(const char* format, int n, const std::string& pad = "")
{
    Logger::GetLogger("base")->log(Logger::INFO, nullptr, 0, nullptr, format, n, pad.c_str());
}

int shell(const std::string& cmd) { return system(cmd.c_str()); }

// Every datagram queued at the listener within the time-out.
std::vector<std::string> datagrams()
{
    std::vector<std::string> all;
    while (auto d = Sandbox::syslog().next(std::chrono::milliseconds(500))) {
        all.push_back(*d);
    }
    return all;
}

size_t countContaining(const std::vector<std::string>& all, const std::string& text)
{
    size_t n = 0;
    for (const auto& d : all) {
        n += d.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::vector<int> numbers(const std::string& text) { return vexo::test::recordNumbers(text); }

std::string zcat(const std::string& path)
{
    std::string out;
    FILE* p = popen(("zcat '" + path + "'").c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

// The overlay shows the host's /var/log: start without a log file.
void removeLogs()
{
    for (const char* suffix : {"", ".1", ".2", ".3", ".1.gz", ".2.gz", ".3.gz"}) {
        unlink((std::string(kLog) + suffix).c_str());
    }
}

}  // namespace

TEST(LogFileDestination, LineFormatHostAndMode)
{
    Sandbox()
        .hostname("Host1.Example.COM")
        .seed(kConf, "logger.destination: file\nlogger.file.flush.frequency: 1\n")
        .run([] {
            removeLogs();
            umask(0);
            info("first %d%s", 1);
            info("second %d%s", 2);
            const auto all = lines(slurp(kLog));
            ASSERT_EQ(all.size(), 2u);
            const std::string prog = program_invocation_short_name;
            const std::string& date = vexo::test::datePrefixShape();
            ASSERT_GT(all[0].size(), date.size());
            EXPECT_TRUE(vexo::test::matchesShape(all[0].substr(0, date.size()), date)) << all[0];
            EXPECT_EQ(all[0].substr(date.size()),
                      "Host1 " + prog + "[" + std::to_string(getpid()) + "]: INFO  base first 1");
            EXPECT_EQ(modeOf(kLog), 0644u);
            EXPECT_TRUE(Sandbox::syslog().drain().empty());
        });
    // An existing file of another mode is set to 0644.
    Sandbox().seed(kConf, "logger.destination: file\n").seed(kLog, "", 0666).run([] {
        info("x %d%s", 1);
        EXPECT_EQ(modeOf(kLog), 0644u);
    });
}

TEST(LogFileDestination, RecordsInTheCacheReachTheFileAtExit)
{
    Sandbox().seed(kConf, "logger.destination: file\n").run([] {
        removeLogs();
        info("cached %d%s", 1);
        EXPECT_EQ(slurp(kLog), "");
        processLogFile().closeLocked();
        EXPECT_NE(slurp(kLog).find("cached 1"), std::string::npos);
    });
}

// A file that cannot take what it is given: each record of the cache (and
// each one after) reaches syslog whole, root is told why once, and nothing
// of them is lost. Rows: the cache, and every record written directly.
TEST(LogFileDestination, RecordsTheFileRefusesGoToSyslog)
{
    for (const char* frequency : {"4", "1"}) {
        SCOPED_TRACE(frequency);
        Sandbox()
            .seed(kConf, std::string("logger.destination: /var/small/x.log\nlogger.file.flush.frequency: ") + frequency +
                             "\n")
            .seedDir("/var/small")
            .run([] {
                ASSERT_EQ(mount("lf-small", "/var/small", "tmpfs", 0, "size=16k,mode=0755"), 0);
                ASSERT_EQ(shell("dd if=/dev/zero of=/var/small/filler bs=4k count=64 2>/dev/null; true"), 0);
                for (int n = 1; n <= 6; ++n) {
                    info("refused %d%s", n);
                }
                processLogFile().closeLocked();
                const auto all = datagrams();
                for (int n = 1; n <= 6; ++n) {
                    EXPECT_EQ(countContaining(all, "INFO  base refused " + std::to_string(n)), 1u) << n;
                }
                EXPECT_EQ(countContaining(all, "Could not write /var/small/x.log: No space left on device"), 1u);
                EXPECT_EQ(slurp("/var/small/x.log").find("refused"), std::string::npos);
            });
    }
}

TEST(LogFileDestination, LinkAtThePathIsNotFollowed)
{
    Sandbox()
        .seed(kConf, "logger.destination: file\n")
        .seed("/var/log/target", "precious", 0600)
        .seedLink(kLog, "/var/log/target")
        .run([] {
            info("to syslog %d%s", 1);
            info("to syslog %d%s", 2);
            const auto all = datagrams();
            EXPECT_EQ(countContaining(all, "Could not open /var/log/tolvenor.log: Too many levels of symbolic links"),
                      1u);
            EXPECT_EQ(countContaining(all, "to syslog 1"), 1u);
            EXPECT_EQ(countContaining(all, "to syslog 2"), 1u);
            EXPECT_EQ(slurp("/var/log/target"), "precious");
            EXPECT_EQ(modeOf("/var/log/target"), 0600u);
        });
}

TEST(LogFileDestination, FifoAtThePathDoesNotBlock)
{
    Sandbox().seed(kConf, "logger.destination: /var/log/fifo.log\n").run([] {
        ASSERT_EQ(mkfifo("/var/log/fifo.log", 0644), 0);
        info("fallback %d%s", 1);
        const auto all = datagrams();
        EXPECT_EQ(countContaining(all, "Could not open /var/log/fifo.log: "), 1u);
        EXPECT_EQ(countContaining(all, "fallback 1"), 1u);
    });
}

TEST(LogFileDestination, CapitalFileIsARelativePath)
{
    Sandbox().seed(kConf, "logger.destination: File\nlogger.file.flush.frequency: 1\n").run([] {
        removeLogs();
        ASSERT_EQ(mkdir("/tmp/work", 0755), 0);
        ASSERT_EQ(chdir("/tmp/work"), 0);
        info("relative %d%s", 1);
        EXPECT_NE(slurp("/tmp/work/File").find("relative 1"), std::string::npos);
        EXPECT_FALSE(pathExists(kLog));
    });
}

TEST(LogFileDestination, OrdinaryUserFallsBackToSyslogQuietly)
{
    Sandbox().runAsNobody().seed(kConf, "logger.destination: file\n").seed(kLog, "root's\n", 0644).run([] {
        info("nobody %d%s", 1);
        const auto all = datagrams();
        EXPECT_EQ(countContaining(all, "nobody 1"), 1u);
        EXPECT_EQ(countContaining(all, "Could not open"), 0u);
        EXPECT_EQ(slurp(kLog), "root's\n");
    });
}

TEST(LogFileDestination, Settings)
{
    Sandbox()
        .seed(kConf,
              "logger.destination: file\nlogger.file.flush.frequency: 600\nlogger.file.maxsize: 4096\n"
              "logger.file.maxcount: -2\nlogger.file.zip.backup: Yes\n")
        .run([] {
            removeLogs();
            configureDestination(true);
            FileLogging& f = processLogFile();
            EXPECT_TRUE(f.isOpen());
            EXPECT_EQ(f.flushFrequency(), 512);
            EXPECT_EQ(f.cacheSize(), 512u * 1024);
            EXPECT_EQ(f.maxSize(), int64_t(512) << 20);
            EXPECT_EQ(f.maxCount(), 5);
            EXPECT_TRUE(f.compress());
        });
    Sandbox().seed(kConf, "logger.destination: file\nlogger.file.maxsize: 0\nlogger.file.flush.frequency: 0\n").run([] {
        configureDestination(true);
        EXPECT_EQ(processLogFile().maxSize(), int64_t(512) << 20);
        EXPECT_EQ(processLogFile().cacheSize(), 0u);
        info("direct %d%s", 1);
        EXPECT_NE(slurp(kLog).find("direct 1"), std::string::npos);
    });
    Sandbox().seed(kConf, "logger.destination: file\nlogger.file.maxsize: 2047\n").run([] {
        configureDestination(true);
        EXPECT_EQ(processLogFile().maxSize(), int64_t(2047) << 20);
        EXPECT_EQ(processLogFile().flushFrequency(), 10);
    });
}

TEST(LogFileDestination, RotationWithCompression)
{
    Sandbox()
        .seed(kConf,
              "logger.destination: file\nlogger.file.maxsize: 1\nlogger.file.maxcount: 3\n"
              "logger.file.zip.backup: true\nlogger.file.flush.frequency: 1\n")
        .run([] {
            removeLogs();
            umask(077);
            const std::string pad(900, 'p');
            for (int i = 0; i < 3900; ++i) {
                info("rec %06d %s", i, pad);
            }
            ASSERT_TRUE(pathExists(kLog));
            std::string kept;
            for (int i = 3; i >= 1; --i) {
                const std::string gz = std::string(kLog) + "." + std::to_string(i) + ".gz";
                ASSERT_TRUE(pathExists(gz)) << gz;
                EXPECT_EQ(shell("gzip -t " + gz), 0) << gz;
                EXPECT_EQ(modeOf(gz), 0644u) << gz;
                kept += zcat(gz);
            }
            EXPECT_FALSE(pathExists(std::string(kLog) + ".4.gz"));
            const std::vector<int> rotated = numbers(kept);
            const std::vector<int> current = numbers(slurp(kLog));
            ASSERT_FALSE(rotated.empty());
            ASSERT_FALSE(current.empty());
            // .1.gz holds the newest rotated records, just before the file's.
            const std::vector<int> newest = numbers(zcat(std::string(kLog) + ".1.gz"));
            EXPECT_EQ(newest.back() + 1, current.front());
            std::vector<int> all = rotated;
            all.insert(all.end(), current.begin(), current.end());
            for (size_t i = 1; i < all.size(); ++i) {
                ASSERT_EQ(all[i], all[i - 1] + 1) << "gap after " << all[i - 1];
            }
            EXPECT_EQ(all.back(), 3899);
        });
}

TEST(LogFileDestination, MaxCountZeroNeverRenames)
{
    Sandbox()
        .seed(kConf,
              "logger.destination: file\nlogger.file.maxsize: 1\nlogger.file.maxcount: 0\n"
              "logger.file.flush.frequency: 1\n")
        .run([] {
            removeLogs();
            const std::string pad(900, 'p');
            for (int i = 0; i < 1300; ++i) {
                info("rec %06d %s", i, pad);
            }
            EXPECT_FALSE(pathExists(std::string(kLog) + ".1"));
            struct stat st;
            ASSERT_EQ(stat(kLog, &st), 0);
            EXPECT_GT(st.st_size, 1 << 20);
        });
}

TEST(LogFileDestination, RotationWithoutCompression)
{
    Sandbox()
        .seed(kConf, "logger.destination: file\nlogger.file.maxsize: 1\nlogger.file.flush.frequency: 5\n")
        .run([] {
            removeLogs();
            const std::string pad(900, 'p');
            for (int i = 0; i < 1300; ++i) {
                info("rec %06d %s", i, pad);
            }
            EXPECT_TRUE(pathExists(std::string(kLog) + ".1"));
            EXPECT_FALSE(pathExists(std::string(kLog) + ".2"));
            const std::vector<int> first = numbers(slurp(std::string(kLog) + ".1"));
            const std::vector<int> second = numbers(slurp(kLog));
            ASSERT_FALSE(first.empty());
            ASSERT_FALSE(second.empty());
            EXPECT_EQ(first.front(), 0);
            EXPECT_EQ(first.back() + 1, second.front());
        });
}

TEST(LogFileDestination, FailedCompressionKeepsTheLog)
{
    Sandbox()
        .seed(kConf,
              "logger.destination: /var/log/small/app.log\nlogger.file.maxsize: 1\n"
              "logger.file.zip.backup: true\nlogger.file.flush.frequency: 1\n")
        .run([] {
            ASSERT_EQ(mkdir("/var/log/small", 0755), 0);
            ASSERT_EQ(mount("sandbox-small", "/var/log/small", "tmpfs", 0, "size=1300k"), 0);
            char pad[1001];
            unsigned seed = 12345;
            for (int i = 0; i < 1150; ++i) {
                // Hard to compress: the copy needs more room than is left.
                for (int k = 0; k < 1000; ++k) {
                    seed = seed * 1103515245u + 12345u;
                    pad[k] = static_cast<char>('!' + (seed >> 16) % 90);
                    if (pad[k] == '%') {
                        pad[k] = '#';
                    }
                }
                pad[1000] = '\0';
                info("rec %06d %s", i, pad);
            }
            processLogFile().closeLocked();
            EXPECT_TRUE(pathExists("/var/log/small/app.log"));
            EXPECT_FALSE(pathExists("/var/log/small/app.log.1.gz"));
            const std::vector<int> kept = numbers(slurp("/var/log/small/app.log"));
            ASSERT_FALSE(kept.empty());
            EXPECT_EQ(kept.front(), 0);
            const auto all = datagrams();
            EXPECT_EQ(countContaining(all, "Could not compress /var/log/small/app.log"), 1u);
        });
}

TEST(LogIgnore, ProgramList)
{
    Sandbox().seed(kConf, "logger.program.ignore: sshd, cron\n").run([] {
        EXPECT_TRUE(isProgramLogIgnored("cron"));
        EXPECT_FALSE(isProgramLogIgnored("cro"));
        EXPECT_FALSE(isProgramLogIgnored("hostprobe"));
    });
    Sandbox().run([] { EXPECT_FALSE(isProgramLogIgnored("cron")); });
}
