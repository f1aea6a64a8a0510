// fuzz-depends: hostprobe_core hostprobe_libxml2
// Writes a report whose host facts, test id, description and comments come
// from the input (NUL-separated) and parses it with libxml2: any document
// that does not parse is a finding.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"
#include "hostprobe/xml_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vexo::CheckOptions* options = [] {
        auto* o = new vexo::CheckOptions();
        o->deferOutput = true;  // tests print nothing when they end
        return o;
    }();
    vexo::settings = options;

    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    parts.resize(std::max<size_t>(parts.size(), 4));
    options->hostName = parts[0];
    options->hostAddresses = {parts[1]};
    options->hostNames = {parts[1] + parts[0]};
    {
        vexo::Test test(parts[2], parts[3]);
        test.setWarning();
        for (size_t i = 4; i < parts.size(); ++i) {
            test.addComment("%s", parts[i].c_str());
        }
    }
    std::ostringstream out;
    vexo::writeXmlReport(out);
    vexo::keptResults.clear();
    std::string xml = out.str();
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        std::abort();
    }
    xmlFreeDoc(doc);
    return 0;
}
