#pragma once

#include "Unit1.h"
#include "datapanel.h"
#include "dialogdriver.h"
#include "endpoint/mysocket.h"
#include "mainwindow/program.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "platform/treeview.h"
#include "seamrecorder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

// The program's windows with every seam answered: endpoints are created the
// way a user creates them (kind node, "创建", the dialog filled in and
// confirmed) and driven through their windows' real controls.
class Workbench {
public:
    Workbench() : seams(std::make_unique<SeamRecorder>()), form(CreateProgramForms()) {
        form->show();
    }
    ~Workbench() {
        form.reset();
        seams.reset();
    }
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // Edits of a creation dialog and what to type into them.
    using Edits = QList<QPair<QString, QString>>;

    // Selects the kind node, presses "创建" and answers the dialog with the
    // edits and OK. Returns the endpoint made, or null.
    TMySocket* Create(const QString& kindNode, const Edits& edits) {
        form->TreeView1->SetSelected(form->KindNode(kindNode));
        const int before = form->SocketList->Count();
        seams->answers.push_back([edits, after = afterAnswer](platform::TModalForm& dialog) {
            for (const auto& [name, text] : edits)
                dialogdriver::Type(dialog, name.toLatin1().constData(), text);
            dialogdriver::Press(dialog, "Button1");
            if (after)
                after();
        });
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        return form->SocketList->Count() == before + 1 ? form->SocketList->Items(before) : nullptr;
    }
    TMySocket* CreateServer(quint16 port) {
        return Create(QStringLiteral("TCP Server"), {{"Edit1", QString::number(port)}});
    }
    TMySocket* CreateClient(quint16 port) {
        return Create(QStringLiteral("TCP Client"),
                      {{"Edit1", "127.0.0.1"}, {"Edit2", QString::number(port)}});
    }
    TMySocket* CreateUdpClient(quint16 localPort, quint16 remotePort) {
        return Create(QStringLiteral("UDP Client"), {{"Edit1", "127.0.0.1"},
                                                     {"Edit2", QString::number(remotePort)},
                                                     {"Edit3", QString::number(localPort)}});
    }
    TMySocket* CreateUdpServer(quint16 port) {
        return Create(QStringLiteral("UDP Server"), {{"Edit3", QString::number(port)}});
    }
    TMySocket* CreateGroup(const QString& group, quint16 port) {
        return Create(QStringLiteral("UDP Group"),
                      {{"Edit1", group}, {"Edit2", QString::number(port)}});
    }

    // A "TCP Client" to the listener (on 127.0.0.1), "连接" pressed and the
    // connection up; the listener's end of it in peer. Null on failure.
    TMySocket* ConnectClient(QTcpServer& listener, std::unique_ptr<QTcpSocket>& peer) {
        TMySocket* record = CreateClient(listener.serverPort());
        if (!record)
            return nullptr;
        QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
        if (!QTest::qWaitFor(
                [&] { return record->Active == 1 && listener.hasPendingConnections(); }))
            return nullptr;
        peer.reset(listener.nextPendingConnection());
        peer->setParent(nullptr);
        return record;
    }

    // Run by Create once the dialog has been answered and closed, before
    // the endpoint is made.
    std::function<void()> afterAnswer;

    // Selects the endpoint's node, as a user does before "删除".
    void Select(TMySocket* record) { form->TreeView1->SetSelected(record->Node); }
    void PressDelete() { QTest::mouseClick(form->Button2, Qt::LeftButton); }

    std::unique_ptr<SeamRecorder> seams;
    std::unique_ptr<TForm1> form;
};

// Types into the send memo (replacing what it held), sets the repeat count
// and the hex box, and presses "发送数据"; returns when the click's handler
// has returned.
// Accepted connections that have their node and data window.
inline int ConnectionCount(const TForm1& form) {
    int count = 0;
    for (int i = 0; i < form.SocketList->Count(); ++i) {
        const TMySocket* record = form.SocketList->Items(i);
        if (record->Kind == kind::TcpServerClient && record->Node && record->DataForm)
            ++count;
    }
    return count;
}

inline void TypeAndSend(TFrmData& window, const QString& text, const QString& count,
                        bool hex = false) {
    window.CheckBox2->setChecked(hex);
    window.Memo3->setPlainText(text);
    window.ComboBox2->setCurrentText(count);
    QTest::mouseClick(window.Button11, Qt::LeftButton);
}

// The part of a log line after its time of day: from " 发送数据：" or
// " 收到数据：" on.
inline QString AfterTime(const TFrmData& window, int line) {
    const QString text = window.Memo2->Line(line);
    for (const QString& marker : {QStringLiteral(" 发送数据："), QStringLiteral(" 收到数据：")}) {
        const qsizetype at = text.indexOf(marker);
        if (at >= 0)
            return text.mid(at);
    }
    return text;
}
