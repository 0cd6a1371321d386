#pragma once

// What the demo programs and the workbench stress share: endpoints made the
// way a user makes them ("创建" on a kind node, the dialog answered through the
// dialog seam), the main window set up for a screenshot, and the screenshot.

#include "Unit1.h"
#include "endpoint/mysocket.h"
#include "mainwindow/program.h"
#include "platform/desktop.h"
#include "platform/modalform.h"
#include "platform/seams.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace demoscript {

using Edits = std::vector<std::pair<const char*, QString>>;

// The dialogs' answers, in the order the dialogs come up: the edits to fill,
// then OK.
inline std::deque<Edits>& Answers() {
    static std::deque<Edits> answers;
    return answers;
}

inline void AnswerDialog(platform::TModalForm& dialog) {
    if (Answers().empty())
        return; // closed with its close box: nothing is created
    const Edits edits = std::move(Answers().front());
    Answers().pop_front();
    for (const auto& [name, text] : edits) {
        if (auto* edit = dialog.findChild<QLineEdit*>(QLatin1String(name)))
            edit->setText(text);
    }
    if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("Button1")))
        ok->click();
}

// The program's forms with the seams answered (message boxes printed), the
// main window shown at 900 x 600.
inline std::unique_ptr<TForm1> ShowProgram() {
    platform::SetUpDesktop();
    platform::SetAnswerers(platform::Answerers{
        [](const platform::ShownBox& box) {
            std::fprintf(stderr, "message: %s\n", qPrintable(box.text));
        },
        AnswerDialog,
        {},
        {},
        {},
        {},
    });
    auto form = CreateProgramForms();
    form->resize(900, 600);
    form->move(0, 0);
    form->show();
    return form;
}

// Selects the kind node and presses "创建" with the dialog answered by the
// edits and OK; returns the endpoint made, or null.
inline TMySocket* Create(TForm1& form, const char* kindText, Edits edits) {
    Answers().push_back(std::move(edits));
    form.TreeView1->SetSelected(form.KindNode(QString::fromLatin1(kindText)));
    const int before = form.SocketList->Count();
    form.Button1Click();
    // The dialog runs inside the click: an answer still queued means no
    // dialog came up, and it must not answer the next one.
    Answers().clear();
    return form.SocketList->Count() == before + 1 ? form.SocketList->Items(before) : nullptr;
}

// With "--grab <file.png>" among the program's arguments: saves the main
// window to the file after delayMs and ends the program.
inline void GrabWhenAsked(TForm1& form, int delayMs) {
    const QStringList args = QApplication::arguments();
    const qsizetype grab = args.indexOf(QStringLiteral("--grab"));
    if (grab < 0 || grab + 1 >= args.size())
        return;
    const QString file = args[grab + 1];
    QTimer::singleShot(delayMs, &form, [&form, file] {
        form.grab().save(file);
        QApplication::quit();
    });
}

} // namespace demoscript
