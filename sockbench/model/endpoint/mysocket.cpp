/*
 * Keeps the endpoint records behind owning pointers, so a record's address stays valid while
 * others come and go, until Remove destroys it.
 */
#include "endpoint/mysocket.h"

#include <algorithm>

TMySocket::TMySocket(EndpointKind kind) : Kind(KindText(kind)), Type(kind) {}

TMySocket* TSocketList::Add(std::unique_ptr<TMySocket> record) {
    items_.push_back(std::move(record));
    return items_.back().get();
}

void TSocketList::Remove(TMySocket* record) {
    // Compares addresses without reading the record. Erasing moves later records down: removing
    // index 1 of 3 turns index 2 into 1.
    const auto it = std::find_if(items_.begin(), items_.end(),
                                 [record](const auto& item) { return item.get() == record; });
    if (it != items_.end())
        items_.erase(it);
}

TMySocket* TSocketList::Items(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

int TSocketList::IndexOf(const TMySocket* record) const {
    for (int i = 0; i < Count(); ++i) {
        if (items_[static_cast<size_t>(i)].get() == record)
            return i;
    }
    return -1;
}
