#pragma once

#include <cstdint>
#include <string>

// What the stress sends: every request and every datagram follows from a seed
// and its index alone, so the side that receives it can tell which one it got
// and what it must hold without asking the sender. Pure functions, safe on any
// thread.
namespace stress {

// A small, fast generator (splitmix64): each value is a function of the
// previous state only.
class Mix64 {
public:
    explicit Mix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number in [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
        return low + Next() % (high - low + 1);
    }
    // Appends count arbitrary bytes (every value, NUL included).
    void AppendBytes(std::string& out, std::size_t count);

private:
    std::uint64_t state_;
};

// The datagrams of the flood. Most are small, as a device sends them; some are
// a few kilobytes and a few come close to the largest UDP payload. Datagram 0
// is empty, 1 has the largest payload there is, 2 is one NUL byte.
class DatagramPlan {
public:
    static constexpr int kLargest = 65507;

    explicit DatagramPlan(std::uint64_t seed) : seed_(seed) {}
    int Size(std::uint64_t index) const;
    // The datagram's bytes (Size(index) of them).
    std::string Bytes(std::uint64_t index) const;
    // Whether data is exactly datagram index.
    bool Matches(std::uint64_t index, const char* data, std::size_t size) const;

private:
    std::uint64_t seed_;
};

// The requests of the TCP peers: HTTP-like requests (a GET with header lines,
// a POST whose body holds arbitrary bytes), arbitrary bytes, and every tenth
// peer sends nothing and only shuts its sending side. Each request is at most
// kLargest bytes and is sent with one write.
class RequestPlan {
public:
    static constexpr int kLargest = 32768;
    enum class Kind { Get, Post, Binary, Nothing };

    explicit RequestPlan(std::uint64_t seed) : seed_(seed) {}
    static Kind KindOf(int peer);
    static const char* KindName(Kind kind);
    std::string Request(int peer, int port) const;

private:
    std::uint64_t seed_;
};

} // namespace stress
