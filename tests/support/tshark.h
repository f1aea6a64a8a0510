// A packet capture on lo for the duration of a test (dumpcap), read back
// with `tshark -r FILE -T fields`. Inside a Sandbox with privateNetwork() it sees
// only the test's own traffic.
//
//   vexo::test::TsharkCapture cap("udp port 53");          // capture filter
//   ... run the lookups ...
//   auto rows = cap.fields({"frame.time_relative", "dns.id", "dns.qry.name"},
//                          "dns.flags.response == 0");     // display filter
//   // rows[i][j]: field j of the i-th matching packet ("" when absent)
#pragma once

#include "tests/support/netenv.h"

#include <string>
#include <vector>

namespace vexo::test {

class TsharkCapture {
public:
    // Starts capturing; returns once dumpcap records packets.
    explicit TsharkCapture(const std::string& captureFilter = "", const std::string& interface = "lo");
    ~TsharkCapture();
    TsharkCapture(const TsharkCapture&) = delete;
    TsharkCapture& operator=(const TsharkCapture&) = delete;

    // Lets the last packets reach the file, then ends the capture. fields()
    // calls it; calling it twice is harmless.
    void stop();
    // One row per packet that passes the display filter, the fields in
    // the order asked (tab-separated by tshark, split here; several values
    // of one field stay joined with ',').
    std::vector<std::vector<std::string>> fields(const std::vector<std::string>& names,
                                                 const std::string& displayFilter = "");
    const std::string& file() const { return m_file; }

private:
    // Waits (30 s at most) for `text` in dumpcap's output; throws `failure`
    // and the output's tail if it never comes.
    void awaitLog(const std::string& text, const std::string& failure);
    ScratchDir m_dir;
    std::string m_file;
    ServerProcess m_process;
    bool m_stopped = false;
};

}  // namespace vexo::test
