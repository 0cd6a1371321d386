// Byte strings for the tests of framed receives: bytes given by value, and a
// Modbus TCP request.
#pragma once

#include <initializer_list>
#include <string>

namespace testutil {

inline std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) {
        text.push_back(static_cast<char>(v));
    }
    return text;
}

// A Modbus TCP request (12 bytes): MBAP header (transaction, protocol 0, the
// length of what follows, unit 1), the function and its two 16-bit values.
inline std::string modbusRequest(int transaction, int function, int first, int second) {
    return bytes({transaction >> 8, transaction & 0xFF, 0, 0, 0, 6, 1, function, first >> 8,
                  first & 0xFF, second >> 8, second & 0xFF});
}

} // namespace testutil
