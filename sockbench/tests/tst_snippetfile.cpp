// The snippets file without a window: what it must tell the user comes back
// as values, in order, and nothing is shown (netguard fails a test that shows
// a box).
#include "sending/snippetfile.h"
#include "snippetfixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSnippetFile : public QObject {
    Q_OBJECT
private slots:
    void outcomesAreValues_data();
    void outcomesAreValues();
    void removingAnUnknownNameSaysNothing();
};

void TestSnippetFile::outcomesAreValues_data() {
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("fileName");   // under a fresh directory
    QTest::addColumn<QString>("onReading");  // in the one message of reading; empty: none
    QTest::addColumn<QString>("onSaving");   // in the one message of saving; empty: saved
    const QString name = QStringLiteral("snippets.json");
    QTest::newRow("good") << QByteArray(
                                 R"({"format":"sockbench-snippets","version":1,"snippets":[]})")
                          << name << QString() << QString();
    QTest::newRow("no file") << QByteArray() << name << QString() << QString();
    QTest::newRow("damaged") << QByteArray("{not json") << name << QStringLiteral("已改名为")
                             << QString();
    const QString newer = QStringLiteral("由更新的版本写成");
    QTest::newRow("newer") << QByteArray(
                                  R"({"format":"sockbench-snippets","version":2,"snippets":[]})")
                           << name << newer << newer;
    QTest::newRow("damaged, cannot be set aside")
        << QByteArray("{not json") << QString(236, u'x') + QStringLiteral(".json")
        << QStringLiteral("无法改名") << QStringLiteral("已损坏");
    // Its directory would have to be made where a file is.
    QTest::newRow("unwritable") << QByteArray() << QStringLiteral("blocker/snippets.json")
                                << QString() << QStringLiteral("无法保存片段文件");
}

void TestSnippetFile::outcomesAreValues() {
    QFETCH(QByteArray, content);
    QFETCH(QString, fileName);
    QFETCH(QString, onReading);
    QFETCH(QString, onSaving);
    QTemporaryDir dir;
    const QString path = PlaceSnippetFile(dir, fileName, content);
    QVERIFY(!path.isEmpty());

    SnippetFile snippets(path);
    QVERIFY(snippets.Items().isEmpty());
    const QStringList read = snippets.Load();
    QCOMPARE(read.size(), onReading.isEmpty() ? 0 : 1);
    if (!onReading.isEmpty())
        QVERIFY2(read.first().contains(onReading), qPrintable(read.first()));
    // Read once: a second load says nothing again.
    QVERIFY(snippets.Load().isEmpty());

    const SnippetFile::Change change = snippets.Put({"a", "b", true});
    QCOMPARE(change.made, onSaving.isEmpty());
    if (change.made) {
        QVERIFY(change.messages.isEmpty());
        QCOMPARE(snippets.Items(), (QList<Snippet>{{"a", "b", true}}));
        SnippetFile later(path);
        QVERIFY(later.Load().isEmpty());
        QCOMPARE(later.Items(), (QList<Snippet>{{"a", "b", true}}));
    } else {
        QCOMPARE(change.messages.size(), 1);
        QVERIFY2(change.messages.first().contains(onSaving), qPrintable(change.messages.first()));
        QVERIFY(snippets.Items().isEmpty());
    }
}

void TestSnippetFile::removingAnUnknownNameSaysNothing() {
    QTemporaryDir dir;
    SnippetFile snippets(dir.filePath(QStringLiteral("snippets.json")));
    // A first call reads the file, and tells what reading found with it.
    QVERIFY(snippets.Put({"a", "b", false}).made);
    const SnippetFile::Change change = snippets.Remove(QStringLiteral("other"));
    QVERIFY(!change.made);
    QVERIFY(change.messages.isEmpty());
    QVERIFY(snippets.Remove(QStringLiteral("a")).made);
    QVERIFY(snippets.Items().isEmpty());
}

QTEST_GUILESS_MAIN(TestSnippetFile)
#include "tst_snippetfile.moc"
