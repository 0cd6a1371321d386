// Tests of blocks through the stand-in runtime with the real component: the
// runtime loads a private copy of libTolvex.so and starts it, the blocks are
// found by name in the table the component registered, and their instances
// live in an application's memory, called once per cycle by one PLC task.
#pragma once

#include "block_entry.h"
#include "instance_memory.h"
#include "plc_task.h"
#include "runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace standintest {

using namespace std::chrono_literals;

class StandinBlocks : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(runtime.load(TOLVEX_LIBRARY_PATH, &error)) << error;
        ASSERT_EQ(runtime.startUp(), 0u);
        task.setProgram([this] {
            for (auto& call : calls_)
                call();
        });
        task.start();
    }
    void TearDown() override {
        task.stop();
        // As a runtime deletes an application before it frees its memory: an
        // operation still running ends before the memory goes.
        runtime.fireEvent(standin::kDeleteApplication);
        EXPECT_THAT(runtime.faults(), testing::IsEmpty());
    }

    // A new instance of the block registered under `name` (its main record's
    // type given), called by the task from now on in every cycle.
    template <class Main> auto* make(const std::string& name) {
        using Instance = typename standin::BlockEntry<Main>::Instance;
        const auto entry = runtime.block<Main>(name);
        EXPECT_TRUE(entry) << name << " is not registered";
        Instance* inst = memory.allocate<Instance>();
        if (entry)
            task.sync([&] { calls_.push_back([entry, inst] { entry(inst); }); });
        return inst;
    }
    // A step the task runs in every cycle from now on, after the blocks made so far.
    void addToProgram(std::function<void()> step) {
        task.sync([&] { calls_.push_back(std::move(step)); });
    }
    // `size` bytes of the application's memory, zero.
    std::uint8_t* bytes(std::size_t size) { return memory.allocate<std::uint8_t>(size); }

    // A rising edge of xExecute: in the task's next call.
    template <class Inst> void start(Inst* inst) {
        task.sync([&] { inst->xExecute = 1; });
        task.sync([] {}); // the call with the edge has been made
    }
    // Waits until xBusy is FALSE, then lowers xExecute for one call.
    template <class Inst> void finish(Inst* inst, std::chrono::milliseconds limit = 20s) {
        EXPECT_TRUE(task.waitUntil([&] { return !standin::isBusy(inst->xBusy); }, limit))
            << "still busy";
        task.sync([&] { inst->xExecute = 0; });
        task.sync([] {});
    }
    template <class Inst> void run(Inst* inst) {
        start(inst);
        finish(inst);
    }
    // What a block reported: 0 for success, its error number otherwise.
    template <class Inst> std::uint32_t errorOf(const Inst* inst) {
        return inst->xError ? inst->udiErrorID : 0u;
    }

    // An application event, as the runtime reports a download.
    void download() {
        runtime.fireEvent(standin::kPrepareDownload);
        runtime.fireEvent(standin::kDownloadDone);
    }

    standin::Runtime runtime;
    standin::InstanceMemory memory{4u << 20};
    standin::PlcTask task{"udp", 1ms};

private:
    std::vector<std::function<void()>> calls_; // only on the task's thread
};

template <std::size_t N> void setText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

} // namespace standintest
