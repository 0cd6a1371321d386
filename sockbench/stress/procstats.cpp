/*
 * Each function takes a fresh snapshot by parsing /proc as text and keeps nothing between calls,
 * so a caller that wants a change compares two results. One resolves the links in /proc/self/fd
 * and sorts them by target; the other scans the rows of /proc/net/udp for a local port. A source
 * that cannot be opened gives -1 or nothing, never a zero that would pass for a real count.
 */
#include "procstats.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>

namespace stress {

Descriptors OpenDescriptors(std::string* listing) {
    Descriptors counts;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return {-1, -1, -1};
    const std::string own = std::to_string(::dirfd(dir));
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || own == entry->d_name)
            continue;
        char target[256] = {};
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no NUL; the zeroed buffer and the byte held back provide it, since the
        // listing uses target as a C string. A failure (-1) becomes an empty link, which is not
        // listed but still counts under others.
        const std::string_view link(
            target, std::max<ssize_t>(0, ::readlink(path.c_str(), target, sizeof target - 1)));
        if (listing != nullptr && !link.empty())
            *listing += std::string("  ") + entry->d_name + " -> " + target + "\n";
        if (link.starts_with("socket:"))
            ++counts.sockets;
        else if (link == "anon_inode:[eventfd]")
            ++counts.wakeups;
        else
            ++counts.others;
    }
    ::closedir(dir);
    return counts;
}

std::optional<std::uint64_t> UdpDrops(std::uint16_t port) {
    FILE* table = std::fopen("/proc/net/udp", "r");
    if (table == nullptr)
        return std::nullopt;
    std::optional<std::uint64_t> drops;
    char line[512];
    // The first line names the columns.
    if (std::fgets(line, sizeof line, table) != nullptr) {
        while (std::fgets(line, sizeof line, table) != nullptr) {
            unsigned address = 0;
            unsigned localPort = 0;
            // The skipped row number is not part of the result, so a good row gives 2. Both fields
            // are hexadecimal: port 8080 appears as 1F90.
            if (std::sscanf(line, " %*d: %8X:%4X", &address, &localPort) != 2)
                continue;
            if (address != 0 || localPort != port)
                continue;
            // The drop count is the line's last number.
            std::uint64_t last = 0;
            // Remembers where each token starts; after the loop lastNumber points at the final
            // one, whatever the number of columns.
            const char* p = line;
            const char* lastNumber = nullptr;
            while (*p != '\0') {
                while (*p == ' ' || *p == '\n')
                    ++p;
                if (*p == '\0')
                    break;
                lastNumber = p;
                while (*p != '\0' && *p != ' ' && *p != '\n')
                    ++p;
            }
            if (lastNumber != nullptr && std::sscanf(lastNumber, "%" SCNu64, &last) == 1)
                drops = last;
        }
    }
    std::fclose(table);
    return drops;
}

} // namespace stress
