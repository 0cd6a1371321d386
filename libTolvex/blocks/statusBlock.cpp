// The status block: answered in the PLC task's own call from the status board,
// which the workers keep up to date. It takes no lock, allocates nothing and
// never waits, so it may be called every cycle.
#include "engine/fbtcp.h"

#include "records/recordAccess.h"

#include <cstring>
#include <type_traits>

namespace {

// FNV-1a, 64 bits.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

// Folds the bytes into the hash passed in, so chained calls give the same result as one call over
// the joined bytes. The product wraps at 64 bits, and a size of 0 returns the hash unchanged.
std::uint64_t mix(std::uint64_t hash, const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * kFnvPrime;
    }
    return hash;
}

std::uint64_t mixText(std::uint64_t hash, const char (&field)[16]) noexcept {
    const auto text = records::boundedText(field);
    hash = mix(hash, text.data(), text.size());
    const unsigned char end = 0xFF; // not a character of any text: ends the text
    return mix(hash, &end, 1);
}

std::uint64_t mixPort(std::uint64_t hash, std::uint32_t port) noexcept {
    // Low byte first by shifts, whatever the machine's byte order: port 502 gives F6 01 00 00.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(port), static_cast<unsigned char>(port >> 8),
        static_cast<unsigned char>(port >> 16), static_cast<unsigned char>(port >> 24)};
    return mix(hash, bytes, sizeof bytes);
}

// Dotted text of an address in network byte order, without the C library (no
// locale, no lock).
void writeDotted(char (&field)[16], std::uint32_t networkOrder) noexcept {
    // Network order puts the first octet at the lowest address, so reading bytes in memory order
    // needs no swap.
    const auto* octets = reinterpret_cast<const unsigned char*>(&networkOrder);
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned value = octets[i];
        char digits[3];
        int n = 0;
        // The loop runs at least once, so an octet of 0 still gives "0". Digits come out lowest
        // first: 192 is stored as 2, 9, 1 and copied back from the end.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) {
            field[at++] = digits[--n];
        }
        if (i < 3) {
            field[at++] = '.';
        }
    }
    field[at] = '\0';
}

// The classic status outputs, and with the datagram counts for the variant.
template <class Inst> void clearOutputs(Inst& inst) noexcept {
    inst.udiState = 0;
    std::memset(inst.sRemoteIP, 0, sizeof inst.sRemoteIP);
    inst.udiRemotePort = 0;
    inst.uliBytesSent = 0;
    inst.uliBytesReceived = 0;
    inst.diLastError = 0;
    if constexpr (std::is_same_v<Inst, tagfb_socketstatusex_struct>) {
        inst.uliDatagramsSent = 0;
        inst.uliDatagramsReceived = 0;
        inst.uliDatagramsTruncated = 0;
        inst.udiDatagramsDropped = 0;
    }
}

template <class Inst> void writeSnapshot(Inst& inst, const stcp::StatusSnapshot& snap) noexcept {
    inst.udiState = static_cast<std::uint32_t>(snap.state);
    // Clears the whole field, so a shorter address leaves no tail of a longer one; a peer address
    // of 0 leaves the text empty.
    std::memset(inst.sRemoteIP, 0, sizeof inst.sRemoteIP);
    if (snap.peerAddress != 0) {
        writeDotted(inst.sRemoteIP, snap.peerAddress);
    }
    inst.udiRemotePort = snap.peerPort;
    inst.uliBytesSent = snap.sent;
    inst.uliBytesReceived = snap.received;
    inst.diLastError = snap.lastError;
    if constexpr (std::is_same_v<Inst, tagfb_socketstatusex_struct>) {
        inst.uliDatagramsSent = snap.datagramsSent;
        inst.uliDatagramsReceived = snap.datagramsReceived;
        inst.uliDatagramsTruncated = snap.datagramsTruncated;
        inst.udiDatagramsDropped = snap.datagramsDropped;
    }
}

} // namespace

// registerConnected claims a board entry under this value and answerStatus reads by it, so both
// depend on the same fields mixed in the same order. The result is never 0.
std::uint64_t fb_tcp::handleIdentity(const tagST_HSOCKET& handle) noexcept {
    std::uint64_t hash = kFnvOffset;
    hash = mixText(hash, handle.sLocalIP);
    hash = mixPort(hash, handle.udiLocalPort);
    hash = mixText(hash, handle.sRemoteIP);
    hash = mixPort(hash, handle.udiRemotePort);
    return hash == 0 ? 1 : hash;
}

template <class Inst> void fb_tcp::answerStatus(Inst& inst) noexcept {
    if (inst.xEnable == 0) {
        inst.xValid = 0;
        inst.xError = 0;
        inst.udiErrorID = 0;
        clearOutputs(inst);
        return;
    }
    fb_tcp* engine = instance();
    if (engine == nullptr) {
        inst.xValid = 0;
        inst.xError = 1;
        inst.udiErrorID = 1;
        clearOutputs(inst);
        return;
    }
    stcp::StatusSnapshot snap;
    // A handle the board does not know is still a valid answer: xValid is 1, xError 0, and the
    // outputs come from a default snapshot.
    if (!engine->statusBoard_.read(handleIdentity(inst.hSocket), &snap)) {
        snap = stcp::StatusSnapshot{}; // Unknown: the handle names no socket
    }
    inst.xValid = 1;
    inst.xError = 0;
    inst.udiErrorID = 0;
    writeSnapshot(inst, snap);
}

void fb_tcp::StatusEntry(tagfb_socketstatus_main_struct* main) noexcept {
    if (main != nullptr && main->pInstance != nullptr) {
        answerStatus(*main->pInstance);
    }
}

void fb_tcp::StatusExEntry(tagfb_socketstatusex_main_struct* main) noexcept {
    if (main != nullptr && main->pInstance != nullptr) {
        answerStatus(*main->pInstance);
    }
}
