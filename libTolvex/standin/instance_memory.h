// The memory area in which a PLC application keeps its block instances.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace standin {

// A fixed, zero-filled area handed out front to back, as a PLC application's
// data area: instances placed here live exactly as long as the area, and
// freeing the area (an application replaced by a download) frees them all.
// Not thread-safe; one application fills its area before its tasks run.
class InstanceMemory {
public:
    explicit InstanceMemory(std::size_t bytes)
        : bytes_(bytes),
          area_(static_cast<std::byte*>(::operator new (bytes, std::align_val_t{kAlignment}))) {
        std::fill_n(area_.get(), bytes_, std::byte{0});
    }

    // Places count value-initialised (zero) objects of T at the next suitably
    // aligned position. Throws std::bad_alloc when the area is full.
    template <class T> T* allocate(std::size_t count = 1) {
        static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                      "PLC memory holds plain records");
        static_assert(alignof(T) <= kAlignment);
        std::size_t start = (used_ + alignof(T) - 1) / alignof(T) * alignof(T);
        if (start > bytes_ || count > (bytes_ - start) / sizeof(T))
            throw std::bad_alloc();
        T* first = reinterpret_cast<T*>(area_.get() + start);
        for (std::size_t i = 0; i < count; ++i)
            new (first + i) T{};
        used_ = start + count * sizeof(T);
        return first;
    }

    // Zero-fills the area and hands it out again from the front, as a reset
    // starts an application's variables again at the same addresses. Objects
    // placed before must no longer be used.
    void clear() {
        std::fill_n(area_.get(), bytes_, std::byte{0});
        used_ = 0;
    }

    std::size_t used() const { return used_; }
    std::size_t size() const { return bytes_; }

private:
    static constexpr std::size_t kAlignment = 16;

    struct Free {
        void operator()(std::byte* p) const { ::operator delete (p, std::align_val_t{kAlignment}); }
    };

    std::size_t bytes_;
    std::size_t used_ = 0;
    std::unique_ptr<std::byte, Free> area_;
};

} // namespace standin
