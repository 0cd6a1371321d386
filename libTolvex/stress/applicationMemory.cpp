/*
 * Provides memory areas that can be retired, and a SIGSEGV handler that counts accesses to them
 * afterwards. retire() fills an area with a marker byte, lists its bounds in global arrays and
 * removes all access; a later access faults, onSegv() finds the address in the list, counts it and
 * reopens that page so the instruction can complete. changedBytes() then looks for overwritten
 * marker bytes. The trap has to be installed before an area is retired, or the first late access
 * goes to whatever handler is in place.
 */
#include "applicationMemory.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace stress {
namespace {

// Retired areas, read by the signal handler without a lock: an entry's bounds
// are published before its area loses its access rights.
constexpr std::size_t kMaxRetired = 4096;
std::atomic<std::uintptr_t> g_retiredBegin[kMaxRetired];
std::atomic<std::uintptr_t> g_retiredEnd[kMaxRetired];
std::atomic<std::size_t> g_retiredCount{0};

std::atomic<std::uint64_t> g_lateReads{0};
std::atomic<std::uint64_t> g_lateWrites{0};
std::atomic<std::uintptr_t> g_firstAddress{0};
std::atomic<bool> g_firstWasWrite{false};

struct sigaction g_previous {};

// The constructor calls this before an area can be retired, so the static is already initialised
// when onSegv() needs it for a listed area.
std::size_t pageSize() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

bool isRetired(std::uintptr_t address) {
    // Pairs with the release store in retire(): whoever sees the new count also sees the bounds of
    // that entry.
    const std::size_t count = g_retiredCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count && i < kMaxRetired; ++i) {
        if (address >= g_retiredBegin[i].load(std::memory_order_relaxed) &&
            address < g_retiredEnd[i].load(std::memory_order_relaxed))
            return true;
    }
    return false;
}

void passOn(int signal, siginfo_t* info, void* context) {
    // The two handler forms take different arguments, and SA_SIGINFO tells which one was
    // installed.
    if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
        g_previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
        return;
    }
    // The faulting instruction runs again and ends the process the default way.
    ::signal(signal, SIG_DFL);
}

void onSegv(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // SEGV_ACCERR means the page is mapped but its protection forbids the access, as in a retired
    // area; an unmapped address is passed on.
    if (info->si_code != SEGV_ACCERR || !isRetired(address)) {
        errno = savedErrno;
        passOn(signal, info, context);
        return;
    }
    // Bit 1 of the x86-64 page-fault error code: the access was a write.
    const auto* machine = &static_cast<const ucontext_t*>(context)->uc_mcontext;
    const bool write = (machine->gregs[REG_ERR] & 0x2) != 0;
    (write ? g_lateWrites : g_lateReads).fetch_add(1, std::memory_order_relaxed);
    // Only the fault that finds 0 here stores its address, so later faults do not overwrite the
    // first one.
    std::uintptr_t none = 0;
    if (g_firstAddress.compare_exchange_strong(none, address))
        g_firstWasWrite.store(write);
    // Rounds down to the page start: with 4096-byte pages, 0x5234 becomes 0x5000. Once the page is
    // open, further accesses to it no longer fault, so the counts reflect pages touched rather
    // than single accesses.
    const std::uintptr_t page = address & ~(pageSize() - 1);
    ::mprotect(reinterpret_cast<void*>(page), pageSize(), PROT_READ | PROT_WRITE);
    errno = savedErrno;
}

} // namespace

// Rounds up to whole pages, since protection works per page: with 4096-byte pages, 5000 bytes
// become 8192.
ApplicationMemory::ApplicationMemory(std::size_t bytes)
    : bytes_((bytes + pageSize() - 1) / pageSize() * pageSize()) {
    void* area =
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        throw std::bad_alloc();
    area_ = static_cast<std::uint8_t*>(area);
}

ApplicationMemory::~ApplicationMemory() {
    // Retired areas stay listed for the trap; they are unmapped only at the end
    // of the run, when no thread of the component touches instance memory.
    ::munmap(area_, bytes_);
}

void ApplicationMemory::retire() {
    if (retired_)
        return;
    retired_ = true;
    // The fill has to come before the protection is removed, or this write would itself fault.
    std::memset(area_, kRetiredByte, bytes_);
    const std::size_t slot = g_retiredCount.load(std::memory_order_relaxed);
    // With the list full, the area is still made inaccessible, but a fault in it goes to the
    // previous handler.
    if (slot < kMaxRetired) {
        g_retiredBegin[slot].store(reinterpret_cast<std::uintptr_t>(area_),
                                   std::memory_order_relaxed);
        g_retiredEnd[slot].store(reinterpret_cast<std::uintptr_t>(area_) + bytes_,
                                 std::memory_order_relaxed);
        g_retiredCount.store(slot + 1, std::memory_order_release);
    }
    ::mprotect(area_, bytes_, PROT_NONE);
}

// A late write that happens to store kRetiredByte itself does not show in this count.
std::size_t ApplicationMemory::changedBytes() {
    if (!retired_)
        return 0;
    ::mprotect(area_, bytes_, PROT_READ);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < bytes_; ++i)
        changed += area_[i] != kRetiredByte;
    return changed;
}

void installLateAccessTrap() {
    struct sigaction action {};
    action.sa_sigaction = &onSegv;
    // SA_NODEFER leaves SIGSEGV unblocked inside the handler. A second installation would save
    // onSegv() as its own predecessor, and passOn() would then call it endlessly.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGSEGV, &action, &g_previous);
}

LateAccesses lateAccesses() {
    return {g_lateReads.load(), g_lateWrites.load(), g_firstAddress.load(), g_firstWasWrite.load()};
}

// Pages that were already opened stay open and cause no new counts after the reset.
void resetLateAccesses() {
    g_lateReads.store(0);
    g_lateWrites.store(0);
    g_firstAddress.store(0);
    g_firstWasWrite.store(false);
}

} // namespace stress
