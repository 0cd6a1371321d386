#include "status/statusBoard.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace stcp {

namespace {

std::uint64_t peerWord(std::uint32_t address, std::uint32_t port) noexcept {
    return std::uint64_t{address} | (std::uint64_t{port} << 32);
}

} // namespace

LinkState stateOfError(int error) noexcept {
    switch (error) {
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
        return LinkState::Reset;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
        return LinkState::Dead;
    default:
        return LinkState::Connected;
    }
}

// ---- the lease ------------------------------------------------------------------------

StatusLease::StatusLease(StatusLease&& other) noexcept
    : cell_(std::exchange(other.cell_, nullptr)) {}

StatusLease& StatusLease::operator=(StatusLease&& other) noexcept {
    if (this != &other) {
        release();
        cell_ = std::exchange(other.cell_, nullptr);
    }
    return *this;
}

StatusLease::~StatusLease() {
    release();
}

void StatusLease::release() noexcept {
    if (cell_ == nullptr) {
        return;
    }
    cell_->seq.fetch_add(1, std::memory_order_acq_rel); // odd: readers skip the cell
    cell_->key.store(0, std::memory_order_release);
    cell_->state.store(0, std::memory_order_release);
    cell_->seq.fetch_add(1, std::memory_order_release);
    cell_ = nullptr;
}

void StatusLease::addSent(std::uint64_t bytes) noexcept {
    if (cell_ != nullptr && bytes != 0) {
        cell_->sent.fetch_add(bytes, std::memory_order_release);
    }
}

void StatusLease::addReceived(std::uint64_t bytes) noexcept {
    if (cell_ != nullptr && bytes != 0) {
        cell_->received.fetch_add(bytes, std::memory_order_release);
    }
}

bool StatusLease::noteError(int error) noexcept {
    if (cell_ == nullptr || error == 0) {
        return false;
    }
    cell_->lastError.store(error, std::memory_order_release);
    const LinkState state = stateOfError(error);
    return state != LinkState::Connected && end(state);
}

void StatusLease::addDatagramSent(std::uint64_t bytes) noexcept {
    if (cell_ != nullptr) {
        addSent(bytes);
        cell_->datagramsSent.fetch_add(1, std::memory_order_release);
    }
}

void StatusLease::addDatagramReceived(std::uint64_t bytes, bool truncated,
                                      std::uint32_t senderAddress,
                                      std::uint32_t senderPort) noexcept {
    if (cell_ == nullptr) {
        return;
    }
    addReceived(bytes);
    cell_->peer.store(peerWord(senderAddress, senderPort), std::memory_order_release);
    cell_->datagramsReceived.fetch_add(1, std::memory_order_release);
    if (truncated) {
        cell_->datagramsTruncated.fetch_add(1, std::memory_order_release);
    }
}

void StatusLease::setDatagramsDropped(std::uint32_t count) noexcept {
    if (cell_ != nullptr) {
        cell_->datagramsDropped.store(count, std::memory_order_release);
    }
}

bool StatusLease::end(LinkState state) noexcept {
    if (cell_ == nullptr) {
        return false;
    }
    auto connected = static_cast<std::uint8_t>(LinkState::Connected);
    return cell_->state.compare_exchange_strong(connected, static_cast<std::uint8_t>(state),
                                                std::memory_order_release,
                                                std::memory_order_relaxed);
}

// ---- the board ------------------------------------------------------------------------

StatusBoard::StatusBoard() : cells_(new StatusCell[kCells]) {}

StatusLease StatusBoard::claim(std::uint64_t key, LinkState state, std::uint32_t peerAddress,
                               std::uint32_t peerPort) noexcept {
    auto take = [&](StatusCell& cell) {
        std::uint32_t seq = cell.seq.load(std::memory_order_acquire);
        if ((seq & 1u) != 0 || cell.key.load(std::memory_order_relaxed) != 0 ||
            !cell.seq.compare_exchange_strong(seq, seq + 1, std::memory_order_acq_rel)) {
            return false;
        }
        cell.key.store(key, std::memory_order_release);
        cell.state.store(static_cast<std::uint8_t>(state), std::memory_order_release);
        cell.lastError.store(0, std::memory_order_release);
        cell.peer.store(peerWord(peerAddress, peerPort), std::memory_order_release);
        cell.sent.store(0, std::memory_order_release);
        cell.received.store(0, std::memory_order_release);
        cell.datagramsSent.store(0, std::memory_order_release);
        cell.datagramsReceived.store(0, std::memory_order_release);
        cell.datagramsTruncated.store(0, std::memory_order_release);
        cell.datagramsDropped.store(0, std::memory_order_release);
        cell.order.store(claims_.fetch_add(1, std::memory_order_relaxed) + 1,
                         std::memory_order_release);
        cell.seq.store(seq + 2, std::memory_order_release);
        return true;
    };
    const std::size_t used = std::min(used_.load(std::memory_order_acquire), kCells);
    for (std::size_t i = 0; i < used; ++i) {
        if (take(cells_[i])) {
            return StatusLease(&cells_[i]);
        }
    }
    for (;;) {
        const std::size_t next = used_.fetch_add(1, std::memory_order_acq_rel);
        if (next >= kCells) {
            return StatusLease();
        }
        if (take(cells_[next])) {
            return StatusLease(&cells_[next]);
        }
    }
}

bool StatusBoard::read(std::uint64_t key, StatusSnapshot* out) const noexcept {
    bool found = false;
    std::uint32_t newest = 0;
    const std::size_t used = std::min(used_.load(std::memory_order_acquire), kCells);
    for (std::size_t i = 0; i < used; ++i) {
        const StatusCell& cell = cells_[i];
        const std::uint32_t before = cell.seq.load(std::memory_order_acquire);
        if ((before & 1u) != 0 || cell.key.load(std::memory_order_acquire) != key) {
            continue;
        }
        StatusSnapshot snap;
        snap.state = static_cast<LinkState>(cell.state.load(std::memory_order_acquire));
        snap.lastError = cell.lastError.load(std::memory_order_acquire);
        const std::uint64_t peer = cell.peer.load(std::memory_order_acquire);
        snap.peerAddress = static_cast<std::uint32_t>(peer);
        snap.peerPort = static_cast<std::uint32_t>(peer >> 32);
        snap.sent = cell.sent.load(std::memory_order_acquire);
        snap.received = cell.received.load(std::memory_order_acquire);
        snap.datagramsSent = cell.datagramsSent.load(std::memory_order_acquire);
        snap.datagramsReceived = cell.datagramsReceived.load(std::memory_order_acquire);
        snap.datagramsTruncated = cell.datagramsTruncated.load(std::memory_order_acquire);
        snap.datagramsDropped = cell.datagramsDropped.load(std::memory_order_acquire);
        const std::uint32_t order = cell.order.load(std::memory_order_acquire);
        if (cell.seq.load(std::memory_order_relaxed) != before || order <= newest) {
            continue; // claimed anew or released while read, or an older cell of the key
        }
        newest = order;
        *out = snap;
        found = true;
    }
    return found;
}

} // namespace stcp
