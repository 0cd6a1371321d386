/*
 * Finds controls by object name anywhere below the form and sends them key and mouse events
 * through QTest; a missing control to type into or press aborts the test process.
 */
#pragma once

#include "platform/modalform.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Drives a dialog the way a user does: types into edits and clicks buttons,
// so the real handlers run.
namespace dialogdriver {

inline QLineEdit* Edit(QWidget& form, const char* name) {
    auto* edit = form.findChild<QLineEdit*>(QLatin1String(name));
    if (!edit)
        qFatal("no edit %s", name);
    return edit;
}

inline void Type(QWidget& form, const char* name, const QString& text) {
    QLineEdit* edit = Edit(form, name);
    // Selecting and deleting first replaces the old text, and clears the edit when text is empty.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

inline void Press(QWidget& form, const char* name) {
    auto* button = form.findChild<QPushButton*>(QLatin1String(name));
    if (!button)
        qFatal("no button %s", name);
    QTest::mouseClick(button, Qt::LeftButton);
}

inline QString Caption(QWidget& form, const char* name) {
    if (auto* label = form.findChild<QLabel*>(QLatin1String(name)))
        return label->text();
    if (auto* button = form.findChild<QPushButton*>(QLatin1String(name)))
        return button->text();
    // The marker lets a comparison fail with the control's name in view, where Edit and Press
    // would abort.
    return QStringLiteral("<no control %1>").arg(QLatin1String(name));
}

} // namespace dialogdriver
