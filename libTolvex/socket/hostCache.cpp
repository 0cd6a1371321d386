/*
 * Keeps lookup answers under their lower-cased names, each with a steady-clock time at which it
 * expires. Callers pass the current time in. An expired answer stays in the map, and in size(),
 * until find() meets it, a new answer replaces it, makeRoom() needs places or clear() runs.
 */
#include "socket/hostCache.h"

#include <algorithm>

namespace stcp {

HostCache::Clock::duration HostCache::keptFor(const LookupAnswer& answer) noexcept {
    switch (answer.status) {
    case LookupStatus::Found:
        // A time to live of 0 is kept for 10 s, 60 for 60 s and 3600 for 300 s.
        return std::clamp<Clock::duration>(std::chrono::seconds(answer.ttlS), kFloor, kCeiling);
    case LookupStatus::NotFound:
        return kNotFound;
    case LookupStatus::Timeout:
    case LookupStatus::Failed:
    case LookupStatus::NoHostName:
    case LookupStatus::Cancelled:
        break;
    }
    return Clock::duration::zero();
}

std::string HostCache::keyOf(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

bool HostCache::find(std::string_view name, Clock::time_point now, LookupAnswer* out) {
    const std::string key = keyOf(name);
    MutexLock lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return false;
    }
    if (now >= it->second.expires) {
        entries_.erase(it);
        return false;
    }
    *out = it->second.answer;
    return true;
}

void HostCache::store(std::string_view name, const LookupAnswer& answer, Clock::time_point now) {
    const auto kept = keptFor(answer);
    // An earlier answer for the name stays in place, so a time-out does not displace a found
    // address.
    if (kept == Clock::duration::zero()) {
        return;
    }
    std::string key = keyOf(name);
    Kept entry{answer, now + kept};
    MutexLock lock(mutex_);
    // Replacing a known name adds no entry, so only a new one may push another out.
    if (entries_.find(key) == entries_.end()) {
        makeRoom(now);
    }
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

void HostCache::makeRoom(Clock::time_point now) {
    if (entries_.size() < kCapacity) {
        return;
    }
    std::erase_if(entries_, [now](const auto& e) { return now >= e.second.expires; });
    if (entries_.size() < kCapacity) {
        return;
    }
    // The map is full here and so not empty; one removal makes the place store() needs.
    const auto soonest =
        std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.expires < b.second.expires;
        });
    entries_.erase(soonest);
}

void HostCache::clear() {
    MutexLock lock(mutex_);
    entries_.clear();
}

std::size_t HostCache::size() {
    MutexLock lock(mutex_);
    return entries_.size();
}

} // namespace stcp
