#pragma once

#include <QProcess>
#include <QStringList>

// True inside the namespace that ctest makes for the adapter tests (see
// CMakeLists.txt), where v0 carries 10.1.2.3/8. The system is asked, not the
// code under test, so a fault in adapter detection fails those tests instead
// of skipping them.
inline bool InVethNamespace() {
    QProcess show;
    show.start(QStringLiteral("ip"), {"-4", "-o", "addr", "show", "dev", "v0"});
    return show.waitForFinished(10000) && show.readAllStandardOutput().contains("10.1.2.3/8");
}
