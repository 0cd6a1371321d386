#pragma once

#include <vector>

namespace platform {

// Raises the soft limit of open descriptors to the hard limit, as servers do,
// so that an ordinary desktop session can hold thousands of connections.
// Returns the soft limit in force afterwards.
long RaiseDescriptorLimit();

// A few descriptors held back for the rest of the program while servers
// accept connections: when accepting fails because none are left, the server
// lets these go (so windows, fonts and timers still find descriptors) and
// pauses; it resumes only once the reserve could be taken back. Making the
// reserve also starts every thread of Qt's global pool and keeps them: a
// thread Qt started later, with no descriptor left for its wakeup, would end
// the process. Use on the user-interface thread only.
class DescriptorReserve {
public:
    // The process's reserve, filled (and the pool's threads started) on first
    // use.
    static DescriptorReserve& Instance();

    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Closes the held descriptors.
    void Release();
    // Takes the descriptors back; true when the reserve is full again and as
    // many descriptors again are still free beside it. Otherwise the reserve
    // holds nothing.
    bool Refill();
    int Held() const { return static_cast<int>(held_.size()); }

private:
    DescriptorReserve();
    ~DescriptorReserve();

    std::vector<int> held_;
};

} // namespace platform
