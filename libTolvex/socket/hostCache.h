// The answers of name lookups, kept for a while so that a program that
// reconnects often does not ask the name server each time. Shared by every
// worker; the PLC task's entry calls never touch it.
#pragma once

#include "base/checkedMutex.h"
#include "socket/nameLookup.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace stcp {

// Thread-safe. Every call takes the one lock for a few map operations only
// (no lookup runs under it).
class HostCache {
public:
    using Clock = std::chrono::steady_clock;

    // A found answer is kept for its time to live bounded to [kFloor,
    // kCeiling]: the hosts file's answers (no time to live) and very short ones
    // for kFloor, so that a program reconnecting every second asks at most
    // once per kFloor; long ones no longer than kCeiling, so that a changed
    // address is seen within it. "Name not found" is kept for kNotFound;
    // time-outs and failures of the name servers are not kept.
    static constexpr std::chrono::seconds kFloor{10};
    static constexpr std::chrono::seconds kCeiling{300};
    static constexpr std::chrono::seconds kNotFound{5};
    // Names kept at most; past it the answers that expired go first, then the
    // one that would expire soonest.
    static constexpr std::size_t kCapacity = 256;

    // How long `answer` is kept; zero for one that is not.
    static Clock::duration keptFor(const LookupAnswer& answer) noexcept;

    // The answer kept for `name` (compared without regard to ASCII case) at
    // `now`, in `*out`; false when none is (or it has expired).
    bool find(std::string_view name, Clock::time_point now, LookupAnswer* out);
    // Keeps `answer` for `name` from `now` (see keptFor).
    void store(std::string_view name, const LookupAnswer& answer, Clock::time_point now);
    // Forgets every answer.
    void clear();
    std::size_t size();

private:
    struct Kept {
        LookupAnswer answer;
        Clock::time_point expires;
    };
    static std::string keyOf(std::string_view name);
    void makeRoom(Clock::time_point now) REQUIRES(mutex_);

    Mutex mutex_;
    std::unordered_map<std::string, Kept> entries_ GUARDED_BY(mutex_);
};

} // namespace stcp
