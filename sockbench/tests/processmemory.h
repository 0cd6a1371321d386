#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Resident memory of this process in bytes (/proc/self/statm), 0 if unreadable.
inline long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// The process's peak resident memory (since it started, or since the last
// ResetPeak), in bytes; 0 if unreadable.
inline long PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6) * 1024;
    }
    return 0;
}

// Starts the peak of PeakResidentBytes afresh.
inline void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
