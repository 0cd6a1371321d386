#include "sending/sendhistory.h"

void SendHistory::Add(const QString& text) {
    place_ = -1;
    if (text.isEmpty())
        return;
    entries_.removeAll(text);
    entries_.prepend(text);
    while (entries_.size() > kLimit)
        entries_.removeLast();
}

std::optional<QString> SendHistory::Older(const QString& draft) {
    if (place_ + 1 >= entries_.size())
        return std::nullopt;
    if (place_ < 0)
        draft_ = draft;
    return entries_.at(++place_);
}

std::optional<QString> SendHistory::Newer() {
    if (place_ < 0)
        return std::nullopt;
    --place_;
    return place_ < 0 ? draft_ : entries_.at(place_);
}
