// The threads that share the work of one large query.
//
// A query of a large swept file splits its records or blocks into a few
// ranges and reads them at once. Starting threads for every query costs
// more than a small one takes: each start maps a stack, and each exit of a
// thread whose stack the system does not keep unmaps it, which interrupts
// every processor that ran one of the process's threads. The library keeps
// its worker threads instead, started when a query first needs them and
// idle between queries, and every query of every reader shares them (on
// Windows, where a DLL may be unloaded while its threads wait in its code,
// each call starts and joins threads of its own).
#pragma once

#include <functional>

namespace psf {

// Runs task(0) .. task(count - 1), each once: the calling thread takes part,
// the library's worker threads take the rest, and it returns once every
// task is done. Several threads may call it at once: each waits for its own
// tasks only, and runs them itself where no worker is free, so a call never
// waits on another's work. A task that throws has its exception rethrown
// here once all are done (the first, when several throw).
void run_tasks(int count, const std::function<void(int)>& task);

}  // namespace psf
