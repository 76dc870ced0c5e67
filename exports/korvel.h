// Korvel: the public interface of the PSF reader library.
//
// A host includes this header and links Korvel64u (release) or Korvel64ud
// (debug). The records are standard-library and Boost objects passed by
// reference, so the host must be built with the same compiler, standard
// library and Boost version as the library.
//
//   KivDcOpData dc;
//   std::string error;
//   if (!ReadKivDcOp("dcOp.dc", dc, error)) std::cerr << error << "\n";
//
// The exports never clear a record: maps are filled by insertion (an existing
// key keeps its value) and vectors are appended to.
#pragma once

#include <boost/variant.hpp>
#include <complex>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "psf/base/exceptions.h"
#include "psf/base/export.h"

// The value of one signal or struct member: index 0 double, 1 int,
// 2 std::string, 3 std::complex<double>. Default: the double 0.0.
using KivValue = boost::variant<double, int, std::string, std::complex<double>>;

// (signal name, name of its data type, its value)
using KivDcOpEntry = std::tuple<std::string, std::string, KivValue>;

struct KivDcOpData {
    std::map<std::string, std::string> header;  // header property name -> text of its value
    std::vector<std::string> reserved_list;     // not used by the library
    std::vector<KivDcOpEntry> values;           // one entry per signal, in file order
};

struct KivTypeEntry {
    std::string name;                               // the member's type definition name
    std::map<std::string, std::string> properties;  // the member definition's properties
};

struct KivType {
    std::string name;
    std::vector<KivTypeEntry> entries;              // struct members in declaration order; empty otherwise
    std::map<std::string, std::string> properties;  // the definition's own properties
};

struct KivSignalValue {
    std::string name;
    std::string type_name;
    std::string key;                                // the type's "key" property, or empty
    std::vector<KivValue> values;                   // struct member values (doubles), in member-name order
    std::map<std::string, std::string> properties;  // the signal's own properties
};

struct KivDeviceInfoData {
    std::map<std::string, std::string> header;
    std::vector<KivType> types;
    std::vector<KivSignalValue> signals;
};

// The three exports carry plain, undecorated names (C linkage) while their
// arguments are C++ objects passed by reference.
extern "C" {

// Writes a text dump of the PSF file at psf_path to dump_path. True when the
// dump ran to its end; on failure the reason goes to the standard error stream.
KORVEL_API bool DumpPsf(const std::string& psf_path, const std::string& dump_path);

// Fills `data` from a non-swept PSF file (a DC operating point). False with the
// reason in `error` when a query fails; a file that cannot be opened or parsed
// leaves as the reader's exception (psf::FileOpenError, psf::InvalidFileError, ...).
KORVEL_API bool ReadKivDcOp(const std::string& path, KivDcOpData& data, std::string& error);

// Fills `data` from a non-swept PSF file of device tables. False with the
// reason in `error` on any failure, including one to open the file.
KORVEL_API bool ReadKivDeviceInfo(const std::string& path, KivDeviceInfoData& data, std::string& error);

}  // extern "C"
