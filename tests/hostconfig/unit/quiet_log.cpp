// The editors' records go nowhere in these tests (never to the machine's
// syslog); a RecordCapture diverts them where a test reads them.
#include <gtest/gtest.h>

#include "runtime/log_destination.h"

namespace {

void discardHostconfigRecord(int, const char*) {}

class QuietHostconfigLog : public ::testing::Environment {
public:
    void SetUp() override { vexo::setMessageWriter(&discardHostconfigRecord); }
};

const auto* const kQuietHostconfigLog = ::testing::AddGlobalTestEnvironment(new QuietHostconfigLog);

}  // namespace
