#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A named text for the send box, with the hex mode it was saved in.
struct Snippet {
    QString name;
    QString text;
    bool hex = false;
    bool operator==(const Snippet&) const = default;
};

// The snippets file: named snippets kept in a JSON file, read on first use
// and replaced whole (QSaveFile) on every change. A file that cannot be read
// as snippets is set aside as "<file>.bad-<time>" and the snippets start
// empty. A file of a newer format (a version number above this one's) is left
// alone, and nothing is written over it; nor over a damaged file that could
// not be set aside. It tells no one itself: every call returns what the user
// must be told, in order (reading the file, then writing it).
class SnippetFile {
public:
    explicit SnippetFile(QString path);

    // The outcome of a change: made or not (the snippets unchanged), and
    // the messages for the user.
    struct Change {
        bool made = false;
        QStringList messages;
    };

    // Reads the file on the first call; later calls read nothing and say
    // nothing.
    QStringList Load();
    // The snippets read (none before Load).
    const QList<Snippet>& Items() const { return items_; }
    // Adds the snippet, or replaces the one of that name.
    Change Put(const Snippet& snippet);
    // Not made (and no message) when no snippet has that name.
    Change Remove(const QString& name);
    QString Path() const { return path_; }

private:
    // Nothing when written, else why not.
    std::optional<QString> Write(const QList<Snippet>& items) const;
    Change Commit(QList<Snippet> items, Change change);

    // Why the file is left as it is, if it is: nothing is written over it.
    enum class Kept { No, Newer, Damaged };

    QString path_;
    QList<Snippet> items_;
    bool loaded_ = false;
    Kept kept_ = Kept::No;
};
