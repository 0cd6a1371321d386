// Linked into every workbench test: until a test installs answerers of its
// own (SeamRecorder, the Workbench fixture), a message box, modal dialog, file
// dialog or page that the code under test opens fails the running test and is
// answered at once, instead of waiting for a user who never comes.
#include "platform/modalform.h"
#include "platform/seams.h"

#include <QtTest>

namespace {

void Refuse(const QString& what) {
    const QByteArray message = QStringLiteral("%1 shown without an answerer").arg(what).toUtf8();
    QTest::qFail(message.constData(), __FILE__, __LINE__);
}

const bool installed = [] {
    platform::SetAnswerers(platform::Answerers{
        [](const platform::ShownBox& box) { Refuse(QStringLiteral("box \"%1\"").arg(box.text)); },
        [](platform::TModalForm& form) {
            Refuse(QStringLiteral("dialog %1").arg(form.objectName()));
        },
        [](const QUrl& url) { Refuse(QStringLiteral("page %1").arg(url.toString())); },
        {},
        [](const QString& caption, const QString&) {
            Refuse(QStringLiteral("file dialog \"%1\"").arg(caption));
            return QString();
        },
        [](const QString& caption, const QString&) {
            Refuse(QStringLiteral("file dialog \"%1\"").arg(caption));
            return QString();
        },
    });
    return true;
}();

} // namespace
