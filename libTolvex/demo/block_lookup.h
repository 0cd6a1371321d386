// Finding a block of the component in the stand-in runtime's externals table,
// and filling an instance's text inputs.
#pragma once

#include "block_entry.h"
#include "runtime.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace demo {

// The block registered under `name`; throws std::runtime_error when there is none.
template <class Main>
standin::BlockEntry<Main> findBlock(const standin::Runtime& runtime, const char* name) {
    standin::BlockEntry<Main> block = runtime.block<Main>(name);
    if (!block)
        throw std::runtime_error(std::string(name) + " is not registered with the runtime");
    return block;
}

// A text input of N bytes (a STRING(N-1)): the text, cut to N-1 characters,
// and NUL bytes after it.
template <std::size_t N> void copyText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

} // namespace demo
