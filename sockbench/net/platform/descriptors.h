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
// pauses; it resumes only once the reserve could be taken back. Use on the
// user-interface thread only.
class DescriptorReserve {
public:
    // The process's reserve, filled on first use.
    static DescriptorReserve& Instance();

    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;

    // Closes the held descriptors.
    void Release();
    // Takes the descriptors back; true when the reserve is full again. A
    // reserve that cannot be filled completely holds nothing.
    bool Refill();
    int Held() const { return static_cast<int>(held_.size()); }

private:
    DescriptorReserve();
    ~DescriptorReserve();

    std::vector<int> held_;
};

} // namespace platform
