// The data window's send options: timed sending, checksums, escapes, the send
// list and snippets (the panel under "发送选项").
#include "datapanel.h"

#include "datawindow/receivelogtools.h"
#include "datawindow/sendoptionspanel.h"
#include "datawindow/snippetstore.h"
#include "endpoint/mysocket.h"
#include "platform/controls.h"
#include "platform/customwinsocket.h"
#include "platform/logmemo.h"
#include "platform/seams.h"
#include "platform/sendmemo.h"
#include "platform/sysutils.h"
#include "platform/uithread.h"
#include "sending/sendescapes.h"
#include "sending/sendschedule.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

QString OptionsCaption(bool open) {
    return open ? QStringLiteral("发送选项(&O) ▾") : QStringLiteral("发送选项(&O) ▸");
}

} // namespace

void TFrmData::BuildSendOptions() {
    SendOptionsButton->setText(OptionsCaption(false));
    schedule_ = new SendSchedule(this);
}

SendOptionsPanel* TFrmData::Options() {
    if (SendOptions)
        return SendOptions;
    ScrollSendArea();
    SendOptions = new SendOptionsPanel(GroupBox2);
    SendOptions->hide();
    SendOptions->ShowMode(CheckBox2->isChecked());
    // Below the memo's row, scrolled with it; the strip with the hex box
    // stays below.
    sendContent_->addWidget(SendOptions);
    const auto wire = [this](QPushButton* button, void (TFrmData::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    wire(SendOptions->TimerButton, &TFrmData::TimerButtonClick);
    wire(SendOptions->SaveSnippet, &TFrmData::SaveSnippetClick);
    wire(SendOptions->DeleteSnippet, &TFrmData::DeleteSnippetClick);
    connect(SendOptions->HistoryBox, &QComboBox::activated, this, [this](int index) {
        RunHandler([this, index] {
            if (index >= 0 && index < history_.Entries().size())
                Memo3->SetText(history_.Entries().at(index));
        });
    });
    connect(SendOptions->SnippetBox, &QComboBox::activated, this,
            [this](int index) { RunHandler([this, index] { SnippetChosen(index); }); });
    ShowHistory();
    return SendOptions;
}

void TFrmData::SendOptionsButtonClick() {
    SB_ASSERT_UI_THREAD();
    Options();
    const bool open = !SendOptions->isVisible();
    if (open) {
        // Snippets are read when they are first wanted, not with every window.
        ShowSnippets();
        connect(&SnippetStore::Shared(), &SnippetStore::Changed, this, &TFrmData::ShowSnippets,
                Qt::UniqueConnection);
    }
    SendOptions->setVisible(open);
    SendOptionsButton->setText(OptionsCaption(open));
    if (open)
        ShowInSendArea(SendOptions);
}

int TFrmData::SendInterval() const {
    if (!SendOptions)
        return 0;
    return ParseSendInterval(SendOptions->IntervalEdit->text()).value_or(-1);
}

void TFrmData::SetSendInterval(int milliseconds) {
    Options()->IntervalEdit->setText(milliseconds > 0 ? QString::number(milliseconds) : QString());
}

ChecksumKind TFrmData::SendChecksum() const {
    if (!SendOptions)
        return ChecksumKind::None;
    return static_cast<ChecksumKind>(
        std::clamp(SendOptions->ChecksumBox->currentIndex(), 0, kChecksumKinds - 1));
}

void TFrmData::SetSendChecksum(ChecksumKind kind) {
    Options()->ChecksumBox->setCurrentIndex(static_cast<int>(kind));
}

QByteArray TFrmData::BytesToSend(QString text, bool hexMode, TextEncoding encoding) const {
    if (hexMode) {
        QByteArray data = HexTextToBytes(text);
        // Nothing to send stays nothing: a checksum of no bytes is no send.
        if (!data.isEmpty())
            data += ChecksumBytes(SendChecksum(), data);
        return data;
    }
    text.replace(u'\n', QStringLiteral("\r\n"));
    return SendOptions && SendOptions->EscapesBox->isChecked() ? EscapedTextToBytes(text, encoding)
                                                               : EncodeText(text, encoding);
}

bool TFrmData::TimedSendRunning() const {
    return schedule_->Running();
}

void TFrmData::TimerButtonClick() {
    SB_ASSERT_UI_THREAD();
    if (schedule_->Running()) {
        StopTimedSend(QStringLiteral("定时发送已停止"));
        return;
    }
    Options();
    TMySocket* record = MySocket;
    if (!record)
        return;
    QString error;
    const std::optional<int> interval =
        ParseSendInterval(SendOptions->IntervalEdit->text(), &error);
    if (!interval) {
        platform::ShowMessage(error);
        return;
    }
    if (*interval == 0) {
        platform::ShowMessage(QStringLiteral("请先填写发送间隔（1以上的整数毫秒数）"));
        return;
    }
    const bool hexMode = CheckBox2->isChecked();
    const QString typed = Memo3->Text();
    const QByteArray data = BytesToSend(typed, hexMode, Encoding());
    if (data.isEmpty()) {
        platform::ShowMessage(QStringLiteral("发送框中没有可发送的数据"));
        return;
    }
    if (RefuseSending(record, data))
        return;
    history_.Add(typed);
    ShowHistory();
    StartTimedSend(record, data, hexMode, *interval, 0);
}

void TFrmData::StartTimedSend(TMySocket* record, const QByteArray& data, bool hexMode,
                              int intervalMs, int count) {
    timedRecord_ = record;
    timedData_ = data;
    timedShown_ = (hexMode ? HexDisplayText(data) : QString()) + ShownText(data, Encoding());
    timedCount_ = count;
    // The send box keeps its text: it shows what is being repeated.
    Options()->ShowTimerRunning(true);
    schedule_->Start(intervalMs, count);
}

void TFrmData::StopTimedSend(const QString& reason) {
    const bool wasRunning = schedule_->Running() || timedRecord_;
    timedStopAsked_ = timedInSend_;
    schedule_->Stop();
    timedRecord_ = nullptr;
    timedData_.clear();
    if (SendOptions)
        SendOptions->ShowTimerRunning(false);
    if (wasRunning && !reason.isEmpty() && MySocket && !released_)
        Memo2->AppendLine(LogTools->TimeText() + QLatin1Char(' ') + reason);
}

void TFrmData::TimedTick(int number) {
    TMySocket* record = timedRecord_;
    // The endpoint went or the program is ending: nothing is left to tell.
    if (!record || !StillSending(record)) {
        StopTimedSend(QString());
        return;
    }
    const bool stream =
        record->Type == EndpointKind::TcpClient || record->Type == EndpointKind::TcpServerClient;
    if (stream && !OpenConnection(record)) {
        StopTimedSend(QStringLiteral("定时发送已停止：连接已断开"));
        return;
    }
    // A copy: the send may process messages, in which a new timed send starts.
    const QByteArray data = timedData_;
    const QString shown = timedShown_;
    const int count = timedCount_;
    bool sent = false;
    timedInSend_ = true;
    try {
        sent = SendToEndpoint(record, data);
    } catch (...) {
        timedInSend_ = false;
        timedStopAsked_ = false;
        // An unresolvable host fails every tick the same way: once is enough.
        StopTimedSend(QStringLiteral("定时发送已停止：发送失败"));
        throw;
    }
    timedInSend_ = false;
    // Stopped while the send waited for a peer (and logged then).
    if (std::exchange(timedStopAsked_, false))
        return;
    if (!StillSending(record)) {
        StopTimedSend(QString());
        return;
    }
    if (!sent) {
        StopTimedSend(stream ? QStringLiteral("定时发送已停止：连接已断开")
                             : QStringLiteral("定时发送已停止：发送失败"));
        return;
    }
    // Each tick's bytes leave in that tick: sends gathered until they pause
    // would be held back for as long as a short interval keeps ticking.
    if (stream)
        if (platform::TCustomWinSocket* connection = OpenConnection(record))
            connection->Push();
    SendBytes += data.size();
    const QString which = count > 0 ? QStringLiteral("[定时第%1/%2次]").arg(number).arg(count)
                                    : QStringLiteral("[定时第%1次]").arg(number);
    Memo2->AppendLine(LogTools->TimeText() + QStringLiteral(" 发送数据：") + shown + which);
    ShowCounters();
}

bool TFrmData::RecallSent(bool older) {
    const std::optional<QString> text = older ? history_.Older(Memo3->Text()) : history_.Newer();
    if (!text)
        return false;
    Memo3->SetText(*text);
    return true;
}

void TFrmData::ShowHistory() {
    if (!SendOptions)
        return;
    QComboBox* box = SendOptions->HistoryBox;
    box->clear();
    for (const QString& entry : history_.Entries()) {
        // One line in the list; the whole text goes back into the send box.
        QString line = entry.left(80);
        line.replace(u'\n', QStringLiteral("⏎"));
        box->addItem(line);
    }
}

void TFrmData::ShowSnippets() {
    QComboBox* box = SendOptions->SnippetBox;
    const QString current = box->currentText();
    box->clear();
    for (const Snippet& snippet : SnippetStore::Shared().Items())
        box->addItem(snippet.name);
    box->setCurrentIndex(std::max(0, box->findText(current)));
}

void TFrmData::SnippetChosen(int index) {
    const QList<Snippet>& items = SnippetStore::Shared().Items();
    if (index < 0 || index >= items.size())
        return;
    const Snippet snippet = items.at(index);
    CheckBox2->setChecked(snippet.hex);
    Memo3->SetText(snippet.text);
    SendOptions->SnippetName->setText(snippet.name);
}

void TFrmData::SaveSnippetClick() {
    SB_ASSERT_UI_THREAD();
    const QString name = SendOptions->SnippetName->text().trimmed();
    if (name.isEmpty()) {
        platform::ShowMessage(QStringLiteral("请先填写片段名"));
        return;
    }
    const QString text = Memo3->Text();
    if (text.isEmpty()) {
        platform::ShowMessage(QStringLiteral("发送框是空的，片段未保存"));
        return;
    }
    if (SnippetStore::Shared().Put({name, text, CheckBox2->isChecked()}))
        SendOptions->SnippetBox->setCurrentIndex(SendOptions->SnippetBox->findText(name));
}

void TFrmData::DeleteSnippetClick() {
    SB_ASSERT_UI_THREAD();
    const QString name = SendOptions->SnippetBox->currentText();
    if (name.isEmpty())
        return;
    SnippetStore::Shared().Remove(name);
}
