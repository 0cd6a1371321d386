/*
 * A worker thread alternates between the jobs other threads queue and one pass of the program,
 * then sleeps until the next deadline. start() and stop() hold controlMutex_ for their whole
 * length; mutex_, taken second, guards the flags, jobs, cycle count and fault text. After a
 * program fault the thread has ended but running_ stays set, so stop() must be called before
 * start() works again.
 */
#include "plc_task.h"

#include <exception>

namespace standin {

PlcTask::PlcTask(std::string name, std::chrono::microseconds interval)
    : name_(std::move(name)), interval_(interval) {}

PlcTask::~PlcTask() {
    stop();
}

void PlcTask::setProgram(Program program) {
    std::lock_guard control(controlMutex_);
    program_ = std::move(program);
}

void PlcTask::start() {
    std::lock_guard control(controlMutex_);
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    running_ = true;
    stopping_ = false;
    fault_.clear();
    thread_ = std::thread([this] { run(); });
}

void PlcTask::stop() {
    std::lock_guard control(controlMutex_);
    {
        // mutex_ is released before join(), because run() needs it to see stopping_ and finish.
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    std::lock_guard lock(mutex_);
    running_ = false;
    stopping_ = false;
}

bool PlcTask::running() const {
    std::lock_guard lock(mutex_);
    return running_ && !stopping_;
}

std::uint64_t PlcTask::cycles() const {
    std::lock_guard lock(mutex_);
    return cycles_;
}

std::string PlcTask::fault() const {
    std::lock_guard lock(mutex_);
    return fault_;
}

bool PlcTask::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (sync(condition))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (!running()) // sync() ran inline: pace the checks
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool PlcTask::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    // Refusing jobs once stopping_ is set means the last swap in run() finds every accepted job.
    if (!running_ || stopping_)
        return false;
    jobs_.push_back(std::move(job));
    return true;
}

void PlcTask::run() {
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    for (;;) {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
            // Jobs run from a local queue without the lock, so a job may itself call cycles() or
            // running().
            jobs.swap(jobs_);
        }
        for (auto& job : jobs)
            job(); // a packaged task: it keeps its own exception
        std::string fault;
        try {
            if (program_)
                program_();
        } catch (const std::exception& e) {
            fault = e.what();
        } catch (...) {
            fault = "unknown exception";
        }
        std::unique_lock lock(mutex_);
        if (!fault.empty()) {
            fault_ = name_ + ": " + fault;
            stopping_ = true;
            break;
        }
        ++cycles_;
        next += interval_;
        const auto now = Clock::now();
        // With a 10 ms interval, a cycle ending at 13 ms moves next from 10 to 13, so the
        // following deadline is 23, not 20.
        if (next < now)
            next = now; // an overrun cycle does not make the next ones shorter
        // Only a stop ends this wait early; a newly posted job waits for the deadline.
        wake_.wait_until(lock, next, [this] { return stopping_; });
    }
    // Jobs posted while the task stopped still run, so no sync() waits forever.
    std::deque<std::function<void()>> rest;
    {
        std::lock_guard lock(mutex_);
        rest.swap(jobs_);
    }
    for (auto& job : rest)
        job();
}

} // namespace standin
