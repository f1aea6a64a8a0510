// fuzz-depends: vexo_wire
// Reads outside bytes as a security descriptor, writes and dumps what was
// read, and reads the same bytes through the byte-area form. Failures must
// be BadDataException or NetBufException; a written descriptor must read
// back to the same size.
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "wire/secdesc.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool debug = [] {
        vexo::getLogger("lindra.secdesc")->setOutputLevel(vexo::Logger::DEBUG);
        return true;
    }();
    (void)debug;
    vexo::SecurityDescriptor sd(0, 0);
    vexo::NetBuf in;
    in.putData(data, size);
    in.setCursor(0);
    try {
        sd.unmarshal(in);
    } catch (const vexo::NetBufException&) {
    } catch (const vexo::BadDataException&) {
    }
    sd.dump();
    try {
        vexo::NetBuf out;
        sd.marshal(out);
        vexo::SecurityDescriptor again(0, 0);
        out.setCursor(0);
        again.unmarshal(out);
        vexo::NetBuf twice;
        again.marshal(twice);
        if (twice.size() != out.size())
            std::abort();
    } catch (const vexo::BadDataException&) {
    }
    vexo::SecurityDescriptor area(0, 0);
    try {
        area.unmarshal(data, static_cast<uint32_t>(size));
    } catch (const vexo::NetBufException&) {
    } catch (const vexo::BadDataException&) {
    }
    return 0;
}
