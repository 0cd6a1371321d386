// A PLC program of the UDP blocks that announces its station to a multicast
// group at a fixed interval. A transcription of
// libTolvex/plc/examples/MulticastAnnouncer.st onto the runtime stand-in.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

// Its instances and the announcement live in the application's memory;
// cycle() and sent() run on the task thread.
class MulticastAnnouncerProgram {
public:
    struct Settings {
        std::string group = "239.255.42.1";
        std::uint32_t port = 5002;
        std::string interface; // the interface's address; empty: the system's choice
        std::uint32_t ttl = 1;
        std::chrono::milliseconds interval{1000};
        std::string announcement = "station 7 ready";
    };
    static constexpr std::uint32_t kSendTimeoutMs = 100;

    MulticastAnnouncerProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                              const Settings& settings);

    void cycle();

    std::uint32_t sent() const { return sent_; }

    static std::size_t memoryNeeded();

private:
    enum class Step { Creating, Setting, Waiting, Announcing, Closing };

    Settings settings_;
    BlockCall<tagfb_socketudpcreate_main_struct> create_;
    BlockCall<tagfb_socketudpoption_main_struct> option_;
    BlockCall<tagfb_socketudpsendto_main_struct> sendTo_;
    BlockCall<tagfb_socketudpclose_main_struct> close_;
    Step step_ = Step::Creating;
    bool ready_ = false;
    std::chrono::steady_clock::time_point nextAt_{};
    std::uint32_t sent_ = 0;
};

} // namespace demo
