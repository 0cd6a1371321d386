// A cyclic PLC task of the stand-in runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace standin {

// Runs a program once per cycle on its own thread, as a PLC task does. Other
// threads reach the program's memory only through sync(), which runs a
// function on the task thread between two cycles (the way an online monitor
// reads and writes PLC variables), so the program never races its observers.
class PlcTask {
public:
    using Program = std::function<void()>;

    PlcTask(std::string name, std::chrono::microseconds interval);
    ~PlcTask(); // stops the task
    PlcTask(const PlcTask&) = delete;
    PlcTask& operator=(const PlcTask&) = delete;

    const std::string& name() const { return name_; }

    // Sets the program the task runs each cycle. Only while the task is stopped.
    void setProgram(Program program);

    // Starts cycling; does nothing when running. Thread-safe.
    void start();
    // Stops after the cycle in progress and joins the thread. Thread-safe;
    // must not be called from the task itself.
    void stop();
    bool running() const;

    std::uint64_t cycles() const;

    // An exception that escaped the program stops the task, as a PLC exception
    // does; its text, or empty.
    std::string fault() const;

    // Runs f on the task thread before the next cycle and returns its result.
    // While the task is stopped, runs f on the calling thread.
    template <class F> std::invoke_result_t<F> sync(F f) {
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> job(std::move(f));
        std::future<R> result = job.get_future();
        auto shared = std::make_shared<std::packaged_task<R()>>(std::move(job));
        if (!post([shared] { (*shared)(); }))
            (*shared)();
        return result.get();
    }

    // Evaluates condition on the task thread once per cycle until it holds or
    // limit has passed; returns whether it held.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

private:
    bool post(std::function<void()> job); // false when not running
    void run();

    const std::string name_;
    const std::chrono::microseconds interval_;
    Program program_;

    std::mutex controlMutex_; // serialises start() and stop()
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    bool stopping_ = false;
    std::uint64_t cycles_ = 0;
    std::string fault_;
    std::thread thread_;
};

} // namespace standin
