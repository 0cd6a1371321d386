#include "datawindow/snippetstore.h"

#include "platform/seams.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStandardPaths>

namespace {

void Show(const QStringList& messages) {
    for (const QString& message : messages)
        platform::ShowMessage(message);
}

} // namespace

SnippetStore& SnippetStore::Shared() {
    static QPointer<SnippetStore> shared;
    if (!shared) {
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        shared =
            new SnippetStore(dir + QStringLiteral("/snippets.json"), QCoreApplication::instance());
    }
    return *shared;
}

SnippetStore::SnippetStore(QString path, QObject* parent)
    : QObject(parent), file_(std::move(path)) {}

const QList<Snippet>& SnippetStore::Items() {
    Show(file_.Load());
    return file_.Items();
}

bool SnippetStore::Put(const Snippet& snippet) {
    return Report(file_.Put(snippet));
}

bool SnippetStore::Remove(const QString& name) {
    return Report(file_.Remove(name));
}

bool SnippetStore::Report(const SnippetFile::Change& change) {
    Show(change.messages);
    if (change.made)
        emit Changed();
    return change.made;
}
