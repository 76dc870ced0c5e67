// The worker threads that large queries share: every task runs once, a
// call returns only once its own tasks are done, failures come back to the
// caller, many callers at once each get their own work done, and a child
// made by fork has workers of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "psf/io/workerpool.h"

namespace {

// Runs `count` tasks and returns how often each ran; each task takes a
// moment, so that the workers share them.
std::vector<int> run_counting(int count) {
    std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
    psf::run_tasks(count, [&](int i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        runs[size_t(i)]++;
    });
    std::vector<int> out;
    for (const auto& r : runs) out.push_back(r.load());
    return out;
}

}  // namespace

TEST(WorkerPool, EveryTaskRunsOnceBeforeTheCallReturns) {
    for (int count : {0, 1, 2, 8, 9, 40})
        EXPECT_EQ(run_counting(count), std::vector<int>(size_t(count), 1)) << count;
}

TEST(WorkerPool, AFailingTaskFailsTheCallOnceAllAreDone) {
    std::atomic<int> done{0};
    try {
        psf::run_tasks(12, [&](int i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++done;
            if (i == 5) throw std::runtime_error("task 5");
        });
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 5");
    }
    EXPECT_EQ(done.load(), 12);
    // The pool still works after a failure.
    EXPECT_EQ(run_counting(8), std::vector<int>(8, 1));
}

TEST(WorkerPool, ManyCallersAtOnceEachGetTheirTasksDone) {
    std::vector<std::thread> callers;
    std::vector<std::vector<int>> seen(12);
    for (size_t c = 0; c < seen.size(); ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 5; ++round) seen[c] = run_counting(int(3 + c));
        });
    for (auto& t : callers) t.join();
    for (size_t c = 0; c < seen.size(); ++c) EXPECT_EQ(seen[c], std::vector<int>(3 + c, 1)) << c;
}

#ifndef _WIN32
// The parent's workers exist (and may be busy) when it forks; the child has
// none of them and must not wait for them.
TEST(WorkerPool, AForkedChildRunsItsTasks) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's pthread_create in a child forked while a thread of the
    // parent was inside the sanitizer's own bookkeeping can wait for a lock
    // that thread held, and the child has no such thread: now and then the
    // child's workers never start (seen: all 16 tasks on the child's one
    // thread after 20 s). The plain build runs this test.
    GTEST_SKIP() << "fork of a busy process under AddressSanitizer";
#endif
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) run_counting(16);
    });
    for (int k = 0; k < 3; ++k) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Its tasks run, and on more than its one thread: it started
            // workers of its own (the parent's pool counts workers that the
            // child does not have). A new thread can take long to start
            // (under the sanitizers, in a child of a busy process), so the
            // first task waits for a second thread to take a task, up to a
            // bound, instead of guessing how long the tasks must last.
            std::mutex m;
            std::condition_variable second;
            std::set<std::thread::id> threads;
            int runs = 0;
            psf::run_tasks(16, [&](int i) {
                std::unique_lock<std::mutex> lock(m);
                threads.insert(std::this_thread::get_id());
                ++runs;
                second.notify_all();
                if (i == 0)
                    second.wait_for(lock, std::chrono::seconds(20), [&] { return threads.size() > 1; });
            });
            _exit(runs != 16 ? 2 : threads.size() > 1 ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << k << " status " << status;
    }
    stop = true;
    busy.join();
}
#endif
