#include "psf/io/workerpool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace psf {

namespace {

#ifndef _WIN32

// One call's tasks. Every field but the task is guarded by the pool's mutex:
// a task is claimed, and counted done, under it, so a call cannot return
// while a worker still holds one of its tasks.
struct Batch {
    const std::function<void(int)>* task;
    int count;
    int claimed = 0;
    int done = 0;
    std::exception_ptr error;
    std::condition_variable finished;
};

// At most this many workers: no query splits into more ranges than eight.
constexpr int kMaxWorkers = 8;
// How long a worker that has run out of tasks waits for more before it sleeps.
constexpr std::chrono::microseconds kStayAwake(2000);

class WorkerPool {
public:
    WorkerPool() : owner(::getpid()) {}
    // A child made by fork has none of its parent's threads: it must not use
    // the pool it inherited (whose mutex a parent's thread may even hold).
    bool owned_by_this_process() const { return owner == ::getpid(); }

    void run(int count, const std::function<void(int)>& task) {
        Batch batch;
        batch.task = &task;
        batch.count = count;
        std::unique_lock<std::mutex> lock(mutex);
        queue.push_back(&batch);
        unclaimed.fetch_add(count, std::memory_order_relaxed);
        start_workers(count - 1);
        if (sleeping) wake.notify_all();
        // The caller runs what no worker has taken yet.
        while (batch.claimed < batch.count) run_one(batch, lock);
        batch.finished.wait(lock, [&] { return batch.done == batch.count; });
        lock.unlock();
        if (batch.error) std::rethrow_exception(batch.error);
    }

private:
    // Up to `wanted` workers in all; a system that refuses a thread leaves
    // the tasks to the threads there are.
    void start_workers(int wanted) {
        wanted = std::min(wanted, kMaxWorkers);
        while (workers < wanted) {
            try {
                std::thread(&WorkerPool::work, this).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++workers;
        }
    }

    // Claims the next task of `batch` (which is in the queue), runs it
    // without the lock and counts it done. Called with the lock held.
    void run_one(Batch& batch, std::unique_lock<std::mutex>& lock) {
        const int index = batch.claimed++;
        unclaimed.fetch_sub(1, std::memory_order_relaxed);
        if (batch.claimed == batch.count) queue.erase(std::find(queue.begin(), queue.end(), &batch));
        lock.unlock();
        std::exception_ptr error;
        try {
            (*batch.task)(index);

        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !batch.error) batch.error = error;
        if (++batch.done == batch.count) batch.finished.notify_all();
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (queue.empty()) {
                // Queries come in runs (a trace per variable of a Dataset),
                // and waking a thread that sleeps can take longer than its
                // share of a query: a worker stays awake a moment first.
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kStayAwake;
                while (unclaimed.load(std::memory_order_relaxed) == 0 &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                lock.lock();
                ++sleeping;
                wake.wait(lock, [&] { return !queue.empty(); });
                --sleeping;
            }
            run_one(*queue.front(), lock);
        }
    }

    const pid_t owner;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Batch*> queue;
    // Tasks in the queue not yet claimed, for the workers that stay awake.
    std::atomic<int> unclaimed{0};
    int workers = 0;
    int sleeping = 0;
};

// The process's pool, made on first use and never destroyed: its workers
// wait for tasks until the process ends.
WorkerPool& pool() {
    static std::atomic<WorkerPool*> current{nullptr};
    WorkerPool* p = current.load(std::memory_order_acquire);
    if (p && p->owned_by_this_process()) return *p;
    // The first use, or the first in a child made by fork, which leaves its
    // parent's pool untouched.
    auto* fresh = new WorkerPool;
    if (current.compare_exchange_strong(p, fresh, std::memory_order_acq_rel)) return *fresh;
    delete fresh;
    return *p;
}

#endif

}  // namespace

void run_tasks(int count, const std::function<void(int)>& task) {
    if (count <= 0) return;
    if (count == 1) {
        task(0);
        return;
    }
#ifndef _WIN32
    pool().run(count, task);
#else
    // A DLL may be unloaded while its threads wait in its code: on Windows
    // each call starts its own threads and joins them.
    std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
    auto guarded = [&](int index) {
        try {
            task(index);
        } catch (...) {
            errors[size_t(index)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (int index = 1; index < count; ++index) threads.emplace_back(guarded, index);
    guarded(0);
    for (auto& thread : threads) thread.join();
    for (const auto& error : errors)
        if (error) std::rethrow_exception(error);
#endif
}

}  // namespace psf
