#pragma once

#include "encoding/textencoding.h"
#include "sending/sendhistory.h"
#include "sending/sendtemplate.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QRandomGenerator>
#include <QString>

#include <optional>

class FileSend;
class SendSchedule;
class TFrmData;
class TMySocket;
namespace platform {
class TCustomWinSocket;
}

// The data window's sending: the send button's loop, timed sends, file
// sends and automatic replies, with the checksum or escapes on the way out.
// Owned by its window (a child object), whose handlers call it; it reads the
// window's send controls (the send box, the hex box, the repeat count, the
// send options) and writes the window's log and counters. A send ends at its
// next step when the window's endpoint goes, the window is released or the
// program is ending. Use on the user-interface thread only.
class DataSender : public QObject {
    Q_OBJECT
public:
    explicit DataSender(TFrmData& window);

    // The send button's work: the send box's bytes, the repeat count's
    // number of times (spaced by the send interval, when there is one).
    void SendTyped();
    // The timer button's work: starts sending the send box's content every
    // interval until stopped, or stops a timed send that runs.
    void ToggleTimedSend();
    bool TimedSendRunning() const;
    // Ends every send at its next step, for good: the program is ending.
    void EndAll() { ending_ = true; }

    // Sends the file's raw bytes through the endpoint (see
    // TFrmData::SendFile).
    void SendFile(const QString& path);
    void CancelFileSend();
    FileSend* CurrentFileSend() const { return fileSend_; }

    // Answers a received chunk by the window's reply rules (see
    // TFrmData::AnswerReceived).
    bool AnswerReceived(const QByteArray& data);

    // What this window sent, most recent first; the send box steps through
    // it.
    const SendHistory& History() const { return history_; }
    bool RecallSent(bool older);

    // Every counter of the send box's fields starts again at its start.
    void ResetTemplateCounters() { templateCounters_.clear(); }

    // The connection a TCP endpoint sends on, while it is being made or is
    // up; null otherwise.
    static platform::TCustomWinSocket* OpenConnection(const TMySocket* record);

private:
    // The bytes that the send box's text stands for in the current mode,
    // with the checksum (hex) or escapes (text) when chosen.
    QByteArray BytesToSend(QString text, bool hexMode, TextEncoding encoding) const;
    // The send box's fields when "发送模板" is ticked and the text has any;
    // its counters begin where this window's left off.
    std::optional<SendTemplate> TemplateToSend(const QString& text, bool hexMode,
                                               TextEncoding encoding);
    // One send's bytes of the template, with the checksum (hex); counters
    // advance in counters.
    QByteArray Expand(const SendTemplate& fields, SendTemplate::Counters& counters) const;
    QString Shown(const QByteArray& data, bool hexMode) const;
    // The local time for the fields.
    QDateTime Now() const;
    // A refusal before anything of a click happens; shows its message.
    bool RefuseSending(const TMySocket* record, const QByteArray& data);
    // The endpoint of a running send is still the window's, and the program
    // is not ending.
    bool StillSending(const TMySocket* record) const;
    // Sends one copy of the data through the endpoint, by its kind. A TCP
    // endpoint's connection is handed the whole data again every 10 ms,
    // processing pending messages in between, until it takes some of it.
    // Returns false when the click must end: the endpoint went, its TCP
    // connection is gone, or the system refused a datagram (reported).
    bool SendToEndpoint(TMySocket* record, const QByteArray& data);
    bool SendOnConnection(TMySocket* record, const QByteArray& data);
    void Remember(const QString& typed);

    // Timed sending: count sends (0: until stopped), one every interval.
    void StartTimedSend(TMySocket* record, const QByteArray& data, bool hexMode, int intervalMs,
                        int count, std::optional<SendTemplate> fields);
    // Ends a timed send; reason (when not empty) is logged in one line.
    void StopTimedSend(const QString& reason);
    void TimedTick(int number);

    bool RefuseFileSend(const TMySocket* record);
    // The bytes of one piece of a file handed to the endpoint.
    int PutFilePiece(TMySocket* record, const QByteArray& piece, QString& why);
    void FileSendEnded(int outcome, const QString& why);

    // Hands the reply to the endpoint's socket once; false when it was not
    // taken.
    bool SendReplyOnce(TMySocket* record, const QByteArray& data);

    TFrmData& window_;
    bool ending_ = false;
    SendHistory history_;
    // The fields' random bytes: a generator of the window's own, without the
    // shared one's lock.
    mutable QRandomGenerator random_;
    mutable qint64 offsetCheckedAt_ = -1;
    mutable int utcOffset_ = 0;

    SendSchedule* schedule_;
    TMySocket* timedRecord_ = nullptr;
    QByteArray timedData_;
    // The fields each tick expands afresh (none: every tick sends timedData_).
    std::optional<SendTemplate> timedTemplate_;
    bool timedHex_ = false;
    // The counters of this window's fields, by their spelling.
    SendTemplate::Counters templateCounters_;
    QString timedShown_;
    int timedCount_ = 0;
    // A tick's send is under way; a stop asked for meanwhile ends it at its
    // next step, as the end of the endpoint would.
    bool timedInSend_ = false;
    bool timedStopAsked_ = false;

    FileSend* fileSend_ = nullptr;
    // The datagram size and delay chosen last in this window.
    int fileDatagramSize_ = 1024;
    int fileDelayMs_ = 0;
};
