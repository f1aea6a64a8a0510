// FileLogging::write with the default flush frequency (10 records through
// a 10 KB cache) against frequency 1 (every record written, flushed and
// checked for rotation).
#include <benchmark/benchmark.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/logfile.h"
#include "runtime/properties.h"

namespace {

class ScratchFile {
public:
    ScratchFile()
    {
        std::string templ = "/tmp/vexo-bench-XXXXXX";
        if (mkdtemp(templ.data()) != nullptr) {
            m_dir = templ;
        }
    }
    ~ScratchFile()
    {
        unlink((m_dir + "/bench.log").c_str());
        rmdir(m_dir.c_str());
    }
    std::string path() const { return m_dir + "/bench.log"; }

private:
    std::string m_dir;
};

void writeRecords(benchmark::State& state, const char* frequency)
{
    ScratchFile scratch;
    vexo::Properties props;
    props.put("logger.file.flush.frequency", frequency);
    vexo::FileLogging file;
    if (file.configure(scratch.path(), props) != 0) {
        state.SkipWithError("cannot open the log file");
        return;
    }
    const std::string record = "INFO  base.bench a record of ordinary length with a number 12345";
    for (auto _ : state) {
        file.write(record.c_str(), LOG_INFO);
    }
    file.closeLocked();
}

void BM_FileLoggingWriteDefaultFrequency(benchmark::State& state) { writeRecords(state, "10"); }
BENCHMARK(BM_FileLoggingWriteDefaultFrequency);

void BM_FileLoggingWriteFrequency1(benchmark::State& state) { writeRecords(state, "1"); }
BENCHMARK(BM_FileLoggingWriteFrequency1);

}  // namespace
