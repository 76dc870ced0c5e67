// The lines the reader writes on the standard error stream as it fails
// ("Error: could not open file <path>", "Incorrect chunk: <id>", ...): the
// exports' hosts have always seen them there. A caller with errors of its own
// to raise (the Python module) silences them on its thread while it reads.
#pragma once

namespace psf {

// Whether the reader writes its lines on this thread: yes, unless a
// QuietDiagnostics lives on it.
bool diagnostics_on();

// Silences the reader's lines on the constructing thread while it lives;
// scopes nest.
class QuietDiagnostics {
public:
    QuietDiagnostics();
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;
    ~QuietDiagnostics();

private:
    bool was_on;
};

}  // namespace psf
