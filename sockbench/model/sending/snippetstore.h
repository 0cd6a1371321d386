#pragma once

#include <QList>
#include <QObject>
#include <QString>

// A named text for the send box, with the hex mode it was saved in.
struct Snippet {
    QString name;
    QString text;
    bool hex = false;
    bool operator==(const Snippet&) const = default;
};

// The named snippets of all data windows, kept in "snippets.json" in the
// user's configuration directory so that they survive a restart. The file is
// read on first use and replaced whole (QSaveFile) on every change. A file
// that cannot be read as snippets is set aside as "snippets.json.bad-<time>"
// and reported once; the store then starts empty. A file of a newer format
// (a version number above this one's) is reported and left alone, and the
// store does not write over it; nor over a damaged file that could not be set
// aside. A save refused for either says why. Use on the user-interface thread
// only.
class SnippetStore : public QObject {
    Q_OBJECT
public:
    // The program's store, read on first use.
    static SnippetStore& Shared();

    explicit SnippetStore(QString path, QObject* parent = nullptr);

    const QList<Snippet>& Items();
    // Adds the snippet, or replaces the one of that name. False (and a
    // message, the store unchanged) when it cannot be written.
    bool Put(const Snippet& snippet);
    bool Remove(const QString& name);
    QString Path() const { return path_; }

signals:
    void Changed();

private:
    void Load();
    bool Write(const QList<Snippet>& items);

    // Why the file is left as it is, if it is: nothing is written over it.
    enum class Kept { No, Newer, Damaged };

    QString path_;
    QList<Snippet> items_;
    bool loaded_ = false;
    Kept kept_ = Kept::No;
};
