#include "datapanel.h"

#include "datawindow/datasender.h"
#include "datawindow/receivelogtools.h"
#include "datawindow/sendoptionspanel.h"
#include "datawindow/snippetstore.h"
#include "datawindow/trafficchart.h"
#include "dialogs/autoreplydialog.h"
#include "dialogs/connoptions.h"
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
#include <QMenu>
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

QString OptionsCaption(bool open) {
    return open ? QStringLiteral("发送选项(&O) ▾") : QStringLiteral("发送选项(&O) ▸");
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

int GroupSendTo(TMySocket* record, const QByteArray& data) {
    // The port part stays as it is: the group port, or the port the latest
    // group datagram came from.
    record->GroupAddr.sin_addr.s_addr =
        winsock::inet_addr(platform::ToCodePage(record->GroupIP).constData());
    return winsock::sendto(record->GroupSock, data.constData(), static_cast<int>(data.size()), 0,
                           reinterpret_cast<const sockaddr*>(&record->GroupAddr),
                           static_cast<int>(sizeof(sockaddr_in)));
}

bool GroupSendText(TMySocket* record, const QByteArray& data) {
    if (!record)
        return false;
    const int n = GroupSendTo(record, data);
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
    wire(SendFileButton, &QPushButton::clicked, &TFrmData::SendFileButtonClick);
    // Drops land on the memo's viewport.
    Memo3->viewport()->installEventFilter(this);
    LogTools = new ReceiveLogTools(this, GroupBox3, Memo2);
    LogTools->MoreEntries = [this](QMenu& menu) {
        QAction* chart = menu.addAction(QStringLiteral("流量图表(&G)"));
        chart->setCheckable(true);
        chart->setChecked(ChartShown());
        connect(chart, &QAction::toggled, this, &TFrmData::ShowChart);
    };
    Sender = new DataSender(*this);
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
    Sender->EndAll();
}

void TFrmData::Release() {
    SB_ASSERT_UI_THREAD();
    if (released_)
        return;
    released_ = true;
    MySocket = nullptr;
    QWidget* frame = Frame();
    if (Chart)
        Chart->hide();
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

// ---- What the main window shows in the window ----

void TFrmData::ShowEndpointStatus() {
    SB_ASSERT_UI_THREAD();
    const TMySocket* record = MySocket;
    if (!record)
        return;
    // The window's start and stop buttons are shown only by the TCP kinds,
    // each shown or hidden once at the end: hiding a shown button to show it
    // again asks the display where the mouse is, twice.
    bool showStart = false;
    bool showStop = false;

    const bool active = record->Active == 1;
    // The start and stop buttons of the TCP kinds: one of them is usable.
    auto setUpButtons = [&](const QString& start, bool startShown, const QString& stop) {
        Button5->setText(start);
        showStart = startShown;
        Button5->setEnabled(!active);
        Button6->setText(stop);
        showStop = true;
        Button6->setEnabled(active);
    };
    // Shared by the kinds that have a peer.
    auto showPeer = [this, record](const QString& linkState) {
        platform::SetCaption(Label1, linkState);
        platform::SetCaption(Label2, QStringLiteral("Socket创建时间:") + record->CreateTime);
        platform::SetCaption(Label3, QStringLiteral("对方IP:") + record->RemoteIP);
        platform::SetCaption(Label4,
                             QStringLiteral("对方端口:") + QString::number(record->RemotePort));
        platform::SetCaption(Label5, QString());
        platform::SetCaption(Label6,
                             QStringLiteral("本地端口:") + QString::number(record->LocalPort));
    };
    const QString linkState = active ? QStringLiteral("已连接") : QStringLiteral("已断开");

    switch (record->Type) {
    case EndpointKind::TcpServer:
        platform::SetCaption(Label1, active ? QStringLiteral("已启动") : QStringLiteral("已停止"));
        platform::SetCaption(Label2, QStringLiteral("Socket服务器创建时间:") + record->CreateTime);
        platform::SetCaption(Label3, QString());
        platform::SetCaption(Label4, QString());
        platform::SetCaption(Label5, QString());
        platform::SetCaption(Label6,
                             QStringLiteral("本地端口:") + QString::number(record->LocalPort));
        setUpButtons(QStringLiteral("启动监听"), true, QStringLiteral("停止监听"));
        break;
    case EndpointKind::TcpServerClient:
        showPeer(linkState);
        setUpButtons(QStringLiteral("连接"), false, QStringLiteral("断开"));
        break;
    case EndpointKind::TcpClient:
        showPeer(!active && Reconnect->Retrying() ? QStringLiteral("正在重连…") : linkState);
        setUpButtons(QStringLiteral("连接"), true, QStringLiteral("断开"));
        // "断开" also ends the retrying.
        Button6->setEnabled(active || Reconnect->Retrying());
        break;
    case EndpointKind::UdpClient:
    case EndpointKind::UdpServer:
        showPeer(QString());
        break;
    case EndpointKind::UdpGroup:
        platform::SetCaption(Label1, QString());
        platform::SetCaption(Label2, QStringLiteral("Socket创建时间:") + record->CreateTime);
        platform::SetCaption(Label3, QStringLiteral("组播地址:") + record->LocalIP);
        platform::SetCaption(Label4,
                             QStringLiteral("组播端口:") + QString::number(record->LocalPort));
        platform::SetCaption(Label5, QString());
        platform::SetCaption(Label6, QString());
        break;
    }
    Button5->setVisible(showStart);
    Button6->setVisible(showStop);
    ButtonConnOptions->setVisible(IsTcp(record->Type));
}

void TFrmData::ShowReceived(const QByteArray& data) {
    const QString hex = CheckBox2->isChecked() ? HexDisplayText(data) : QString();
    Memo2->AppendLine(LogTools->TimeText() + QStringLiteral(" 收到数据：") + hex +
                      ShownText(data, Encoding()));
    LogTools->Received(data);
    RecvBytes += data.size();
    if (Chart)
        Chart->Received(data.size());
    ShowCounters();
}

void TFrmData::CountSent(qint64 bytes) {
    SendBytes += bytes;
    if (Chart)
        Chart->Sent(bytes);
}

// ---- Traffic chart ----

bool TFrmData::ChartShown() const {
    return Chart && !Chart->isHidden();
}

void TFrmData::ShowChart(bool on) {
    SB_ASSERT_UI_THREAD();
    if (on && !Chart) {
        // A window of its own beside the data window: the receive area has
        // a fixed height, and nothing of the data window moves for it.
        Chart = new TrafficChart(this);
        Chart->setWindowFlag(Qt::Tool);
        // Named after the endpoint's node, as several windows may chart.
        const QString name = MySocket && MySocket->Node ? MySocket->Node->Text() : QString();
        Chart->setWindowTitle(name.isEmpty() ? QStringLiteral("流量图表")
                                             : QStringLiteral("流量图表 - ") + name);
        Chart->resize(Chart->sizeHint());
        Chart->move(Frame()->mapToGlobal(QPoint(Frame()->width() / 2, 0)));
    }
    if (Chart)
        Chart->setVisible(on);
}

void TFrmData::LogLine(const QString& text) {
    Memo2->AppendLine(LogTools->TimeText() + u' ' + text);
}

void TFrmData::OfferWebReply() {
    ckwebsvr->show();
}

bool TFrmData::WebReplyChosen() const {
    return ckwebsvr->isChecked();
}

// ---- Sending ----

void TFrmData::Button11Click() {
    SB_ASSERT_UI_THREAD();
    Sender->SendTyped();
}

void TFrmData::TimerButtonClick() {
    SB_ASSERT_UI_THREAD();
    Sender->ToggleTimedSend();
}

bool TFrmData::TimedSendRunning() const {
    return Sender->TimedSendRunning();
}

const SendHistory& TFrmData::SentTexts() const {
    return Sender->History();
}

bool TFrmData::AnswerReceived(const QByteArray& data) {
    return Sender->AnswerReceived(data);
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
                recalled = Sender->RecallSent(older);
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

void TFrmData::SendFile(const QString& path) {
    Sender->SendFile(path);
}

void TFrmData::CancelFileSend() {
    Sender->CancelFileSend();
}

FileSend* TFrmData::CurrentFileSend() const {
    return Sender->CurrentFileSend();
}

void TFrmData::ShowFileProgress(qint64 sent, qint64 size) {
    const int permille = size > 0 ? static_cast<int>(sent * 1000 / size) : 1000;
    FileSendBar->setValue(permille);
    FileSendLabel->setText(
        QStringLiteral("正在发送 %1：%2/%3字节（%4%）")
            .arg(CurrentFileSend() ? QFileInfo(CurrentFileSend()->Path()).fileName() : QString())
            .arg(sent)
            .arg(size)
            .arg(permille / 10));
    ShowCounters();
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

// ---- Send options ----

void TFrmData::BuildSendOptions() {
    SendOptionsButton->setText(OptionsCaption(false));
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
                [this, handler] { Run([this, handler] { (this->*handler)(); }); });
    };
    wire(SendOptions->TimerButton, &TFrmData::TimerButtonClick);
    wire(SendOptions->SaveSnippet, &TFrmData::SaveSnippetClick);
    wire(SendOptions->DeleteSnippet, &TFrmData::DeleteSnippetClick);
    connect(SendOptions->HistoryBox, &QComboBox::activated, this, [this](int index) {
        Run([this, index] {
            if (index >= 0 && index < Sender->History().Entries().size())
                Memo3->SetText(Sender->History().Entries().at(index));
        });
    });
    connect(SendOptions->SnippetBox, &QComboBox::activated, this,
            [this](int index) { Run([this, index] { SnippetChosen(index); }); });
    // Ticking the box starts every counter afresh.
    connect(SendOptions->TemplateBox, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            Sender->ResetTemplateCounters();
    });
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

bool TFrmData::SendTemplates() const {
    return SendOptions && SendOptions->TemplateBox->isChecked();
}

void TFrmData::SetSendTemplates(bool on) {
    if (on || SendOptions)
        Options()->TemplateBox->setChecked(on);
}

void TFrmData::ShowHistory() {
    if (!SendOptions)
        return;
    QComboBox* box = SendOptions->HistoryBox;
    box->clear();
    for (const QString& entry : Sender->History().Entries()) {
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

// ---- Automatic replies and the connection's options ----

void TFrmData::ButtonAutoReplyClick() {
    SB_ASSERT_UI_THREAD();
    if (!MySocket)
        return;
    // The dialog edits ReplyRules in place on "确定". The window outlives
    // its own handler even if the endpoint is deleted meanwhile (Release).
    TfrmAutoReply dialog(ReplyRules, this);
    dialog.ShowModal();
}

void TFrmData::ButtonConnOptionsClick() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = MySocket;
    if (!record)
        return;
    const bool client = record->Type == EndpointKind::TcpClient;
    TfrmConnOptions dialog(
        {Reconnect->Enabled(), Reconnect->IntervalMs(), Reconnect->Unit(), KeepAlive}, client,
        this);
    if (dialog.ShowModal() != platform::mrOk || MySocket != record)
        return;
    const TfrmConnOptions::Options& chosen = dialog.Result();
    Reconnect->SetEnabled(client && chosen.reconnect, chosen.intervalMs, chosen.unit);
    KeepAlive = chosen.keepAlive;
    // The connection that is up now follows at once.
    platform::TCustomWinSocket* connection = nullptr;
    if (auto* component = qobject_cast<platform::TClientSocket*>(record->Socket))
        connection = component->Socket();
    else
        connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket);
    if (connection && connection->Connected())
        connection->SetKeepAlive(KeepAlive);
    emit EndpointChanged(record);
}
