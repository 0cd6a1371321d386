// The data window's sending: the send button's loop, timed sends, file
// sends and automatic replies. A reply is kept apart from the send button's
// click, which waits and shows boxes; a reply does neither, because it runs
// inside a receive handler and may run thirty thousand times a second.
#include "datawindow/datasender.h"

#include "datapanel.h"
#include "datawindow/receivelogtools.h"
#include "datawindow/sendoptionspanel.h"
#include "dialogs/filesendoptions.h"
#include "endpoint/mysocket.h"
#include "platform/clientsocket.h"
#include "platform/customwinsocket.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/seams.h"
#include "platform/sendmemo.h"
#include "platform/sysutils.h"
#include "platform/uithread.h"
#include "sending/checksum.h"
#include "sending/filesend.h"
#include "sending/sendescapes.h"
#include "sending/sendschedule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>

#include <memory>
#include <utility>

DataSender::DataSender(TFrmData& window)
    : QObject(&window), window_(window), random_(QRandomGenerator::securelySeeded()),
      schedule_(new SendSchedule(this)) {
    connect(schedule_, &SendSchedule::Tick, this,
            [this](int number) { window_.RunHandler([this, number] { TimedTick(number); }); });
    connect(schedule_, &SendSchedule::Finished, this,
            [this] { window_.RunHandler([this] { StopTimedSend(QString()); }); });
}

void DataSender::Remember(const QString& typed) {
    history_.Add(typed);
    window_.ShowHistory();
}

void DataSender::SendTyped() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = window_.MySocket;
    if (!record)
        return;
    const bool hexMode = window_.CheckBox2->isChecked();
    const QString typed = window_.Memo3->Text();
    const TextEncoding encoding = window_.Encoding();
    const std::optional<SendTemplate> fields = TemplateToSend(typed, hexMode, encoding);
    // With fields, the first send's bytes are made on a copy of the counters:
    // a refused click leaves them where they were.
    SendTemplate::Counters counters = templateCounters_;
    QByteArray data = fields ? Expand(*fields, counters) : BytesToSend(typed, hexMode, encoding);
    if (data.isEmpty())
        return;
    // A bad interval is refused before anything happens; with an interval the
    // repetitions go out spaced by it instead of back to back.
    QString intervalError;
    const std::optional<int> interval = ParseSendInterval(
        window_.SendOptions ? window_.SendOptions->IntervalEdit->text() : QString(),
        &intervalError);
    if (!interval) {
        platform::ShowMessage(intervalError);
        return;
    }
    if (RefuseSending(record, data))
        return;
    if (*interval > 0) {
        bool whole = false;
        const int repeats = window_.ComboBox2->currentText().trimmed().toInt(&whole);
        if (!whole || repeats <= 0) {
            platform::ShowMessage(QStringLiteral("重复发送次数\"%1\"无效，请输入1以上的整数")
                                      .arg(window_.ComboBox2->currentText()));
            return;
        }
        Remember(typed);
        StartTimedSend(record, data, hexMode, *interval, repeats, fields);
        return;
    }
    templateCounters_ = counters;
    // Built once per click, however many repetitions follow.
    const QString hex = hexMode ? HexDisplayText(data) : QString();
    const QString countText = window_.ComboBox2->currentText();
    bool logged = false;
    const auto logClick = [&] {
        if (std::exchange(logged, true))
            return;
        // With fields every send has a line of its own, showing its bytes.
        window_.Memo2->AppendLine(window_.LogTools->TimeText() + QStringLiteral(" 发送数据：") +
                                  hex + ShownText(data, encoding) +
                                  (fields ? QStringLiteral("[第1/") : QStringLiteral("[")) +
                                  countText + QStringLiteral("次]"));
        Remember(typed);
        window_.Memo3->clear();
        // Before sending: the bytes of this click show at the next rewrite.
        window_.ShowCounters();
    };
    // A datagram that the system refuses is reported, not logged as sent: a
    // datagram endpoint's click is logged once its first repetition has gone
    // out (or when nothing is to be sent, or an error is raised).
    if (IsTcp(record->Type))
        logClick();
    // A count that is no whole number ends the click here, in the standard
    // error box.
    int count = 0;
    try {
        count = platform::StrToInt(countText);
    } catch (...) {
        logClick();
        throw;
    }
    if (count <= 0)
        logClick();
    for (int i = 0; i < count; ++i) {
        if (fields && i > 0)
            data = Expand(*fields, templateCounters_);
        bool sent = false;
        try {
            sent = SendToEndpoint(record, data);
        } catch (...) {
            if (StillSending(record))
                logClick();
            throw;
        }
        if (!sent)
            return;
        logClick();
        if (fields && i > 0)
            window_.Memo2->AppendLine(window_.LogTools->TimeText() + QStringLiteral(" 发送数据：") +
                                      Shown(data, hexMode) + QStringLiteral("[第%1/").arg(i + 1) +
                                      countText + QStringLiteral("次]"));
        window_.CountSent(data.size());
        // Other handlers run here: the endpoint may be stopped or deleted,
        // this window released, or a nested click run.
        platform::ProcessMessages();
        if (!StillSending(record))
            return;
    }
}

bool DataSender::RefuseSending(const TMySocket* record, const QByteArray& data) {
    // Both refusals leave the log, the send memo and the counters as they
    // were, so the user can shorten the text, or connect, and send again.
    switch (record->Type) {
    case EndpointKind::UdpClient:
    case EndpointKind::UdpServer:
        if (data.size() > kMaxUdpText) {
            platform::ShowMessage(
                QStringLiteral("数据长度超过%1字节,无法作为一个UDP数据包发送!").arg(kMaxUdpText));
            return true;
        }
        return false;
    case EndpointKind::TcpClient: {
        // Connecting counts: the send waits for the connection to come up.
        const auto* client = qobject_cast<const platform::TClientSocket*>(record->Socket);
        if (!client || !client->Active()) {
            platform::ShowMessage(QStringLiteral("未连接,数据未发送!"));
            return true;
        }
        return false;
    }
    case EndpointKind::TcpServer:
    case EndpointKind::TcpServerClient:
    case EndpointKind::UdpGroup:
        return false;
    }
    return false;
}

bool DataSender::StillSending(const TMySocket* record) const {
    // Releasing the window (which every end of an endpoint does before the
    // record goes) sets window_.MySocket to null, so the record is only used while
    // window_.MySocket still names it.
    return window_.MySocket == record && !window_.released_ && !ending_ && !timedStopAsked_;
}

platform::TCustomWinSocket* DataSender::OpenConnection(const TMySocket* record) {
    switch (record->Type) {
    case EndpointKind::TcpClient:
        // Connecting counts as open: the send waits for the connection.
        if (auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
            client && client->Active())
            return client->Socket();
        return nullptr;
    case EndpointKind::TcpServerClient:
        if (auto* connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket);
            connection && connection->Connected())
            return connection;
        return nullptr;
    case EndpointKind::TcpServer:
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return nullptr;
    }
    return nullptr;
}

bool DataSender::SendToEndpoint(TMySocket* record, const QByteArray& data) {
    switch (record->Type) {
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient:
        return SendOnConnection(record, data);
    // A datagram that the system refused ends the click (its message has
    // been shown once) and is not counted.
    case EndpointKind::UdpClient: {
        const bool sent = UdpSendText(record->UdpClient, data);
        return sent && StillSending(record);
    }
    case EndpointKind::UdpServer: {
        const bool sent = UdpSendText(record->UdpServer, data);
        return sent && StillSending(record);
    }
    case EndpointKind::UdpGroup: {
        // A failing repetition ends the click: the next ones would fail the
        // same way, each with its boxes. It is not counted.
        const bool sent = GroupSendText(record, data);
        return sent && StillSending(record);
    }
    case EndpointKind::TcpServer:
        // No single peer: nothing is sent, the repetition still counts.
        return true;
    }
    return true;
}

bool DataSender::SendOnConnection(TMySocket* record, const QByteArray& data) {
    // The retry has no time limit of its own: it lasts as long as the
    // connection is being made or is up, and ends when the endpoint is
    // stopped or deleted, the attempt fails or the connection goes. A peer
    // that reads nothing keeps it waiting; the window stays usable meanwhile
    // ("断开" or "删除" end it).
    for (;;) {
        platform::TCustomWinSocket* connection = OpenConnection(record);
        if (!connection)
            return false;
        // A failed send drops the connection; on an accepted connection it
        // also ends the click with the error (its endpoint is gone by then).
        if (connection->SendText(data) > 0)
            return true; // a partial send counts too: the rest is not sent
        platform::ProcessMessages();
        if (!StillSending(record))
            return false;
        platform::Sleep(10);
    }
}

// ---- Timed sending ----

QByteArray DataSender::BytesToSend(QString text, bool hexMode, TextEncoding encoding) const {
    if (hexMode) {
        QByteArray data = HexTextToBytes(text);
        // Nothing to send stays nothing: a checksum of no bytes is no send.
        if (!data.isEmpty())
            data += ChecksumBytes(window_.SendChecksum(), data);
        return data;
    }
    text.replace(u'\n', QStringLiteral("\r\n"));
    return window_.SendOptions && window_.SendOptions->EscapesBox->isChecked()
               ? EscapedTextToBytes(text, encoding)
               : EncodeText(text, encoding);
}

std::optional<SendTemplate> DataSender::TemplateToSend(const QString& typed, bool hexMode,
                                                       TextEncoding encoding) {
    if (!window_.SendTemplates())
        return std::nullopt;
    QString text = typed;
    const bool escapes = !hexMode && window_.SendOptions->EscapesBox->isChecked();
    if (!hexMode)
        text.replace(u'\n', QStringLiteral("\r\n"));
    SendTemplate fields(text, hexMode ? SendTemplate::Mode::Hex : SendTemplate::Mode::Text,
                        encoding, [hexMode, escapes, encoding](const QString& run) {
                            if (hexMode)
                                return HexTextToBytes(run);
                            return escapes ? EscapedTextToBytes(run, encoding)
                                           : EncodeText(run, encoding);
                        });
    if (!fields.HasFields())
        return std::nullopt;
    // Only the counters of the text being sent are kept.
    const QStringList keys = fields.CounterKeys();
    templateCounters_.removeIf([&keys](const auto& entry) { return !keys.contains(entry.key()); });
    return fields;
}

QByteArray DataSender::Expand(const SendTemplate& fields, SendTemplate::Counters& counters) const {
    const QDateTime now = fields.HasTime() ? Now() : QDateTime();
    QByteArray data = fields.Next(counters, now, random_);
    if (fields.IsHex() && !data.isEmpty())
        data += ChecksumBytes(window_.SendChecksum(), data);
    return data;
}

QDateTime DataSender::Now() const {
    // The local time zone is looked up (a file read) at most once a second:
    // per send it cost more than all the rest of the fields.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms < offsetCheckedAt_ || ms - offsetCheckedAt_ >= 1000) {
        utcOffset_ = QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc();
        offsetCheckedAt_ = ms;
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, utcOffset_);
}

QString DataSender::Shown(const QByteArray& data, bool hexMode) const {
    return (hexMode ? HexDisplayText(data) : QString()) + ShownText(data, window_.Encoding());
}

bool DataSender::TimedSendRunning() const {
    return schedule_->Running();
}

void DataSender::ToggleTimedSend() {
    SB_ASSERT_UI_THREAD();
    if (schedule_->Running()) {
        StopTimedSend(QStringLiteral("定时发送已停止"));
        return;
    }
    window_.Options();
    TMySocket* record = window_.MySocket;
    if (!record)
        return;
    QString error;
    const std::optional<int> interval =
        ParseSendInterval(window_.SendOptions->IntervalEdit->text(), &error);
    if (!interval) {
        platform::ShowMessage(error);
        return;
    }
    if (*interval == 0) {
        platform::ShowMessage(QStringLiteral("请先填写发送间隔（1以上的整数毫秒数）"));
        return;
    }
    const bool hexMode = window_.CheckBox2->isChecked();
    const QString typed = window_.Memo3->Text();
    const std::optional<SendTemplate> fields = TemplateToSend(typed, hexMode, window_.Encoding());
    SendTemplate::Counters counters = templateCounters_;
    const QByteArray data =
        fields ? Expand(*fields, counters) : BytesToSend(typed, hexMode, window_.Encoding());
    if (data.isEmpty()) {
        platform::ShowMessage(QStringLiteral("发送框中没有可发送的数据"));
        return;
    }
    if (RefuseSending(record, data))
        return;
    Remember(typed);
    StartTimedSend(record, data, hexMode, *interval, 0, fields);
}

void DataSender::StartTimedSend(TMySocket* record, const QByteArray& data, bool hexMode,
                                int intervalMs, int count, std::optional<SendTemplate> fields) {
    timedRecord_ = record;
    timedData_ = data;
    // Each tick expands the fields at its own time.
    timedTemplate_ = std::move(fields);
    timedHex_ = hexMode;
    timedShown_ =
        (hexMode ? HexDisplayText(data) : QString()) + ShownText(data, window_.Encoding());
    timedCount_ = count;
    // The send box keeps its text: it shows what is being repeated.
    window_.Options()->ShowTimerRunning(true);
    schedule_->Start(intervalMs, count);
}

void DataSender::StopTimedSend(const QString& reason) {
    const bool wasRunning = schedule_->Running() || timedRecord_;
    timedStopAsked_ = timedInSend_;
    schedule_->Stop();
    timedRecord_ = nullptr;
    timedData_.clear();
    timedTemplate_.reset();
    if (window_.SendOptions)
        window_.SendOptions->ShowTimerRunning(false);
    if (wasRunning && !reason.isEmpty() && window_.MySocket && !window_.released_)
        window_.Memo2->AppendLine(window_.LogTools->TimeText() + QLatin1Char(' ') + reason);
}

void DataSender::TimedTick(int number) {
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
    const QByteArray data =
        timedTemplate_ ? Expand(*timedTemplate_, templateCounters_) : timedData_;
    const QString shown = timedTemplate_ ? Shown(data, timedHex_) : timedShown_;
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
    window_.CountSent(data.size());
    const QString which = count > 0 ? QStringLiteral("[定时第%1/%2次]").arg(number).arg(count)
                                    : QStringLiteral("[定时第%1次]").arg(number);
    window_.Memo2->AppendLine(window_.LogTools->TimeText() + QStringLiteral(" 发送数据：") + shown +
                              which);
    window_.ShowCounters();
}

bool DataSender::RecallSent(bool older) {
    const std::optional<QString> text =
        older ? history_.Older(window_.Memo3->Text()) : history_.Newer();
    if (!text)
        return false;
    window_.Memo3->SetText(*text);
    return true;
}

// ---- File sending ----

bool DataSender::RefuseFileSend(const TMySocket* record) {
    if (fileSend_) {
        platform::ShowMessage(QStringLiteral("正在发送文件,请等它发送完毕或取消后再发送!"));
        return true;
    }
    switch (record->Type) {
    case EndpointKind::TcpServer:
        platform::ShowMessage(QStringLiteral("请在已连接的客户端窗口中发送文件!"));
        return true;
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient: {
        // A file waits for no connection being made: it goes now or not at all.
        const platform::TCustomWinSocket* connection = OpenConnection(record);
        if (!connection || !connection->Connected()) {
            platform::ShowMessage(QStringLiteral("未连接,文件未发送!"));
            return true;
        }
        return false;
    }
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return false;
    }
    return false;
}

void DataSender::SendFile(const QString& path) {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = window_.MySocket;
    if (!record || RefuseFileSend(record))
        return;
    auto send = std::make_unique<FileSend>();
    if (!send->Open(path)) {
        platform::ShowMessage(QStringLiteral("无法读取文件,文件未发送!\n%1\n%2")
                                  .arg(QDir::toNativeSeparators(path), send->Error()));
        return;
    }
    FileSend::Options options;
    if (!IsTcp(record->Type)) {
        TfrmFileSendOptions dialog(fileDatagramSize_, fileDelayMs_, &window_);
        if (dialog.ShowModal() != platform::mrOk)
            return;
        fileDatagramSize_ = dialog.DatagramSize;
        fileDelayMs_ = dialog.DelayMs;
        options.datagramSize = fileDatagramSize_;
        options.delayMs = fileDelayMs_;
        // The endpoint may have gone, or another file started, meanwhile.
        if (window_.MySocket != record || fileSend_)
            return;
    }
    fileSend_ = send.release();
    fileSend_->setParent(this);
    QString line = window_.LogTools->TimeText() + QStringLiteral(" 发送文件：") +
                   QDir::toNativeSeparators(path) +
                   QStringLiteral("（%1字节）").arg(fileSend_->Size());
    if (options.datagramSize > 0)
        line += QStringLiteral("，每包%1字节，间隔%2毫秒")
                    .arg(options.datagramSize)
                    .arg(options.delayMs);
    window_.Memo2->AppendLine(line);
    if (!window_.FileSendRow)
        window_.BuildFileSendRow();
    window_.ShowFileProgress(0, fileSend_->Size());
    window_.FileSendRow->show();
    window_.ShowInSendArea(window_.FileSendRow);

    connect(fileSend_, &FileSend::Progress, &window_, &TFrmData::ShowFileProgress);
    connect(fileSend_, &FileSend::Ended, this,
            [this](FileSend::Outcome outcome, const QString& why) {
                FileSendEnded(static_cast<int>(outcome), why);
            });
    fileSend_->Start(
        options,
        [this, record](const QByteArray& piece, QString& why) {
            const int put = PutFilePiece(record, piece, why);
            return static_cast<FileSend::Put>(put);
        },
        [this](const std::function<void()>& step) { window_.RunHandler(step); });
}

int DataSender::PutFilePiece(TMySocket* record, const QByteArray& piece, QString& why) {
    const auto gone = [&](const QString& reason) {
        why = reason;
        return static_cast<int>(FileSend::Put::Gone);
    };
    if (!StillSending(record))
        return gone(ending_ ? QStringLiteral("程序正在退出") : QStringLiteral("端点已删除"));
    bool sent = false;
    switch (record->Type) {
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient: {
        platform::TCustomWinSocket* connection = OpenConnection(record);
        if (!connection || !connection->Connected())
            return gone(QStringLiteral("连接已断开"));
        const int taken = connection->SendText(piece);
        if (taken < 0)
            return static_cast<int>(FileSend::Put::Busy);
        if (taken == 0 || !StillSending(record))
            return gone(QStringLiteral("连接已断开"));
        sent = true;
        break;
    }
    case EndpointKind::UdpClient:
        sent = UdpSendText(record->UdpClient, piece);
        break;
    case EndpointKind::UdpServer:
        sent = UdpSendText(record->UdpServer, piece);
        break;
    case EndpointKind::UdpGroup:
        sent = GroupSendText(record, piece);
        break;
    case EndpointKind::TcpServer:
        break;
    }
    // A datagram's look-up may have processed messages: the endpoint may be
    // gone even though the datagram went.
    if (!sent)
        return gone(StillSending(record) ? QStringLiteral("系统拒绝发送数据")
                                         : QStringLiteral("端点已删除"));
    window_.CountSent(piece.size());
    return static_cast<int>(FileSend::Put::Taken);
}

void DataSender::CancelFileSend() {
    SB_ASSERT_UI_THREAD();
    if (fileSend_)
        fileSend_->Cancel();
}

void DataSender::FileSendEnded(int outcome, const QString& why) {
    FileSend* send = std::exchange(fileSend_, nullptr);
    if (!send)
        return;
    const qint64 sent = send->Sent();
    const qint64 size = send->Size();
    QString line = window_.LogTools->TimeText();
    switch (static_cast<FileSend::Outcome>(outcome)) {
    case FileSend::Outcome::Done:
        line += QStringLiteral(" 文件发送完毕：%1字节").arg(sent);
        break;
    case FileSend::Outcome::Cancelled:
        line += QStringLiteral(" 文件发送已取消：已发送%1/%2字节").arg(sent).arg(size);
        break;
    case FileSend::Outcome::Failed:
        line += QStringLiteral(" 文件发送失败（%1）：已发送%2/%3字节").arg(why).arg(sent).arg(size);
        break;
    }
    window_.Memo2->AppendLine(line);
    window_.ShowCounters();
    window_.FileSendRow->hide();
    // Ended is emitted from inside the sender's own step.
    send->deleteLater();
}

// ---- Automatic replies ----

bool DataSender::AnswerReceived(const QByteArray& data) {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = window_.MySocket;
    if (!record || window_.released_ || data.isEmpty())
        return false;
    const TextEncoding encoding = window_.Encoding();
    const std::optional<QByteArray> reply = window_.ReplyRules.ReplyTo(data, encoding);
    if (!reply)
        return false;
    const QPointer<TFrmData> self(&window_);
    const bool sent = SendReplyOnce(record, *reply);
    if (!self || window_.MySocket != record)
        return sent;
    if (!sent) {
        window_.Memo2->AppendLine(window_.LogTools->TimeText() +
                                  QStringLiteral(" 自动应答未能发出：连接未建立或发送被拒绝"));
        return false;
    }
    const QString hex = window_.CheckBox2->isChecked() ? HexDisplayText(*reply) : QString();
    window_.Memo2->AppendLine(window_.LogTools->TimeText() + QStringLiteral(" 发送数据：") + hex +
                              ShownText(*reply, encoding) + QStringLiteral("[自动应答]"));
    window_.CountSent(reply->size());
    window_.ShowCounters();
    return true;
}

bool DataSender::SendReplyOnce(TMySocket* record, const QByteArray& data) {
    switch (record->Type) {
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient: {
        platform::TCustomWinSocket* connection = OpenConnection(record);
        // A full buffer (-1) or a connection not up yet (0): not sent.
        return connection && connection->SendText(data) > 0;
    }
    case EndpointKind::UdpClient:
        return record->UdpClient && record->UdpClient->SendStream(data) >= 0;
    case EndpointKind::UdpServer:
        return record->UdpServer && record->UdpServer->SendStream(data) >= 0;
    case EndpointKind::UdpGroup:
        return GroupSendTo(record, data) == data.size();
    case EndpointKind::TcpServer:
        return false; // receives nothing of its own
    }
    return false;
}
