#pragma once

#include "sending/snippetfile.h"

#include <QList>
#include <QObject>
#include <QString>

// The named snippets of all data windows, kept in "snippets.json" in the
// user's configuration directory so that they survive a restart (the file's
// rules are SnippetFile's). What the file reports — a damaged file set aside
// (reported once), a newer or damaged file left alone, a save refused and
// why — is shown in message boxes. Use on the user-interface thread only.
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
    QString Path() const { return file_.Path(); }

signals:
    void Changed();

private:
    bool Report(const SnippetFile::Change& change);

    SnippetFile file_;
};
