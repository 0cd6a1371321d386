// Linked into the tests that link only the socket half (sockbench_net), in
// place of testguard.cpp: until a test puts a FailureRecorder in place, a
// failure box that the code under test shows fails the running test and is
// answered at once.
#include "platform/eventguard.h"

#include <QtTest>

namespace {

const bool installed = [] {
    platform::SetFailureBox([](const QString& text) {
        const QByteArray message =
            QStringLiteral("box \"%1\" shown without an answerer").arg(text).toUtf8();
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    });
    return true;
}();

} // namespace
