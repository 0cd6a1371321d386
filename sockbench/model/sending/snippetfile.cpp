#include "sending/snippetfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

constexpr int kFormatVersion = 1;
const char kFormat[] = "sockbench-snippets";

// The snippets the document holds, or nothing when it is not a snippet file
// of this format.
std::optional<QList<Snippet>> Parse(const QJsonDocument& document) {
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("format")).toString() != QLatin1String(kFormat) ||
        !root.value(QLatin1String("snippets")).isArray())
        return std::nullopt;
    // A version that is no number may be anything's: read as this one's, the
    // file would be written over.
    const QJsonValue version = root.value(QLatin1String("version"));
    if (!version.isUndefined() && !version.isDouble())
        return std::nullopt;
    QList<Snippet> items;
    for (const QJsonValue& value : root.value(QLatin1String("snippets")).toArray()) {
        const QJsonObject entry = value.toObject();
        const QJsonValue name = entry.value(QLatin1String("name"));
        const QJsonValue text = entry.value(QLatin1String("text"));
        if (!name.isString() || !text.isString() || name.toString().isEmpty())
            return std::nullopt;
        items.append(
            {name.toString(), text.toString(), entry.value(QLatin1String("hex")).toBool(false)});
    }
    return items;
}

} // namespace

SnippetFile::SnippetFile(QString path) : path_(std::move(path)) {}

QStringList SnippetFile::Load() {
    if (std::exchange(loaded_, true))
        return {};
    QFile file(path_);
    if (!file.exists())
        return {};
    std::optional<QList<Snippet>> items;
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        // Any number above this version's, whole or not.
        if (error.error == QJsonParseError::NoError && document.isObject() &&
            document.object().value(QLatin1String("version")).toDouble() > kFormatVersion) {
            // Written by a newer version: kept as it is, and not written over.
            kept_ = Kept::Newer;
            return {QStringLiteral("片段文件%1由更新的版本写成，未读取；本次运行不保存片段")
                        .arg(path_)};
        }
        if (error.error == QJsonParseError::NoError)
            items = Parse(document);
    }
    if (items) {
        items_ = *items;
        return {};
    }
    // Set aside under a name of its own, so that nothing in it is lost.
    const QString aside = path_ + QStringLiteral(".bad-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::rename(path_, aside))
        return {QStringLiteral("片段文件已损坏，已改名为%1保存，片段从空白开始").arg(aside)};
    kept_ = Kept::Damaged;
    return {QStringLiteral("片段文件%1已损坏，且无法改名；本次运行不保存片段").arg(path_)};
}

std::optional<QString> SnippetFile::Write(const QList<Snippet>& items) const {
    switch (kept_) {
    case Kept::No:
        break;
    case Kept::Newer:
        return QStringLiteral("片段文件%1由更新的版本写成，保持原样不改写，片段未保存").arg(path_);
    case Kept::Damaged:
        return QStringLiteral("片段文件%1已损坏且无法改名，保持原样不改写，片段未保存").arg(path_);
    }
    QJsonArray entries;
    for (const Snippet& snippet : items) {
        entries.append(QJsonObject{{QStringLiteral("name"), snippet.name},
                                   {QStringLiteral("text"), snippet.text},
                                   {QStringLiteral("hex"), snippet.hex}});
    }
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormat)},
                           {QStringLiteral("version"), kFormatVersion},
                           {QStringLiteral("snippets"), entries}};
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 ||
        !file.commit())
        return QStringLiteral("无法保存片段文件%1：%2").arg(path_, file.errorString());
    return std::nullopt;
}

SnippetFile::Change SnippetFile::Put(const Snippet& snippet) {
    Change change{false, Load()};
    QList<Snippet> items = items_;
    auto same = std::find_if(items.begin(), items.end(),
                             [&](const Snippet& s) { return s.name == snippet.name; });
    if (same != items.end())
        *same = snippet;
    else
        items.append(snippet);
    return Commit(std::move(items), std::move(change));
}

SnippetFile::Change SnippetFile::Remove(const QString& name) {
    Change change{false, Load()};
    QList<Snippet> items = items_;
    if (items.removeIf([&](const Snippet& s) { return s.name == name; }) == 0)
        return change;
    return Commit(std::move(items), std::move(change));
}

SnippetFile::Change SnippetFile::Commit(QList<Snippet> items, Change change) {
    if (const std::optional<QString> refused = Write(items)) {
        change.messages.append(*refused);
        return change;
    }
    items_ = std::move(items);
    change.made = true;
    return change;
}
