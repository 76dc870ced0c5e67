#include "psf/base/diagnostics.h"

namespace psf {

namespace {
// Per thread: the Python module reads on several threads at once, and one
// thread's silence must not hide another caller's lines.
thread_local bool lines_on = true;
}  // namespace

bool diagnostics_on() { return lines_on; }

QuietDiagnostics::QuietDiagnostics() : was_on(lines_on) { lines_on = false; }

QuietDiagnostics::~QuietDiagnostics() { lines_on = was_on; }

}  // namespace psf
