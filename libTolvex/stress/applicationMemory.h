// The memory of one downloaded PLC application in the stress run, and the trap
// that catches the component touching it after the application was replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace stress {

// A page-aligned, zero-filled area that a PLC application's block instances
// and buffers are placed in, front to back. At the next download the area is
// retired instead of freed: filled with kRetiredByte and made inaccessible, so
// that any later access by the component traps (see installLateAccessTrap) and
// any later write also shows as a changed byte. Not thread-safe: one thread
// fills, retires and checks it, while the application's tasks are stopped.
class ApplicationMemory {
public:
    static constexpr std::uint8_t kRetiredByte = 0xA7;

    // Throws std::bad_alloc when the area cannot be mapped.
    explicit ApplicationMemory(std::size_t bytes);
    ~ApplicationMemory();
    ApplicationMemory(const ApplicationMemory&) = delete;
    ApplicationMemory& operator=(const ApplicationMemory&) = delete;

    // Places count zero-initialised objects of T at the next aligned position.
    // Throws std::bad_alloc when the area is full.
    template <class T> T* allocate(std::size_t count = 1) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                      "PLC memory holds plain records");
        std::size_t start = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        if (start > bytes_ || count > (bytes_ - start) / sizeof(T))
            throw std::bad_alloc();
        used_ = start + count * sizeof(T);
        return reinterpret_cast<T*>(area_ + start); // the area is zero-filled
    }

    // Fills the area with kRetiredByte and takes every access right away; from
    // then on an access by any thread is counted as late. Once only.
    void retire();

    // Bytes of a retired area that no longer hold kRetiredByte. Makes the area
    // readable again (not writable) to look.
    std::size_t changedBytes();

    std::size_t size() const { return bytes_; }
    std::size_t used() const { return used_; }
    bool contains(const void* p) const {
        auto* b = static_cast<const std::uint8_t*>(p);
        return b >= area_ && b < area_ + bytes_;
    }

private:
    std::uint8_t* area_;
    std::size_t bytes_;
    std::size_t used_ = 0;
    bool retired_ = false;
};

// What the trap has caught since the last reset.
struct LateAccesses {
    std::uint64_t reads = 0;
    std::uint64_t writes = 0;
    std::uintptr_t firstAddress = 0; // 0 when nothing was caught
    bool firstWasWrite = false;
};

// Installs a SIGSEGV handler that recognises accesses to retired areas: it
// counts each (telling reads from writes by the fault's error code), makes the
// page accessible again so that the access completes and the program goes on,
// and lets every other fault through to the handler that was installed before
// it (a sanitizer's report, or the default crash). Call once, before any
// thread of the component runs.
void installLateAccessTrap();
LateAccesses lateAccesses();
void resetLateAccesses();

} // namespace stress
