// Eight threads make the unit's first KCrypt objects at once (the shared
// Kerberos context and OpenSSL's library context are made on that first
// use), then each encrypts and decrypts on its own objects.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "crypto/kcrypt.h"
#include "runtime/thread_count.h"

namespace {

std::string roundTrip(vexo::KCrypt& crypt, const std::string& data)
{
    unsigned char* cipher = nullptr;
    size_t cipherLength = 0;
    crypt.encrypt(data.data(), data.size(), &cipher, &cipherLength);
    unsigned char* plain = nullptr;
    size_t plainLength = 0;
    crypt.decrypt(cipher, cipherLength, &plain, &plainLength);
    std::string out(reinterpret_cast<const char*>(plain), plainLength);
    vexo::memFree(cipher);
    vexo::memFree(plain);
    return out;
}

TEST(KCryptThreads, FirstUseFromEightThreadsThenSeparateObjects)
{
    // As a program with threads of the system's own declares itself.
    vexo::setThreadCount(true);
    constexpr int count = 8;
    std::latch start(count);
    std::vector<std::thread> threads;
    std::vector<int> good(count, 0);
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            vexo::KCrypt aes("aes256-cts", "", 7);
            vexo::KCrypt rc4(23, std::string(16, static_cast<char>('a' + i)), 100);
            for (int round = 0; round < 20; ++round) {
                const std::string data = "thread " + std::to_string(i) + " round " + std::to_string(round);
                if (roundTrip(aes, data) == data && roundTrip(rc4, data) == data) {
                    ++good[i];
                }
            }
            std::string block(16, 'x');
            vexo::Arc4 stream(std::string(16, 'k'));
            stream.crypt(block.data(), block.size());
            vexo::HMacMD5 mac("Jefe", 23, 100);
            if (mac.hash(block.data(), block.size()).size() == 16) {
                ++good[i];
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    vexo::setThreadCount(false);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(good[i], 21) << "thread " << i;
    }
}

}  // namespace
