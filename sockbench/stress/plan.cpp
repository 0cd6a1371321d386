/*
 * Derives test data from a seed and a number, so that sender and checker can compute the same
 * bytes without passing them along. Datagrams come from an index: Size picks the length, Bytes
 * fills it, and Matches builds the expected bytes again to compare. Requests come from a peer
 * number: KindOf picks the kind and Request builds the text or bytes. The order of the draws from
 * a generator is part of the result, so moving one changes the data.
 */
#include "plan.h"

#include <cstring>

namespace stress {

namespace {

// Seeds a fresh generator from all three values, so the data of one index does not depend on which
// others were asked for before.
std::uint64_t Mixed(std::uint64_t seed, std::uint64_t index, std::uint64_t salt) {
    Mix64 mix(seed ^ (index * 0xD1B54A32D192ED03ull) ^ salt);
    return mix.Next();
}

// Different salts keep the draws for a size apart from those for the content of the same index.
constexpr std::uint64_t kSizeSalt = 0x5A17;
constexpr std::uint64_t kBytesSalt = 0xB17E5;

} // namespace

void Mix64::AppendBytes(std::string& out, std::size_t count) {
    const std::size_t start = out.size();
    out.resize(start + count);
    char* p = out.data() + start;
    while (count >= 8) {
        const std::uint64_t value = Next();
        std::memcpy(p, &value, 8);
        p += 8;
        count -= 8;
    }
    if (count > 0) {
        // The last 1 to 7 bytes take one more whole value and use only part of it: 11 bytes cost
        // two draws, 8 and then 3.
        const std::uint64_t value = Next();
        std::memcpy(p, &value, count);
    }
}

int DatagramPlan::Size(std::uint64_t index) const {
    // The first three indexes force the edge sizes, so even a short run covers them.
    switch (index) {
    case 0:
        return 0;
    case 1:
        return kLargest;
    case 2:
        return 1;
    default:
        break;
    }
    Mix64 mix(Mixed(seed_, index, kSizeSalt));
    const std::uint64_t band = mix.Between(0, 99);
    // Small sizes are favoured: bands 0 to 54 stay within 512 bytes, while only 97 and up go
    // beyond 32768.
    if (band < 55)
        return static_cast<int>(mix.Between(1, 512));
    if (band < 85)
        return static_cast<int>(mix.Between(513, 8192));
    if (band < 97)
        return static_cast<int>(mix.Between(8193, 32768));
    return static_cast<int>(mix.Between(32769, kLargest));
}

std::string DatagramPlan::Bytes(std::uint64_t index) const {
    std::string bytes;
    const int size = Size(index);
    // The content is fixed here, and its length must agree with the 1 that Size gives for this
    // index.
    if (index == 2) {
        bytes.assign(1, '\0');
        return bytes;
    }
    Mix64 mix(Mixed(seed_, index, kBytesSalt));
    mix.AppendBytes(bytes, static_cast<std::size_t>(size));
    return bytes;
}

bool DatagramPlan::Matches(std::uint64_t index, const char* data, std::size_t size) const {
    // Checked first, so the comparison below cannot read past the end of either buffer.
    if (static_cast<std::size_t>(Size(index)) != size)
        return false;
    const std::string expected = Bytes(index);
    return size == 0 || std::memcmp(expected.data(), data, size) == 0;
}

RequestPlan::Kind RequestPlan::KindOf(int peer) {
    // Tested before the remainder by 3, which would otherwise make peer 9 a GET and peer 19 a
    // POST.
    if (peer % 10 == 9)
        return Kind::Nothing;
    switch (peer % 3) {
    case 0:
        return Kind::Get;
    case 1:
        return Kind::Post;
    default:
        return Kind::Binary;
    }
}

const char* RequestPlan::KindName(Kind kind) {
    switch (kind) {
    case Kind::Get:
        return "GET request";
    case Kind::Post:
        return "POST request with a binary body";
    case Kind::Binary:
        return "arbitrary bytes";
    case Kind::Nothing:
        return "nothing (sending side shut)";
    }
    return "?";
}

std::string RequestPlan::Request(int peer, int port) const {
    Mix64 mix(Mixed(seed_, static_cast<std::uint64_t>(peer), kBytesSalt));
    std::string request;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    switch (KindOf(peer)) {
    case Kind::Get: {
        request = "GET /status/" + std::to_string(peer) + "?q=" + std::to_string(mix.Next()) +
                  " HTTP/1.1\r\n" + host + "User-Agent: stress-peer/1.0\r\nAccept: */*\r\n";
        // Header lines up to a size between a short request and a long one.
        const std::size_t target = mix.Between(request.size() + 4, 6000);
        // The request ends near target, not exactly on it: a line is added only while more than 40
        // bytes remain.
        for (int line = 0; request.size() + 40 < target; ++line) {
            request += "X-Field-" + std::to_string(line) + ": ";
            for (std::uint64_t n = mix.Between(1, 30); n > 0; --n)
                request += static_cast<char>('a' + mix.Between(0, 25));
            request += "\r\n";
        }
        request += "\r\n";
        break;
    }
    case Kind::Post: {
        // The 200 bytes held back leave room for the request line and the headers.
        const std::size_t body = mix.Between(0, kLargest - 200);
        request =
            "POST /upload/" + std::to_string(peer) + " HTTP/1.1\r\n" + host +
            "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body) +
            "\r\n\r\n";
        mix.AppendBytes(request, body);
        break;
    }
    case Kind::Binary: {
        // The first peers of this kind send the edge sizes: one NUL byte and
        // the largest request.
        if (peer == 2) {
            request.assign(1, '\0');
            break;
        }
        // Peers 2 and 5 are the first two with remainder 2, so both edge sizes occur within six
        // peers.
        const std::size_t size = peer == 5 ? kLargest : mix.Between(1, kLargest);
        mix.AppendBytes(request, size);
        break;
    }
    case Kind::Nothing:
        break;
    }
    return request;
}

} // namespace stress
