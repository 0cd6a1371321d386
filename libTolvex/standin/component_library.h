// A component's shared library, loaded the way the stand-in runtime loads it.
#pragma once

#include <string>

namespace standin {

// Loads a private copy of a shared library, so that every load starts with
// fresh global state even when the same file was loaded before in this process
// (each test gets a component as a freshly started runtime would).
//
// The library is never unloaded (and its memory file stays open): a component
// may keep worker threads and objects alive for the rest of the process, as it
// may inside a runtime.
class ComponentLibrary {
public:
    ComponentLibrary() = default;

    // Loads the file at path. On failure returns false and describes why in
    // *error; the object stays empty.
    bool load(const std::string& path, std::string* error);

    bool loaded() const { return handle_ != nullptr; }

    // Address of a dynamic symbol of the library, or null.
    void* symbol(const char* name) const;

    // Name of the dynamic symbol at exactly this address, or the address in hex.
    static std::string nameOf(const void* address);

private:
    void* handle_ = nullptr;
};

} // namespace standin
