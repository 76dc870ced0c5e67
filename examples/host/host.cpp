// A host of the three exports: the dump of the transient run, the DC
// operating point and the device table of the example files that
// `make demo` writes (build/tools/make_examples <dir>).
//
//   host [EXAMPLES_DIR]     (default: examples)
//
// The dump goes to tran.txt in the current directory. Exit status 0 when
// every call succeeded, 1 otherwise.
#include <iostream>
#include <string>

#include "korvel.h"

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "examples";

    // Text dump: false when it failed; the reason is then on standard error
    // and tran.txt holds the lines written up to the failure.
    if (!DumpPsf(dir + "/tran.psf", "tran.txt")) return 1;

    // DC operating point: header texts and one (name, type name, value) per
    // signal. A file that cannot be opened or parsed leaves as the reader's
    // exception (psf::FileOpenError, psf::InvalidFileError, ...).
    KivDcOpData dc;
    std::string error;
    try {
        if (!ReadKivDcOp(dir + "/dcOp.psf", dc, error)) return std::cerr << error << "\n", 1;
    } catch (const std::exception& e) {
        return std::cerr << e.what() << "\n", 1;
    }
    std::cout << "simulator " << dc.header["simulator"] << "\n";
    for (const KivDcOpEntry& entry : dc.values)  // KivValue: double, int, string or complex
        std::cout << std::get<0>(entry) << " (" << std::get<1>(entry) << ") = " << std::get<2>(entry) << "\n";

    // Device information: every type with its members, every device with its
    // key, its member values (doubles, in member-name order) and properties.
    KivDeviceInfoData info;
    if (!ReadKivDeviceInfo(dir + "/dcOpInfo.psf", info, error)) return std::cerr << error << "\n", 1;
    for (const KivSignalValue& device : info.signals) {
        std::cout << device.name << " (" << device.type_name << ", key " << device.key << "):";
        for (const KivValue& v : device.values) std::cout << " " << boost::get<double>(v);
        std::cout << "\n";
    }
    return 0;
}
