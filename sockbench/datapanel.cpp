#include "datapanel.h"

#include "datawindow/receivelogtools.h"
#include "datawindow/sendoptionspanel.h"
#include "dialogs/autoreplydialog.h"
#include "dialogs/filesendoptions.h"
#include "endpoint/mysocket.h"
#include "platform/clientsocket.h"
#include "platform/controls.h"
#include "platform/elidinglabel.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/seams.h"
#include "platform/sendmemo.h"
#include "platform/serversocket.h"
#include "platform/subwindows.h"
#include "platform/sysutils.h"
#include "platform/treeview.h"
#include "platform/uithread.h"
#include "platform/winmessage.h"
#include "platform/winsock.h"
#include "sending/filesend.h"
#include "sending/sendschedule.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QSpacerItem>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr char16_t kDigits[] = u"0123456789ABCDEF";

const QColor kCream(255, 251, 240);
// The receive memo's background, colour value 16644599 (0xFDF8F7 as blue,
// green, red).
const QColor kReceiveBackground(0xF7, 0xF8, 0xFD);

// The digit value of an upper- or lower-case hexadecimal digit, 0 for a
// space, -1 for anything else.
int DigitValue(QChar c) {
    return c == u' ' ? 0 : platform::HexDigitValue(c);
}

bool IsHexKey(QChar c) {
    return c != u' ' && DigitValue(c) >= 0;
}

// The kinds whose sends are datagrams, which the system may refuse.
bool SendsDatagrams(EndpointKind kind) {
    switch (kind) {
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return true;
    case EndpointKind::TcpServer:
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient:
        return false;
    }
    return false;
}

void Paint(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(role, colour);
    widget->setPalette(colours);
    widget->setAutoFillBackground(true);
}

// A status label: it takes the width its column gives it, at least
// minimumWidth, and shortens a longer text (the whole text is its tool tip).
QLabel* AddLabel(QWidget* parent, const char* name, const QString& caption, int minimumWidth) {
    auto* label = new platform::ElidingLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setMinimumWidth(minimumWidth);
    platform::SetCaption(label, caption);
    return label;
}

// The fixed items of a choice box, one list for all windows: each box keeps
// only its own current item. A list of its own per box cost every window
// about 7 KB. Nothing can edit the items: a change would show in every window.
class FixedChoices : public QStringListModel {
public:
    FixedChoices(const QStringList& items, QObject* parent) : QStringListModel(items, parent) {}
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren
                               : Qt::NoItemFlags;
    }
    bool setData(const QModelIndex&, const QVariant&, int) override { return false; }
};

QAbstractItemModel* SharedChoices(QPointer<QStringListModel>& shared, const QStringList& items) {
    if (!shared)
        shared = new FixedChoices(items, QCoreApplication::instance());
    return shared;
}

QAbstractItemModel* RepeatCounts() {
    static QPointer<QStringListModel> shared;
    return SharedChoices(shared, {"1", "10", "100", "1000", "10000"});
}

QAbstractItemModel* EncodingChoices() {
    static QPointer<QStringListModel> shared;
    return SharedChoices(shared, TextEncodingNames());
}

// Stands in a repeat-count box's line edit while the box is made; it is never
// used to complete anything.
QCompleter* CompleterPlaceholder() {
    static QPointer<QCompleter> placeholder;
    if (!placeholder)
        placeholder = new QCompleter(QCoreApplication::instance());
    return placeholder;
}

platform::SkinButton* AddButton(QWidget* parent, const char* name, const QString& caption,
                                int width, int height) {
    auto* button = new platform::SkinButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // At least the designed size; larger when a larger font needs it.
    button->setMinimumSize(width, height);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setAutoDefault(false);
    return button;
}

// The character that a key press types, as the platform's key-press event
// reports it: Ctrl with a letter gives its control character (Ctrl+C 3,
// Ctrl+V 22, Ctrl+X 24), Backspace 8, Tab 9, Enter 13, Escape 27. A key that
// types nothing (arrows, Delete, function keys, Ctrl with anything else)
// gives an empty text.
QString TypedText(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    const int code = key.key();
    const bool control = (modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier);
    if (control && code >= Qt::Key_A && code <= Qt::Key_Z)
        return QString(QChar(static_cast<char16_t>(code - Qt::Key_A + 1)));
    switch (code) {
    case Qt::Key_Backspace:
        return QString(QChar(u'\b'));
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QString(QChar(u'\t'));
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QString(QChar(u'\r'));
    case Qt::Key_Escape:
        return QString(QChar(char16_t(27)));
    case Qt::Key_Delete:
        return {};
    default:
        return control ? QString() : key.text();
    }
}

} // namespace

QString ByteToHex(std::uint8_t value) {
    const QChar digits[2] = {QChar(kDigits[value / 16]), QChar(kDigits[value % 16])};
    return QString(digits, 2);
}

int HexToInt(const QString& text) {
    std::uint32_t value = 0;
    for (QChar c : text) {
        const int digit = DigitValue(c);
        if (digit >= 0)
            value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return static_cast<int>(value);
}

QByteArray HexTextToBytes(const QString& text) {
    // Everything that is neither a digit nor a space is left out first (see
    // the header): only then are the pairs counted.
    QString digits;
    digits.reserve(text.size());
    for (QChar c : text) {
        if (DigitValue(c) >= 0)
            digits += c;
    }
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(HexToInt(digits.sliced(i, 2)) & 0xFF);
    return bytes;
}

QString HexDisplayText(const QByteArray& data) {
    QString text;
    text.reserve(2 + 3 * data.size());
    text += u'{';
    for (char byte : data) {
        const auto value = static_cast<std::uint8_t>(byte);
        text += QChar(kDigits[value / 16]);
        text += QChar(kDigits[value % 16]);
        text += u' ';
    }
    text += u'}';
    return text;
}

QString ShownText(const QByteArray& data, TextEncoding encoding) {
    QString text = DecodeText(data, encoding);
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\t' || u == u'\r' || u == u'\n')
            continue;
        if (u < 0x20)
            c = QChar(static_cast<char16_t>(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(char16_t(0x2421));
        else if (u >= 0xE000 && u <= 0xF8FF)
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

// ---- Datagram sending ----

bool UdpSendText(platform::TNMUDP* udp, const QByteArray& data) {
    if (!udp)
        return false;
    // The component sends the bytes as they are, as one datagram.
    const QPointer<platform::TNMUDP> component(udp);
    if (udp->SendStream(data) >= 0)
        return true;
    if (!component)
        return false;
    const int error = component->SendError();
    platform::ShowMessage(QStringLiteral("发送失败,系统拒绝发送数据!错误%1: %2")
                              .arg(error)
                              .arg(qt_error_string(error)));
    return false;
}

bool GroupSendText(TMySocket* record, const QByteArray& data) {
    if (!record)
        return false;
    // The port part stays as it is: the group port, or the port the latest
    // group datagram came from.
    record->GroupAddr.sin_addr.s_addr =
        winsock::inet_addr(platform::ToCodePage(record->GroupIP).constData());
    const int n =
        winsock::sendto(record->GroupSock, data.constData(), static_cast<int>(data.size()), 0,
                        reinterpret_cast<const sockaddr*>(&record->GroupAddr),
                        static_cast<int>(sizeof(sockaddr_in)));
    const int error = winsock::WSAGetLastError();
    // Each box below may run a nested message loop in which the endpoint is
    // deleted: none of them uses the record.
    bool quiet = true;
    if (error != 0 && error != winsock::WSAEWOULDBLOCK) {
        platform::ShowMessage(QString::number(error));
        quiet = false;
    }
    if (n == winsock::SOCKET_ERROR) {
        platform::ShowMessage(QStringLiteral("send fail"));
        quiet = false;
    }
    if (n != data.size()) {
        platform::ShowMessage(QStringLiteral("Not Send all"));
        quiet = false;
    }
    return quiet;
}

TFrmData::TFrmData(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FrmData"));
    setWindowTitle(QStringLiteral("数据收发窗口"));
    Paint(this, QPalette::Window, palette().color(QPalette::Button));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    BuildStatusArea();
    column->addWidget(GroupBox1);
    BuildReceiveArea();
    column->addWidget(GroupBox3);
    BuildSendArea();
    column->addWidget(GroupBox2, 1);

    auto wire = [this](auto* sender, auto signal, void (TFrmData::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { Run([this, handler] { (this->*handler)(); }); });
    };
    wire(Button11, &QPushButton::clicked, &TFrmData::Button11Click);
    wire(Button2, &QPushButton::clicked, &TFrmData::Button2Click);
    wire(CheckBox2, &QCheckBox::toggled, &TFrmData::CheckBox2Click);
    wire(Button5, &QPushButton::clicked, &TFrmData::Button5Click);
    wire(Button6, &QPushButton::clicked, &TFrmData::Button6Click);
    wire(Button6, &platform::SkinButton::MouseUp, &TFrmData::Button6MouseUp);
    wire(ButtonAutoReply, &QPushButton::clicked, &TFrmData::ButtonAutoReplyClick);
    wire(ButtonConnOptions, &QPushButton::clicked, &TFrmData::ButtonConnOptionsClick);
    Memo3->installEventFilter(this);
    // Send options.
    wire(SendOptionsButton, &QPushButton::clicked, &TFrmData::SendOptionsButtonClick);
    connect(schedule_, &SendSchedule::Tick, this,
            [this](int number) { Run([this, number] { TimedTick(number); }); });
    connect(schedule_, &SendSchedule::Finished, this,
            [this] { Run([this] { StopTimedSend(QString()); }); });
    wire(SendFileButton, &QPushButton::clicked, &TFrmData::SendFileButtonClick);
    // Drops land on the memo's viewport.
    Memo3->viewport()->installEventFilter(this);
    LogTools = new ReceiveLogTools(this, GroupBox3, Memo2);
}

TFrmData::~TFrmData() = default;

void TFrmData::BuildStatusArea() {
    GroupBox1 = new QGroupBox(QStringLiteral("Socket状态"));
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setMinimumHeight(81);
    GroupBox1->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Paint(GroupBox1, QPalette::Window, kCream);

    // Two rows in three columns: the link state (with the web-reply box of a
    // server) over the start and stop buttons, the peer address over the
    // cleared label, the peer port over the local port. Columns share the
    // width; a text longer than its column is shortened, never drawn over
    // its neighbour.
    auto* grid = new QGridLayout(GroupBox1);
    grid->setContentsMargins(16, 6, 8, 4);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    Label1 = AddLabel(GroupBox1, "Label1", QStringLiteral("linkstatus"), 73);
    ckwebsvr = new QCheckBox(QStringLiteral("启动Web服务"), GroupBox1);
    ckwebsvr->setObjectName(QStringLiteral("ckwebsvr"));
    ckwebsvr->hide();
    auto* state = new QHBoxLayout;
    state->setSpacing(8);
    state->addWidget(Label1, 1);
    state->addWidget(ckwebsvr);
    grid->addLayout(state, 0, 0);
    // The creation time is written here but never shown.
    Label2 = AddLabel(GroupBox1, "Label2", QString(), 0);
    Label2->hide();

    Button5 = AddButton(GroupBox1, "Button5", QString(), 80, 27);
    Button5->hide();
    Button6 = AddButton(GroupBox1, "Button6", QString(), 80, 27);
    Button6->hide();
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(Button5);
    buttons->addWidget(Button6);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 0);

    Label3 = AddLabel(GroupBox1, "Label3", QString(), 60);
    Label4 = AddLabel(GroupBox1, "Label4", QString(), 60);
    Label5 = AddLabel(GroupBox1, "Label5", QString(), 60);
    Label6 = AddLabel(GroupBox1, "Label6", QString(), 60);
    grid->addWidget(Label3, 0, 1);
    grid->addWidget(Label4, 0, 2);
    grid->addWidget(Label5, 1, 1);
    grid->addWidget(Label6, 1, 2);
    // The lower row is as high as the start and stop buttons, shown or not,
    // so the area is as high for every kind.
    grid->setRowMinimumHeight(1, std::max(Button5->minimumHeight(), Button5->sizeHint().height()));
    Reconnect = new Reconnector(this);
    grid->setColumnMinimumWidth(0, 184);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(2, 2);
}

void TFrmData::BuildReceiveArea() {
    GroupBox3 = new QGroupBox(QStringLiteral("数据接收及提示窗口"));
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox3->setFixedHeight(162);
    Paint(GroupBox3, QPalette::Window, kCream);
    auto* fill = new QVBoxLayout(GroupBox3);
    fill->setContentsMargins(2, 2, 2, 2);
    Memo2 = new platform::LogMemo(GroupBox3);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    QPalette colours = Memo2->palette();
    colours.setColor(QPalette::Base, kReceiveBackground);
    Memo2->setPalette(colours);
    fill->addWidget(Memo2);
}

void TFrmData::BuildSendArea() {
    GroupBox2 = new QGroupBox(QStringLiteral("数据发送窗口(文本模式)"));
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    Paint(GroupBox2, QPalette::Window, kCream);
    auto* area = new QVBoxLayout(GroupBox2);
    area->setContentsMargins(2, 2, 2, 2);
    area->setSpacing(2);

    // The memo with the column beside it; below them the send options and,
    // under the memo, a file's progress row go into the same widget, which
    // then scrolls (see ScrollSendArea).
    auto* content = new QWidget(GroupBox2);
    content->setObjectName(QStringLiteral("SendArea"));
    sendContent_ = new QVBoxLayout(content);
    sendContent_->setContentsMargins(0, 0, 0, 0);
    sendContent_->setSpacing(2);

    auto* top = new QHBoxLayout;
    top->setSpacing(2);
    memoColumn_ = new QVBoxLayout;
    memoColumn_->setSpacing(2);
    Memo3 = new platform::SendMemo(content);
    Memo3->setObjectName(QStringLiteral("Memo3"));
    Paint(Memo3, QPalette::Base, Qt::white);
    memoColumn_->addWidget(Memo3, 1);
    top->addLayout(memoColumn_, 1);

    SendColumn = new QFrame(content);
    SendColumn->setObjectName(QStringLiteral("SendColumn"));
    Paint(SendColumn, QPalette::Window, kCream);
    auto* right = new QVBoxLayout(SendColumn);
    right->setContentsMargins(6, 4, 4, 0);
    right->setSpacing(6);
    Button11 = AddButton(SendColumn, "Button11", QStringLiteral("发送数据"), 93, 25);
    right->addWidget(Button11);
    Label7 = new QLabel(QStringLiteral("重复发送次数       "), SendColumn);
    Label7->setObjectName(QStringLiteral("Label7"));
    right->addWidget(Label7);
    ComboBox2 = new QComboBox(SendColumn);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    // Editable through a line edit of its own: the same as setEditable, but
    // the drop-down list is made when it is first opened rather than now
    // (a list view and its models, for every connection's window).
    auto* countEdit = new QLineEdit(ComboBox2);
    countEdit->setPalette(ComboBox2->palette());
    // The completer comes with the first focus (see eventFilter). A line edit
    // that holds one already keeps the box from making its own meanwhile.
    countEdit->setCompleter(CompleterPlaceholder());
    ComboBox2->setLineEdit(countEdit);
    ComboBox2->setCompleter(nullptr);
    ComboBox2->installEventFilter(this);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);
    ComboBox2->setModel(RepeatCounts());
    ComboBox2->setCurrentText(QStringLiteral("1"));
    ComboBox2->setMinimumWidth(97);
    ComboBox2->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    right->addWidget(ComboBox2);
    SendOptionsButton = AddButton(SendColumn, "SendOptionsButton", QString(), 93, 25);
    right->addWidget(SendOptionsButton);
    SendFileButton =
        AddButton(SendColumn, "SendFileButton", QStringLiteral("发送文件(&F)…"), 93, 25);
    right->addWidget(SendFileButton);
    right->addStretch(1);
    StatusBar2 = new platform::StatusBar(SendColumn);
    StatusBar2->setObjectName(QStringLiteral("StatusBar2"));
    StatusBar2->AddPanel(100);
    // One line of the window's font high, with or without the counter text:
    // its Chinese characters draw within that, and the column keeps the
    // height it had before the first text.
    StatusBar2->setFixedHeight(StatusBar2->sizeHint().height());
    right->addWidget(StatusBar2);
    // 157 wide, or as wide as a larger font needs; the counter text is
    // shortened to that width, never widening the column as it grows.
    SendColumn->setFixedWidth(std::max(157, right->sizeHint().width()));
    top->addWidget(SendColumn);
    sendContent_->addLayout(top, 1);
    area->addWidget(content, 1);
    BuildSendOptions();

    GroupBox8 = new QGroupBox(GroupBox2);
    GroupBox8->setObjectName(QStringLiteral("GroupBox8"));
    GroupBox8->setMinimumHeight(41);
    GroupBox8->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* strip = new QHBoxLayout(GroupBox8);
    strip->setContentsMargins(8, 3, 8, 3);
    // The gaps between the controls give way, down to a least gap, where the
    // strip is narrower than they want: a restored TCP window (511 wide) has
    // both option buttons whole, the hex box still at the left and "统计清零"
    // at the right. With room to spare every gap is the style's.
    const int gap = strip->spacing();
    const int leastGap = std::min(gap, 2);
    strip->setSpacing(leastGap);
    const auto addGap = [strip, give = gap - leastGap] {
        strip->addItem(new QSpacerItem(give, 0, QSizePolicy::Maximum, QSizePolicy::Minimum));
    };
    CheckBox2 = new QCheckBox(QStringLiteral(" 显示十六进制值     "), GroupBox8);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    strip->addWidget(CheckBox2);
    addGap();
    ComboBox3 = new QComboBox(GroupBox8);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    ComboBox3->setModel(EncodingChoices());
    ComboBox3->setCurrentIndex(static_cast<int>(TextEncoding::Gbk));
    strip->addWidget(ComboBox3);
    addGap();
    // The endpoint's option buttons, whole: the status area has no room for
    // them beside its labels at the window's first size.
    ButtonAutoReply =
        AddButton(GroupBox8, "ButtonAutoReply", QStringLiteral("自动应答(&A)…"), 0, 25);
    strip->addWidget(ButtonAutoReply);
    addGap();
    ButtonConnOptions =
        AddButton(GroupBox8, "ButtonConnOptions", QStringLiteral("连接选项(&L)…"), 0, 25);
    ButtonConnOptions->hide();
    strip->addWidget(ButtonConnOptions);
    strip->addStretch(1);
    addGap();
    Button2 = AddButton(GroupBox8, "Button2", QStringLiteral("统计清零"), 80, 25);
    strip->addWidget(Button2);
    area->addWidget(GroupBox8);
}

void TFrmData::ScrollSendArea() {
    if (SendScroll)
        return;
    // Made with the first part that may not fit: every connection's window
    // would carry a scroll area and its bars otherwise. It asks for the
    // height the memo and the column need, no more, so what is added to it
    // scrolls when the window has no room, and the areas above and the
    // strip below never move.
    QWidget* content = sendContent_->parentWidget();
    const int height = content->minimumSizeHint().height();
    SendScroll = new QScrollArea(GroupBox2);
    SendScroll->setObjectName(QStringLiteral("SendScroll"));
    SendScroll->setFrameShape(QFrame::NoFrame);
    SendScroll->setWidgetResizable(true);
    // Tab goes from control to control, never to the area itself.
    SendScroll->setFocusPolicy(Qt::NoFocus);
    SendScroll->setMinimumHeight(height);
    delete GroupBox2->layout()->replaceWidget(content, SendScroll);
    SendScroll->setWidget(content);
    // Transparent: the group box's own background (its frame shades it)
    // shows behind the memo and the column, as before they scrolled.
    content->setAutoFillBackground(false);
    SendScroll->viewport()->setAutoFillBackground(false);
    // Now, not when the layout would show it: what is added is visible at once.
    SendScroll->show();
}

void TFrmData::ShowInSendArea(QWidget* part) {
    // The scroll area learns the part's place only when the layout has run.
    QTimer::singleShot(0, part, [this, part] {
        if (part->isVisible())
            SendScroll->ensureWidgetVisible(part, 0, 0);
    });
}

template <class Handler> void TFrmData::Run(Handler&& handler) {
    SB_ASSERT_UI_THREAD();
    // A released window runs nothing more; it is only waiting to go.
    if (released_)
        return;
    ++running_;
    platform::HandleEvent(std::forward<Handler>(handler));
    // The outermost handler has returned: a release asked for meanwhile can
    // now be carried out, from the event loop, because the signal that ran
    // the handler is still being delivered.
    if (--running_ == 0 && released_)
        Frame()->deleteLater();
}

void TFrmData::RunHandler(const std::function<void()>& handler) {
    Run(handler);
}

QWidget* TFrmData::Frame() {
    auto* window = qobject_cast<QMdiSubWindow*>(parentWidget());
    return window ? static_cast<QWidget*>(window) : this;
}

void TFrmData::EndSends() {
    ending_ = true;
}

void TFrmData::Release() {
    SB_ASSERT_UI_THREAD();
    if (released_)
        return;
    released_ = true;
    MySocket = nullptr;
    QWidget* frame = Frame();
    if (running_ > 0) {
        frame->hide();
        return;
    }
    platform::DestroySubWindow(frame);
}

TextEncoding TFrmData::Encoding() const {
    return ComboBox3->currentIndex() == static_cast<int>(TextEncoding::Utf8) ? TextEncoding::Utf8
                                                                             : TextEncoding::Gbk;
}

void TFrmData::ShowCounters() {
    StatusBar2->SetPanelText(0, QStringLiteral("收：%1字节，发:%2字节")
                                    .arg(static_cast<int>(RecvBytes))
                                    .arg(static_cast<int>(SendBytes)));
}

// ---- Sending ----

void TFrmData::Button11Click() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record)
        return;
    const bool hexMode = CheckBox2->isChecked();
    const QString typed = Memo3->Text();
    const TextEncoding encoding = Encoding();
    const QByteArray data = BytesToSend(typed, hexMode, encoding);
    if (data.isEmpty())
        return;
    // A bad interval is refused before anything happens; with an interval the
    // repetitions go out spaced by it instead of back to back.
    QString intervalError;
    const std::optional<int> interval = ParseSendInterval(
        SendOptions ? SendOptions->IntervalEdit->text() : QString(), &intervalError);
    if (!interval) {
        platform::ShowMessage(intervalError);
        return;
    }
    if (RefuseSending(record, data))
        return;
    if (*interval > 0) {
        bool whole = false;
        const int repeats = ComboBox2->currentText().trimmed().toInt(&whole);
        if (!whole || repeats <= 0) {
            platform::ShowMessage(QStringLiteral("重复发送次数\"%1\"无效，请输入1以上的整数")
                                      .arg(ComboBox2->currentText()));
            return;
        }
        history_.Add(typed);
        ShowHistory();
        StartTimedSend(record, data, hexMode, *interval, repeats);
        return;
    }
    // Built once per click, however many repetitions follow.
    const QString hex = hexMode ? HexDisplayText(data) : QString();
    const QString countText = ComboBox2->currentText();
    bool logged = false;
    const auto logClick = [&] {
        if (std::exchange(logged, true))
            return;
        Memo2->AppendLine(LogTools->TimeText() + QStringLiteral(" 发送数据：") + hex +
                          ShownText(data, encoding) + QStringLiteral("[") + countText +
                          QStringLiteral("次]"));
        history_.Add(typed);
        ShowHistory();
        Memo3->clear();
        // Before sending: the bytes of this click show at the next rewrite.
        ShowCounters();
    };
    // A datagram that the system refuses is reported, not logged as sent: a
    // datagram endpoint's click is logged once its first repetition has gone
    // out (or when nothing is to be sent, or an error is raised).
    if (!SendsDatagrams(record->Type))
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
        SendBytes += data.size();
        // Other handlers run here: the endpoint may be stopped or deleted,
        // this window released, or a nested click run.
        platform::ProcessMessages();
        if (!StillSending(record))
            return;
    }
}

bool TFrmData::RefuseSending(const TMySocket* record, const QByteArray& data) {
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

bool TFrmData::StillSending(const TMySocket* record) const {
    // Releasing the window (which every end of an endpoint does before the
    // record goes) sets MySocket to null, so the record is only used while
    // MySocket still names it.
    return MySocket == record && !released_ && !ending_ && !timedStopAsked_;
}

platform::TCustomWinSocket* TFrmData::OpenConnection(const TMySocket* record) {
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

bool TFrmData::SendToEndpoint(TMySocket* record, const QByteArray& data) {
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

bool TFrmData::SendOnConnection(TMySocket* record, const QByteArray& data) {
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

void TFrmData::Button2Click() {
    SB_ASSERT_UI_THREAD();
    SendBytes = 0;
    RecvBytes = 0;
    ShowCounters();
}

void TFrmData::CheckBox2Click() {
    SB_ASSERT_UI_THREAD();
    // Only the caption changes: neither memo's text is converted.
    GroupBox2->setTitle(CheckBox2->isChecked() ? QStringLiteral("数据发送窗口[HEX模式]")
                                               : QStringLiteral("数据发送窗口(文本模式)"));
    if (SendOptions)
        SendOptions->ShowMode(CheckBox2->isChecked());
}

void TFrmData::Memo3KeyPress(QChar& Key) {
    SB_ASSERT_UI_THREAD();
    if (!CheckBox2->isChecked() || Key == u'\b')
        return;
    if (!IsHexKey(Key))
        Key = QChar();
}

void TFrmData::Button5Click() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record)
        return;
    switch (record->Type) {
    case EndpointKind::TcpServer: {
        auto* server = qobject_cast<platform::TServerSocket*>(record->Socket);
        if (server && server->Open()) {
            if (record->Node)
                record->Node->SetStateIndex(3);
            record->Active = 1;
        } else {
            platform::ShowMessage(QStringLiteral("Socket端口已经被占用!"));
            // The endpoint may have gone while the message was shown.
            if (!MySocket)
                return;
        }
        emit EndpointChanged(record);
        return;
    }
    case EndpointKind::TcpClient: {
        auto* client = qobject_cast<platform::TClientSocket*>(record->Socket);
        // From now on a lost connection is retried, if that is switched on.
        Reconnect->Arm();
        // Opening looks a host name up while messages are processed: the
        // endpoint may be deleted meanwhile.
        const bool opened = client && client->Open();
        if (!MySocket)
            return;
        if (!opened) {
            platform::ShowMessage(QStringLiteral("连接失败!"));
            if (MySocket && Reconnect->Schedule()) {
                Memo2->AppendLine(LogTools->TimeText() +
                                  QStringLiteral(" 连接失败(无法解析对方地址)，%1后重新连接")
                                      .arg(Reconnect->IntervalText()));
                emit EndpointChanged(record);
            }
            return;
        }
        // Active and the state picture follow when the connection is made.
        record->LocalPort = client->Socket()->LocalPort();
        emit EndpointChanged(record);
        return;
    }
    case EndpointKind::TcpServerClient:
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return; // the button is never shown for them
    }
}

void TFrmData::Button6Click() {
    SB_ASSERT_UI_THREAD();
    // Stopping happens on release (Button6MouseUp), which every way of
    // pressing the button raises.
}

void TFrmData::Button6MouseUp() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record)
        return;
    switch (record->Type) {
    case EndpointKind::TcpServer:
        // Its own server, whichever node is selected.
        emit ServerStopPressed(record);
        return;
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient:
        // The main window's stop acts on the endpoint selected in its tree,
        // which it makes this one first.
        emit StopPressed(record);
        return;
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return;
    }
}

void TFrmData::GroupSocketMessage(const platform::WinMessageEvent& message) {
    SB_ASSERT_UI_THREAD();
    if (MySocket)
        emit GroupSocketReadable(MySocket, message.LParam);
}

bool TFrmData::event(QEvent* event) {
    if (event->type() == platform::WinMessageEvent::EventType()) {
        const auto& message = static_cast<const platform::WinMessageEvent&>(*event);
        if (message.Msg == WM_GROUPSOCKET) {
            Run([this, &message] { GroupSocketMessage(message); });
            return true;
        }
    }
    return QWidget::event(event);
}

void TFrmData::closeEvent(QCloseEvent* event) {
    // The close box only minimises; the window goes with its endpoint.
    event->ignore();
    Frame()->showMinimized();
}

bool TFrmData::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo3->viewport() && FilterFileDrop(event))
        return true;
    if (watched == ComboBox2 && event->type() == QEvent::FocusIn)
        CompleteRepeatCounts();
    // Ctrl+Up and Ctrl+Down step through the send list.
    if (watched == Memo3 && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (key.modifiers() == Qt::ControlModifier &&
            (key.key() == Qt::Key_Up || key.key() == Qt::Key_Down)) {
            bool recalled = false;
            Run([this, &recalled, older = key.key() == Qt::Key_Up] {
                recalled = RecallSent(older);
            });
            return recalled;
        }
    }
    if (watched == Memo3 && event->type() == QEvent::KeyPress)
        return FilterKeyPress(static_cast<const QKeyEvent&>(*event));
    if (watched == Memo3 && event->type() == QEvent::InputMethod)
        return FilterInputMethod(static_cast<const QInputMethodEvent&>(*event));
    return QWidget::eventFilter(watched, event);
}

void TFrmData::CompleteRepeatCounts() {
    // Made as the box would make it when it became editable, but only once
    // it can be typed into: a completer and its proxy model for every
    // connection's window cost about 4 KB each.
    if (ComboBox2->completer())
        return;
    auto* completer = new QCompleter(ComboBox2->model(), ComboBox2->lineEdit());
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::InlineCompletion);
    completer->setCompletionColumn(ComboBox2->modelColumn());
    ComboBox2->setCompleter(completer);
}

QString TFrmData::PassedByKeyPress(const QString& typed) {
    QString kept;
    for (QChar c : typed) {
        QChar passed = c;
        Run([this, &passed] { Memo3KeyPress(passed); });
        if (!passed.isNull())
            kept += passed;
    }
    return kept;
}

bool TFrmData::FilterKeyPress(const QKeyEvent& key) {
    const QString typed = TypedText(key);
    if (typed.isEmpty())
        return false;
    const QString kept = PassedByKeyPress(typed);
    if (kept == typed)
        return false;
    if (!kept.isEmpty())
        Memo3->insertPlainText(kept);
    return true;
}

bool TFrmData::FilterInputMethod(const QInputMethodEvent& input) {
    // Text composed with an input method is typed text as well.
    const QString typed = input.commitString();
    if (typed.isEmpty())
        return false;
    const QString kept = PassedByKeyPress(typed);
    if (kept == typed)
        return false;
    QInputMethodEvent filtered(input.preeditString(), input.attributes());
    filtered.setCommitString(kept, input.replacementStart(), input.replacementLength());
    QCoreApplication::sendEvent(Memo3, &filtered);
    return true;
}

// ---- File sending ----

void TFrmData::BuildFileSendRow() {
    // Made when the first file is sent: every connection's window would
    // carry it otherwise.
    ScrollSendArea();
    FileSendRow = new QFrame(SendScroll->widget());
    FileSendRow->setObjectName(QStringLiteral("FileSendRow"));
    // Under the send box, beside the column: the text on a line of its own,
    // the bar and the cancel button below it.
    auto* row = new QGridLayout(FileSendRow);
    row->setContentsMargins(6, 2, 4, 2);
    row->setHorizontalSpacing(6);
    row->setVerticalSpacing(2);
    FileSendLabel = new platform::ElidingLabel(FileSendRow);
    FileSendLabel->setObjectName(QStringLiteral("FileSendLabel"));
    FileSendLabel->setMinimumWidth(60);
    row->addWidget(FileSendLabel, 0, 0, 1, 2);
    FileSendBar = new QProgressBar(FileSendRow);
    FileSendBar->setObjectName(QStringLiteral("FileSendBar"));
    FileSendBar->setRange(0, 1000);
    FileSendBar->setTextVisible(false);
    row->addWidget(FileSendBar, 1, 0);
    FileSendCancel = AddButton(FileSendRow, "FileSendCancel", QStringLiteral("取消(&C)"), 60, 23);
    row->addWidget(FileSendCancel, 1, 1);
    connect(FileSendCancel, &QPushButton::clicked, this,
            [this] { Run([this] { CancelFileSend(); }); });
    memoColumn_->addWidget(FileSendRow);
}

void TFrmData::SendFileButtonClick() {
    SB_ASSERT_UI_THREAD();
    if (!MySocket)
        return;
    const QString path = platform::GetOpenFileName(QStringLiteral("选择要发送的文件"));
    if (!path.isEmpty() && MySocket)
        SendFile(path);
}

bool TFrmData::RefuseFileSend(const TMySocket* record) {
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

void TFrmData::SendFile(const QString& path) {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record || RefuseFileSend(record))
        return;
    auto send = std::make_unique<FileSend>();
    if (!send->Open(path)) {
        platform::ShowMessage(QStringLiteral("无法读取文件,文件未发送!\n%1\n%2")
                                  .arg(QDir::toNativeSeparators(path), send->Error()));
        return;
    }
    FileSend::Options options;
    if (SendsDatagrams(record->Type)) {
        TfrmFileSendOptions dialog(fileDatagramSize_, fileDelayMs_, this);
        if (dialog.ShowModal() != platform::mrOk)
            return;
        fileDatagramSize_ = dialog.DatagramSize;
        fileDelayMs_ = dialog.DelayMs;
        options.datagramSize = fileDatagramSize_;
        options.delayMs = fileDelayMs_;
        // The endpoint may have gone, or another file started, meanwhile.
        if (MySocket != record || fileSend_)
            return;
    }
    fileSend_ = send.release();
    fileSend_->setParent(this);
    QString line = LogTools->TimeText() + QStringLiteral(" 发送文件：") +
                   QDir::toNativeSeparators(path) +
                   QStringLiteral("（%1字节）").arg(fileSend_->Size());
    if (options.datagramSize > 0)
        line += QStringLiteral("，每包%1字节，间隔%2毫秒")
                    .arg(options.datagramSize)
                    .arg(options.delayMs);
    Memo2->AppendLine(line);
    if (!FileSendRow)
        BuildFileSendRow();
    ShowFileProgress(0, fileSend_->Size());
    FileSendRow->show();
    ShowInSendArea(FileSendRow);

    connect(fileSend_, &FileSend::Progress, this, &TFrmData::ShowFileProgress);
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
        [this](const std::function<void()>& step) { Run(step); });
}

int TFrmData::PutFilePiece(TMySocket* record, const QByteArray& piece, QString& why) {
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
    SendBytes += piece.size();
    return static_cast<int>(FileSend::Put::Taken);
}

void TFrmData::ShowFileProgress(qint64 sent, qint64 size) {
    const int permille = size > 0 ? static_cast<int>(sent * 1000 / size) : 1000;
    FileSendBar->setValue(permille);
    FileSendLabel->setText(QStringLiteral("正在发送 %1：%2/%3字节（%4%）")
                               .arg(fileSend_ ? QFileInfo(fileSend_->Path()).fileName() : QString())
                               .arg(sent)
                               .arg(size)
                               .arg(permille / 10));
    ShowCounters();
}

void TFrmData::CancelFileSend() {
    SB_ASSERT_UI_THREAD();
    if (fileSend_)
        fileSend_->Cancel();
}

void TFrmData::FileSendEnded(int outcome, const QString& why) {
    FileSend* send = std::exchange(fileSend_, nullptr);
    if (!send)
        return;
    const qint64 sent = send->Sent();
    const qint64 size = send->Size();
    QString line = LogTools->TimeText();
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
    Memo2->AppendLine(line);
    ShowCounters();
    FileSendRow->hide();
    // Ended is emitted from inside the sender's own step.
    send->deleteLater();
}

bool TFrmData::FilterFileDrop(QEvent* event) {
    const auto localFile = [](const QMimeData* data) {
        if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls()[0].isLocalFile())
            return QString();
        return data->urls()[0].toLocalFile();
    };
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        if (localFile(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString path = localFile(drop->mimeData());
        if (path.isEmpty())
            return false;
        drop->acceptProposedAction();
        // After the drop has been delivered: the dialogs that may follow run
        // a loop of their own.
        QMetaObject::invokeMethod(
            this, [this, path] { Run([this, &path] { SendFile(path); }); }, Qt::QueuedConnection);
        return true;
    }
    default:
        return false;
    }
}
