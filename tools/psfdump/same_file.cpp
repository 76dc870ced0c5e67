/*
 * Reduces a path, or the standard output stream, to a FileId and compares ids instead of names, so
 * two spellings of one file still match. The preprocessor picks one pair of id_of_path and
 * id_of_stdout per platform; the two public functions are common to both. A lookup that fails
 * makes the answer false.
 */
#include "tools/psfdump/same_file.h"

#include <cstdio>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace psfdump {

namespace {

// What tells one file from every other: device and inode, or on Windows the
// volume serial number and the file index.
struct FileId {
    unsigned long long device = 0;
    unsigned long long index = 0;
    bool operator==(const FileId& other) const { return device == other.device && index == other.index; }
};

#ifdef _WIN32
bool id_of_handle(HANDLE h, FileId& id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return false;
    id.device = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 0x100000005.
    id.index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool id_of_path(const std::string& path, FileId& id) {
    // No access asked for: only the file's identity is read. Directories
    // open only with backup semantics.
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = id_of_handle(h, id);
    CloseHandle(h);
    return ok;
}

bool id_of_stdout(FileId& id) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout)));
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK && id_of_handle(h, id);
}
#else
bool id_of_path(const std::string& path, FileId& id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id.device = st.st_dev;
    id.index = st.st_ino;
    return true;
}

bool id_of_stdout(FileId& id) {
    struct stat st;
    // Asks the open descriptor, as stdout has no path to look up. A pipe or terminal is not a
    // regular file and ends here.
    if (fstat(fileno(stdout), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id.device = st.st_dev;
    id.index = st.st_ino;
    return true;
}
#endif

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    FileId ia, ib;
    // Compared only after both lookups succeed: two untouched ids are both 0/0 and would count as
    // equal.
    return id_of_path(a, ia) && id_of_path(b, ib) && ia == ib;
}

bool stdout_is_file(const std::string& path) {
    FileId out, file;
    return id_of_stdout(out) && id_of_path(path, file) && out == file;
}

}  // namespace psfdump
