// Calling a block's registered entry function the way a PLC task does.
#pragma once

#include "runtime_abi.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace standin {

// A block entry function found in a component's externals table, typed by the
// block's main record (a record whose one field, pInstance, is the address of
// the block instance). Calling it makes one cycle's call of that instance.
template <class MainRecord> class BlockEntry {
public:
    using Instance = std::remove_pointer_t<decltype(MainRecord::pInstance)>;

    BlockEntry() = default;
    explicit BlockEntry(RuntimeFn function)
        : function_(reinterpret_cast<void (*)(MainRecord*)>(function)) {}

    explicit operator bool() const { return function_ != nullptr; }

    // The main record lives only for the duration of the call, as in a PLC task.
    void operator()(Instance* instance) const {
        MainRecord main{instance};
        function_(&main);
    }

private:
    void (*function_)(MainRecord*) = nullptr;
};

// Reads a block's xBusy output from the PLC task. The block's worker clears it
// as its last write, with release order, so once this reads FALSE every other
// output of the operation is in place for the task.
inline bool isBusy(const std::uint8_t& xBusy) {
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(xBusy))
               .load(std::memory_order_acquire) != 0;
}

} // namespace standin
