#include "component_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace standin {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string errnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool copyAll(int from, int to, std::string* error) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errnoText("read");
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                *error = errnoText("write");
                return false;
            }
            done += w;
        }
    }
}

} // namespace

bool ComponentLibrary::load(const std::string& path, std::string* error) {
    Fd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0) {
        *error = errnoText(("cannot open " + path).c_str());
        return false;
    }
    // The dynamic loader tells libraries apart by file identity, so a copy in
    // an anonymous memory file is a new library with its own globals.
    Fd copy(::memfd_create("component", MFD_CLOEXEC));
    if (copy.get() < 0) {
        *error = errnoText("memfd_create");
        return false;
    }
    if (!copyAll(source.get(), copy.get(), error))
        return false;

    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", copy.get());
    void* handle = ::dlopen(procPath, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        *error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    // The loader also knows libraries by the name they were opened under; the
    // descriptor stays open, so no later copy can get the same /proc name.
    copy.release();
    handle_ = handle;
    return true;
}

void* ComponentLibrary::symbol(const char* name) const {
    if (handle_ == nullptr)
        return nullptr;
    return ::dlsym(handle_, name);
}

std::string ComponentLibrary::nameOf(const void* address) {
    Dl_info info{};
    if (address != nullptr && ::dladdr(address, &info) != 0 && info.dli_sname != nullptr &&
        info.dli_saddr == address)
        return info.dli_sname;
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

} // namespace standin
