/*
 * Finds files relative to the running executable, with the working directory only as the fallback.
 */
#include "component_path.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace demo {

std::string programDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.has_parent_path())
        return ".";
    return self.parent_path().string();
}

std::string firstReadable(const std::string& directory, const std::vector<std::string>& relatives) {
    std::string first;
    for (const std::string& relative : relatives) {
        // Folds ".." as text, without resolving symlinks: /opt/bin with ../lib/x.so gives
        // /opt/lib/x.so.
        const std::string candidate =
            (std::filesystem::path(directory) / relative).lexically_normal().string();
        if (::access(candidate.c_str(), R_OK) == 0)
            return candidate;
        if (first.empty())
            first = candidate;
    }
    // Not known to be readable; empty when `relatives` is empty.
    return first;
}

} // namespace demo
