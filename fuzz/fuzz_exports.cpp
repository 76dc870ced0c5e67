// Fuzz target: the three exports on the input. DumpPsf and ReadKivDeviceInfo
// report every failure in their result; ReadKivDcOp lets the reader's
// exception out when the file cannot be opened or parsed. Any other way out
// is a fault.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "exports/korvel.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = korvel_fuzz::scratch().write(data, size);

    // The dump itself is not looked at: it goes nowhere.
    (void)DumpPsf(path, "/dev/null");

    {
        KivDcOpData dc;
        std::string error;
        try {
            (void)ReadKivDcOp(path, dc, error);
        } catch (const std::exception&) {
        }
    }
    {
        KivDeviceInfoData info;
        std::string error;
        (void)ReadKivDeviceInfo(path, info, error);
    }
    return 0;
}
