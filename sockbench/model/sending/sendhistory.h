#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What a data window sent, most recent first, each text once, at most
// kLimit entries; and a place in it for stepping with the keyboard.
class SendHistory {
public:
    static constexpr int kLimit = 30;

    // Puts the text first (an earlier equal entry goes); the place goes back
    // to "not in the list". An empty text is not kept.
    void Add(const QString& text);
    const QStringList& Entries() const { return entries_; }

    // One step towards older entries (Older) or newer ones (Newer). Before
    // the first step back, draft (what the box holds) is kept, and stepping
    // forward past the newest entry gives it back. Returns the text to show,
    // or nothing when there is no step to take.
    std::optional<QString> Older(const QString& draft);
    std::optional<QString> Newer();

private:
    QStringList entries_;
    QString draft_;
    int place_ = -1; // -1: the draft
};
