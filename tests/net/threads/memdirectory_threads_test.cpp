// Readers of the directory double on several threads while another thread
// replaces the directory: every read sees a whole directory or none.
#include "tests/net/support/memdirectory.h"

#include "binding/binding.h"
#include "runtime/thread_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vexo {
namespace {

using test::MemDirectory;

std::vector<ADObject> directoryOf(int users)
{
    std::vector<ADObject> entries = {ADObject("DC=threads,DC=test")};
    for (int i = 0; i < users; ++i) {
        ADObject user("CN=u" + std::to_string(i) + ",DC=threads,DC=test");
        user["objectClass"].add("user");
        entries.push_back(user);
    }
    return entries;
}

class MemDirectoryThreads : public test::MemDirectoryTest {};

TEST_F(MemDirectoryThreads, ReadersAndReplacements)
{
    // Plain threads: declare threaded mode, so the library's locks hold.
    setThreadCount(true);
    MemDirectory::installDirectory("threads.test", directoryOf(2));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            const std::unique_ptr<DomainReader> binding =
                directoryAccess().openDomain("threads.test", "", t % 2 == 0, "");
            while (!stop) {
                try {
                    const std::size_t n =
                        binding->search("(objectClass=user)", "DC=threads,DC=test", nullptr, 2, 0, false, false)
                            ->size();
                    if (n != 2 && n != 5)
                        ++torn;
                } catch (const LDAPException&) {
                    // Removed for a moment: a server out of reach.
                }
            }
        });
    for (int round = 0; round < 200; ++round) {
        MemDirectory::installDirectory("threads.test", directoryOf(round % 2 == 0 ? 5 : 2));
        if (round % 50 == 0)
            MemDirectory::removeDirectory("threads.test");
    }
    stop = true;
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace vexo
