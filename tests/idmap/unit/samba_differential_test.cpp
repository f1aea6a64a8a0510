// The plug-in's SID texts against Samba's own SID code (python3-samba), on
// seeded random SIDs. IDMAP_SEED=<seed> (or VEXO_TEST_SEED=<seed>) replays a
// failing run.
#include "sid_text.h"

#include "tests/idmap/test_sids.h"
#include "tests/support/build_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vexo::test::idmap;

constexpr int kSids = 300;

// A stream from popen has to be closed with pclose, which also waits for the child to end.
struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

// Runs the Samba helper over `requests` (one a line) and returns its answers.
std::vector<std::string> askSamba(const std::vector<std::string>& requests)
{
    // mkstemp replaces the X's in place, so `input` holds the real file name afterwards. The
    // descriptor isn't needed, because the file is reopened by name.
    std::string input = (std::filesystem::temp_directory_path() / "idmap-samba-XXXXXX").string();
    int fd = mkstemp(input.data());
    if (fd < 0)
        return {};
    close(fd);
    {
        // The inner scope closes the stream, so every request is on disk before the shell opens
        // the file.
        std::ofstream out(input);
        for (const auto& r : requests)
            out << r << '\n';
    }
    std::string command = std::string("/usr/bin/python3 ") + IDMAP_SAMBA_SID_SCRIPT + " < " + input;
    std::vector<std::string> answers;
    {
        // The pipe is closed at the end of this scope, so the script has ended before its input
        // file is removed.
        std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
        // An answer is at most 136 hex digits or a text of 179 characters, so one fgets call takes
        // in a whole line.
        char line[512];
        while (pipe && std::fgets(line, sizeof line, pipe.get())) {
            std::string answer(line);
            if (!answer.empty() && answer.back() == '\n')
                answer.pop_back();
            answers.push_back(answer);
        }
    }
    std::filesystem::remove(input);
    return answers;
}

TEST(SambaDifferential, TextsAndBytesAgreeWithSamba)
{
    uint64_t seed = testSeed();
    SCOPED_TRACE(seedNote(seed));
    std::mt19937_64 rng(seed);

    std::vector<RandomSid> sids;
    std::vector<std::string> requests;
    for (int i = 0; i < kSids; ++i)
        sids.push_back(randomSid(rng));
    for (const auto& s : sids)
        requests.push_back("T " + s.text);
    // Only the used bytes are sent: 8 for revision, count and authority, then 4 for each
    // sub-authority. A SID with 3 of them gives 20 bytes, or 40 hex digits.
    for (const auto& s : sids)
        requests.push_back("B " + hexOf(&s.sid, 8 + 4 * s.sid.num_subauth));

    std::vector<std::string> answers = askSamba(requests);
    ASSERT_EQ(answers.size(), requests.size()) << "python3-samba did not answer (is it installed?)";

    // The requests went out as 300 texts, then 300 binary SIDs. SID 7 therefore has its bytes in
    // answer 7 and its text in answer 307.
    for (int i = 0; i < kSids; ++i) {
        const RandomSid& s = sids[i];
        cifs_sid parsed;
        ASSERT_EQ(sid_from_text(s.text.c_str(), &parsed), 0) << s.text;
        EXPECT_EQ(hexOf(&parsed, 8 + 4 * parsed.num_subauth), answers[i]) << s.text;

        char* raw = nullptr;
        ASSERT_EQ(sid_to_text(&s.sid, &raw), 0) << s.text;
        std::string text(raw);
        std::free(raw);
        EXPECT_EQ(text, answers[kSids + i]) << hexOf(s.sid);
    }
}

}  // namespace
