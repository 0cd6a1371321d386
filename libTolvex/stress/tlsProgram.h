// The PLC program of TLS sessions in a stress task: it makes its TLS context,
// then each session connects with TLS (the server's certificate checked),
// sends chunks, takes each echo back with fb_socketreceiveex, checks it byte
// for byte, closes and connects again; the downloads cut handshakes and
// transfers short.
#pragma once

#include "applicationMemory.h"
#include "block_call.h"
#include "clientProgram.h"
#include "records/fbrecords.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace stress {

struct TlsFigures {
    std::uint64_t contexts = 0;
    std::uint64_t handshakes = 0;
    std::array<std::uint64_t, 33> connectFailedWith{}; // by udiErrorID (32: any other)
    std::uint64_t chunksVerified = 0;
    std::uint64_t bytesVerified = 0;
    std::uint64_t mismatches = 0;
    std::uint64_t transferFailures = 0; // sends and receives that failed
    std::vector<std::string> mismatchNotes;

    void add(const TlsFigures& other);
};

class TlsProgram {
public:
    static constexpr std::uint32_t kContext = 9;
    static constexpr std::uint32_t kChunkMax = 2048;
    static constexpr std::uint32_t kRoundsMax = 4;

    struct Blocks {
        standin::BlockEntry<tagfb_sockettlscontext_main_struct> context;
        standin::BlockEntry<tagfb_sockettlsconnect_main_struct> connect;
        standin::BlockEntry<tagfb_socketsend_main_struct> send;
        standin::BlockEntry<tagfb_socketreceiveex_main_struct> receive;
        standin::BlockEntry<tagfb_socketclose_main_struct> close;
    };

    TlsProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
               const std::string& caFile, std::uint16_t port, std::uint32_t seed,
               TlsFigures& figures);

    void cycle();
    std::size_t busyInstances() const;
    static std::size_t memoryNeeded(int sessions);

private:
    enum class State { Idle, Connecting, Sending, Receiving, Closing };
    struct Session {
        State state = State::Idle;
        demo::BlockCall<tagfb_sockettlsconnect_main_struct> connect;
        demo::BlockCall<tagfb_socketsend_main_struct> send;
        demo::BlockCall<tagfb_socketreceiveex_main_struct> receive;
        demo::BlockCall<tagfb_socketclose_main_struct> close;
        std::uint8_t* sendBuffer;
        std::uint8_t* receiveBuffer;
        std::vector<std::uint8_t> sent;
        std::uint32_t echoed = 0;
        std::uint32_t roundsLeft = 0;
        std::minstd_rand random;
    };

    void step(int index, Session& s);
    void prepareChunk(Session& s);

    demo::BlockCall<tagfb_sockettlscontext_main_struct> context_;
    bool contextReady_ = false;
    TlsFigures& figures_;
    std::vector<Session> sessions_;
};

} // namespace stress
