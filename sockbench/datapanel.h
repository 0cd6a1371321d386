#pragma once

#include "encoding/textencoding.h"
#include "endpoint/reconnector.h"
#include "platform/sendmemo.h"
#include "sending/autoreply.h"
#include "sending/checksum.h"
#include "sending/sendhistory.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>

class DataSender;
class FileSend;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QInputMethodEvent;
class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class SendOptionsPanel;
class TrafficChart;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class ReceiveLogTools;
class TMySocket;
namespace platform {
class LogMemo;
class TCustomWinSocket;
class SkinButton;
class StatusBar;
class TNMUDP;
class WinMessageEvent;
} // namespace platform

// ---- Hexadecimal and text conversion ----

// The byte's two upper-case hexadecimal digits: 0 gives "00", 171 "AB".
QString ByteToHex(std::uint8_t value);

// Hexadecimal digit text to a number. Digits may be upper or lower case; a
// space counts as the digit 0; any other character adds no digit (it is left
// out, as HexTextToBytes leaves it out). An empty text gives 0. A text of more
// than eight digits keeps the low 32 bits of the value.
int HexToInt(const QString& text);

// The send memo's hexadecimal text to the bytes it stands for.
//
// Characters that are neither hexadecimal digits nor spaces are left out
// before anything else. The key filter of the send memo keeps them out of
// typed input, so they come only from text typed before hex mode was switched
// on or put in without the keyboard: line breaks, tabs, separators such as
// ":" or "-", Chinese text. Left out, "41 42" typed on two lines sends the
// same bytes as "4142", and a pasted "41-42" sends 0x41 0x42, instead of line
// breaks and separators turning silently into bytes and shifting every pair
// after them.
//
// What is left is paired from its very start: every pair is one byte, a space
// counts as the digit 0 (so "A " gives 0xA0, " A" gives 0x0A, and a space
// shifts the pairing of what follows), and a last unpaired character is
// dropped.
QByteArray HexTextToBytes(const QString& text);

// The hexadecimal form that logged lines carry: "{", every byte as two digits
// followed by a space, "}". 0x41 0x42 gives "{41 42 }", no bytes give "{}".
QString HexDisplayText(const QByteArray& data);

// Received or sent bytes as the log shows them, decoded from the window's
// encoding (the user interface's code page GBK unless the window says UTF-8),
// every byte value handled so that nothing after an odd byte is lost or
// hidden:
//  - CR LF, LF and CR stay; in the log they start a new line, as in a memo;
//  - a tab stays;
//  - every other control byte, NUL included, becomes its control picture
//    (U+2400 + the byte, U+2421 for DEL), which the log draws as a small
//    framed abbreviation such as NUL or STX;
//  - a sequence that is not a character of the code page, and a code that
//    stands for a private-use character no font can show (a lone 0xFF, the
//    user-defined areas), becomes U+FFFD.
QString ShownText(const QByteArray& data, TextEncoding encoding = TextEncoding::Gbk);

// A signed 32-bit counter that wraps around like the platform's integers
// (2147483647 + 1 gives -2147483648) instead of overflowing.
class TWrappingInt32 {
public:
    constexpr TWrappingInt32(int value = 0) : value_(value) {}
    constexpr operator int() const { return value_; }
    // Adds the low 32 bits of amount, wrapping around.
    constexpr TWrappingInt32& operator+=(qint64 amount) {
        value_ = static_cast<int>(static_cast<std::uint32_t>(value_) +
                                  static_cast<std::uint32_t>(amount));
        return *this;
    }

private:
    int value_;
};

// ---- Datagram sending ----

// The longest text that a "UDP Client" or "UDP Server" endpoint sends: the
// largest payload of one IPv4 UDP datagram.
inline constexpr int kMaxUdpText = 65507;

// Sends the bytes as one datagram through the UDP component to its remote host
// and port. The component looks a host name up while pending messages are
// processed (the component, and the endpoint, may be gone afterwards). Throws
// the component's EUdpError when it has no remote host or the name cannot be
// resolved. Returns true when the datagram was sent. When the system refuses
// it (a port of 0, no route, ...) shows "发送失败,系统拒绝发送数据!错误<n>: <the
// system's reason>" and returns false; also false, silently, when the
// component went during the look-up.
bool UdpSendText(platform::TNMUDP* udp, const QByteArray& data);

// Sends the bytes as one datagram on the record's GroupSock to its group
// address (GroupIP) at the port that GroupAddr holds. Reports failures in
// message boxes, in this order and each only when it applies: the socket
// error number (unless 0 or the would-block code), "send fail" (the send
// failed), "Not Send all" (not every byte was sent). A socket that was never
// made or could not be bound just fails with its error; nothing crashes.
// Returns false when it showed a box, so that a repeated send stops at the
// first failing repetition instead of showing three boxes for every one.
bool GroupSendText(TMySocket* record, const QByteArray& data);
// The datagram handed to the record's group socket for its group address,
// without a message: what sendto returned.
int GroupSendTo(TMySocket* record, const QByteArray& data);

// ---- The data window ----

// The data window of one endpoint: its state, the log of received and sent
// data, the byte counters and the send area. A child window in the main
// window's document area with no owner; it lives exactly as long as its
// endpoint, and whatever ends the endpoint frees it with Release. Closing it
// with its close box only minimises it. What its controls and its group
// socket do beyond the window it tells through its signals, which the main
// window connects when it makes the window. Use on the user-interface thread
// only.
class TFrmData : public QWidget {
    Q_OBJECT
public:
    explicit TFrmData(QWidget* parent = nullptr);
    ~TFrmData() override;

    // Bytes handed to sending and bytes received since creation or the last
    // reset; both wrap around like any 32-bit signed integer.
    TWrappingInt32 SendBytes;
    TWrappingInt32 RecvBytes;
    // The endpoint that owns this window, set once right after creation;
    // null once the window has been released.
    TMySocket* MySocket = nullptr;

    // Status area.
    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label6;
    platform::SkinButton* Button5;
    platform::SkinButton* Button6;
    QCheckBox* ckwebsvr;
    // Receive area: the log of received-data and sent-data lines. It only
    // grows; add lines with Memo2->AppendLine.
    QGroupBox* GroupBox3;
    platform::LogMemo* Memo2;
    // Send area.
    QGroupBox* GroupBox2;
    // Holds the send memo with the column beside it, the send options and a
    // file's progress row; scrolls when the window has no room for them.
    // The strip (GroupBox8) is outside it. Null until the options or the
    // row are first wanted.
    QScrollArea* SendScroll = nullptr;
    // The send memo; its text is Memo3->Text() (long lines are kept in pieces).
    platform::SendMemo* Memo3;
    QFrame* SendColumn;
    platform::SkinButton* Button11;
    QLabel* Label7;
    QComboBox* ComboBox2;
    platform::StatusBar* StatusBar2;
    QGroupBox* GroupBox8;
    QCheckBox* CheckBox2;
    // Beside the hex check box: "GBK" (the default) or "UTF-8", the encoding
    // of received bytes shown and of typed text sent (hex mode sends the
    // digits' bytes whatever it says).
    QComboBox* ComboBox3;
    platform::SkinButton* Button2;

    // The encoding that ComboBox3 chooses.
    TextEncoding Encoding() const;

    // Writes the counter text into the first panel of StatusBar2:
    // "收：" RecvBytes "字节，发:" SendBytes "字节".
    void ShowCounters();

    // Ends every send of the window at its next step, for good: the program
    // is ending.
    void EndSends();

    // What the main window shows in the window, which owns its controls.
    //
    // The endpoint's state in the status area: the labels, and the start and
    // stop buttons of the TCP kinds.
    void ShowEndpointStatus();
    // Received bytes: one received-data line (in hex too when the hex box is
    // on), handed to the log's files, counted.
    void ShowReceived(const QByteArray& data);
    // One line of the log after the time.
    void LogLine(const QString& text);
    // A "TCP Server" offers its fixed web reply (the check box is shown).
    void OfferWebReply();
    bool WebReplyChosen() const;

    // Frees the window together with its frame in the document area. If one
    // of the window's own handlers is running (the stop button's action, for
    // one, ends a "TCP ServerClient" endpoint and with it this window), the
    // window is hidden and detached from its endpoint (MySocket becomes null)
    // at once and destroyed after that handler has returned; the handler sees
    // MySocket null and goes no further. Releasing twice does nothing.
    void Release();

    // Handlers of the window's controls.
    //
    // The send button: logs one sent-data line (the repeat count as typed),
    // clears the send memo, writes the counter text, then sends the memo's
    // bytes (text in GBK with CR LF line breaks, or the hex digits' bytes)
    // the number of times the repeat count says, processing pending messages
    // after every repetition. SendBytes grows by the data's length for every
    // repetition made. The click ends early, silently, as soon as the window's
    // endpoint is deleted, a TCP endpoint's connection is gone (stopped,
    // closed or reset) or the program is ending. Refused up front, with a
    // message and nothing logged, cleared or sent: a text longer than one
    // datagram on a UDP client or server, a TCP client that is neither
    // connected nor connecting. A datagram that the system refuses ends the
    // click with its message and is not counted; on a UDP endpoint the line
    // is logged (and the send memo cleared) only once the first repetition
    // has gone out, so a click whose first datagram is refused leaves the
    // log and the send memo as they were. A second click while one runs
    // starts a nested send.
    void Button11Click();
    void Button2Click();
    void CheckBox2Click();
    // Key filter of the send memo: in hex mode only the 22 hexadecimal digit
    // characters and backspace pass; any other character becomes the null
    // character, which discards the key. In text mode every key passes.
    void Memo3KeyPress(QChar& Key);
    void Button5Click();
    void Button6Click();
    void Button6MouseUp();
    void GroupSocketMessage(const platform::WinMessageEvent& message);

    // Send options: timed sending, checksums, escapes, the send list and
    // snippets. The button under the repeat count opens and closes the
    // panel, which is made when first wanted (null until then) and hidden at
    // first.
    platform::SkinButton* SendOptionsButton;
    SendOptionsPanel* SendOptions = nullptr;
    // The send interval in milliseconds; 0 when empty or 0 (sends go back to
    // back), -1 when what is typed is no valid interval.
    int SendInterval() const;
    void SetSendInterval(int milliseconds);
    ChecksumKind SendChecksum() const;
    void SetSendChecksum(ChecksumKind kind);
    // "发送模板": fields in the send box are expanded for every send.
    bool SendTemplates() const;
    void SetSendTemplates(bool on);
    // What this window sent, most recent first.
    const SendHistory& SentTexts() const;
    bool TimedSendRunning() const;
    void SendOptionsButtonClick();
    // The panel's toggle: starts sending the send box's content every
    // interval until stopped, or stops a timed send that runs.
    void TimerButtonClick();
    // ---- File sending ----
    // "发送文件(&F)…" in SendColumn; the row that shows the sending's progress
    // with its cancel button, shown only while a file is being sent (null
    // until the first file).
    platform::SkinButton* SendFileButton;
    QFrame* FileSendRow = nullptr;
    QLabel* FileSendLabel = nullptr;
    QProgressBar* FileSendBar = nullptr;
    platform::SkinButton* FileSendCancel = nullptr;
    // Asks for a file (through the file-dialog seam) and sends it.
    void SendFileButtonClick();
    // Sends the file's raw bytes through the endpoint: a TCP connection as a
    // stream, a UDP endpoint as datagrams of the size (and with the delay)
    // that a dialog asks for. Refused with a message, nothing sent or logged:
    // a file that is missing or unreadable, a TCP server (no single peer), a
    // TCP client that is not connected, a file already being sent. Logs one
    // line at the start and one at the end (done, cancelled, or failed and
    // why); SendBytes counts what went out.
    void SendFile(const QString& path);
    // Ends the file being sent, if any, with "cancelled".
    void CancelFileSend();
    // The file being sent, or null.
    FileSend* CurrentFileSend() const;
    // The window's sending (the send loop, timed sends, file sends,
    // automatic replies), which the handlers above call.
    DataSender* Sender = nullptr;
    // Receive log: millisecond times, search, writing to files; every line
    // of the log takes its time from LogTools->TimeText().
    ReceiveLogTools* LogTools = nullptr;
    // ---- Automatic replies, reconnecting, keep-alive ----
    // The endpoint's reply rules (empty: nothing is answered). A server's
    // rules are copied to each connection it accepts.
    AutoReplyRules ReplyRules;
    // "自动应答(&A)…" in the bottom strip (GroupBox8): edits ReplyRules.
    platform::SkinButton* ButtonAutoReply;
    void ButtonAutoReplyClick();
    // Answers a received chunk by ReplyRules through the endpoint, as the
    // send button sends one copy; the reply is logged as a sent-data line
    // marked "[自动应答]" and counted. Never waits and never shows a box: a
    // reply that cannot go out now gets one log line instead. The endpoint
    // may be gone when this returns (a failed TCP send closes it). Returns
    // whether a reply went out.
    bool AnswerReceived(const QByteArray& data);
    // "连接选项(&L)…" beside it, for the TCP kinds: reconnecting (a
    // client's) and keep-alive (a server's holds for the connections it
    // accepts from then on). Hidden for the other kinds.
    platform::SkinButton* ButtonConnOptions;
    void ButtonConnOptionsClick();
    // A client's retrying of lost connections; off by default.
    Reconnector* Reconnect;
    // Keep-alive probing of the endpoint's connection; off by default.
    bool KeepAlive = false;
    // ---- Traffic chart ----
    // "流量图表(&G)" in the log's context menu shows the chart in a small
    // window of its own beside this one (its close box hides it again). It
    // is made when first shown and counts from then on, fed where RecvBytes
    // and SendBytes grow; null until then.
    TrafficChart* Chart = nullptr;
    bool ChartShown() const;
    void ShowChart(bool on);

signals:
    // The start button opened (or tried to open) the endpoint: its status
    // wants showing again.
    void EndpointChanged(TMySocket* record);
    // The stop button of a "TCP Server" window: the server's connections
    // close and it stops listening.
    void ServerStopPressed(TMySocket* record);
    // The stop button of a "TCP Client" or "TCP ServerClient" window: the
    // main window's stop, on this endpoint.
    void StopPressed(TMySocket* record);
    // The group socket of a "UDP Group" endpoint has a datagram (the
    // readiness message's second parameter); raised while the message is
    // handled, so the datagram is read before the next message comes.
    void GroupSocketReadable(TMySocket* record, qintptr notification);

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // It works the send controls, the log and the counters, and runs its
    // steps as the window's handlers.
    friend class DataSender;

    void BuildStatusArea();
    void BuildReceiveArea();
    void BuildSendArea();
    // What the send area scrolls, and the column of the send memo in it
    // (the file's progress row goes under the memo).
    QVBoxLayout* sendContent_ = nullptr;
    QVBoxLayout* memoColumn_ = nullptr;
    // Puts the memo, the column and what goes with them into SendScroll.
    void ScrollSendArea();
    // Brings a part of the send area into view once it is laid out.
    void ShowInSendArea(QWidget* part);
    // Gives the repeat-count box its completer when it first has the focus.
    void CompleteRepeatCounts();
    // Runs one of the window's handlers; see Release.
    template <class Handler> void Run(Handler&& handler);
    // Run, for the sender's steps.
    void RunHandler(const std::function<void()>& handler);
    // The characters of typed text that the key filter lets through.
    QString PassedByKeyPress(const QString& typed);
    bool FilterKeyPress(const QKeyEvent& key);
    bool FilterInputMethod(const QInputMethodEvent& input);
    // The window's frame in the document area, or the window itself.
    QWidget* Frame();

    int running_ = 0;
    bool released_ = false;

    // Send options: timed sending, checksums, escapes, the send list and
    // snippets.
    void BuildSendOptions();
    // The panel, made and wired on first use: a window that never opens it
    // pays nothing for its controls.
    SendOptionsPanel* Options();
    void SnippetChosen(int index);
    void SaveSnippetClick();
    void DeleteSnippetClick();
    void ShowSnippets();
    void ShowHistory();
    // ---- File sending ----
    void BuildFileSendRow();
    // A single local file dragged onto the send memo is taken for sending;
    // anything else is left to the memo.
    bool FilterFileDrop(QEvent* event);
    void ShowFileProgress(qint64 sent, qint64 size);
    // SendBytes grows by one send's bytes; the chart counts the send.
    void CountSent(qint64 bytes);
};
