/*
 * Supplies the fixed texts, links and pictures of the main window and the default web reply. The
 * functions keep no state: texts are built from literals on every call, and pictures are painted
 * with QPainter instead of being loaded from files. The pixmaps need a running QGuiApplication, so
 * they cannot be made during static initialisation. The site constant feeds the links and the
 * contact line, the version macro the caption.
 */
#include "mainwindow/productinfo.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#ifndef SOCKBENCH_VERSION
// Used only when the build sets no version. A replacement must be a quoted string literal, because
// Caption() hands it to QLatin1String; this default makes the caption end in V1.0.0.
#define SOCKBENCH_VERSION "1.0.0"
#endif

namespace productinfo {

namespace {
// The closing slash is needed: the product links append their folder directly. The link inside
// WebPageLines() is written out separately and does not follow a change made here.
const char kSite[] = "https://sockbench.example.org/";
} // namespace

QString Caption() {
    return QStringLiteral("sockbench 网络调试工具 V%1").arg(QLatin1String(SOCKBENCH_VERSION));
}

QString Product1Name() {
    return QStringLiteral("sockbench 网络调试工具");
}

QStringList Product1Features() {
    return {
        QStringLiteral("· TCP 服务器、TCP 客户端"),
        QStringLiteral("· UDP 客户端、UDP 服务器、UDP 组播"),
        QStringLiteral("· 文本或十六进制收发，可重复发送"),
        QStringLiteral("· 每个连接一个数据窗口，收发字节统计"),
        QStringLiteral("· 简易 Web 应答，便于浏览器测试"),
    };
}

QUrl Product1Url() {
    return QUrl(QString::fromLatin1(kSite) + QStringLiteral("sockbench/"));
}

QString Product2Name() {
    return QStringLiteral("libTolvex PLC TCP 功能块库");
}

QStringList Product2Features() {
    return {
        QStringLiteral("· 为 PLC 程序提供六个 TCP 功能块"),
        QStringLiteral("· 监听、接受、连接、发送、接收、关闭"),
        QStringLiteral("· 套接字操作在工作线程中执行，不阻塞 PLC 任务"),
        QStringLiteral("· 毫秒级超时，明确的错误代码"),
    };
}

QUrl Product2Url() {
    return QUrl(QString::fromLatin1(kSite) + QStringLiteral("libtolvex/"));
}

QString ContactLine() {
    return QStringLiteral("联系我们：sockbench 开发组  %1").arg(QLatin1String(kSite));
}

QString ContactDetails() {
    return QStringLiteral("sockbench 开发组  team@sockbench.example.org");
}

QUrl HomeUrl() {
    return QUrl(QString::fromLatin1(kSite));
}

QPixmap Product1Picture() {
    // Two computers linked by a cable.
    QPixmap picture(48, 48);
    // A new pixmap has undefined content, so it is cleared before painting; the corners then let
    // the background through.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Each origin is the top left of a 20 by 15 case, with the 14 by 9 screen inset by 3 on every
    // side.
    for (const QPointF origin : {QPointF(2, 6), QPointF(26, 22)}) {
        p.setPen(QPen(QColor(50, 60, 80), 1.2));
        p.setBrush(QColor(210, 214, 222));
        p.drawRoundedRect(QRectF(origin, QSizeF(20, 15)), 2, 2);
        p.setBrush(QColor(50, 110, 190));
        p.drawRect(QRectF(origin + QPointF(3, 3), QSizeF(14, 9)));
    }
    p.setPen(QPen(QColor(230, 120, 20), 2.5));
    // Without this the open cable path would be filled with the blue still set from the last
    // screen.
    p.setBrush(Qt::NoBrush);
    QPainterPath cable;
    cable.moveTo(12, 22);
    // Runs from just under the first case's bottom centre (2 + 10 = 12) to the second's top centre
    // (26 + 10 = 36, 22); the control points make it sag first and then rise.
    cable.cubicTo(12, 40, 36, 8, 36, 22);
    p.drawPath(cable);
    return picture;
}

QPixmap Product2Picture() {
    // A controller module with terminals and status lamps.
    QPixmap picture(48, 48);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    p.setBrush(QColor(200, 200, 195));
    p.drawRoundedRect(QRectF(6, 4, 36, 40), 3, 3);
    p.setBrush(QColor(70, 70, 75));
    p.drawRect(QRectF(10, 8, 28, 8));
    // Centres fall at x = 13, 20, 27 and 34, amber first and then alternating with green.
    for (int i = 0; i < 4; ++i) {
        p.setBrush(i % 2 ? QColor(40, 200, 60) : QColor(240, 180, 20));
        p.drawEllipse(QPointF(13 + i * 7, 24), 2.2, 2.2);
    }
    p.setBrush(QColor(160, 160, 155));
    // Terminals start every 4.8 and are 3.2 wide, leaving gaps of 1.6; the last ends at 37.2,
    // inside the case's right edge at 42.
    for (int i = 0; i < 6; ++i)
        p.drawRect(QRectF(10 + i * 4.8, 32, 3.2, 8));
    return picture;
}

QPixmap LogoPicture() {
    QPixmap picture(24, 24);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 24);
    fill.setColorAt(0, QColor(80, 150, 230));
    fill.setColorAt(1, QColor(20, 70, 160));
    // No outline while the gradient is filled; the white pen set afterwards draws the mark on top.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(QPointF(6, 15), QPointF(12, 9));
    p.drawLine(QPointF(12, 9), QPointF(18, 15));
    p.drawPoint(QPointF(12, 18));
    return picture;
}

QPixmap ToolBarTile() {
    QPixmap tile(8, 35);
    QPainter p(&tile);
    QLinearGradient fill(0, 0, 0, 35);
    fill.setColorAt(0, QColor(196, 222, 248));
    fill.setColorAt(0.5, QColor(166, 202, 240));
    fill.setColorAt(1, QColor(132, 176, 226));
    // The fill covers every pixel, so no transparent clearing is needed. Colour varies only from
    // top to bottom, which lets the tile repeat sideways without a seam.
    p.fillRect(tile.rect(), fill);
    p.setPen(QColor(110, 150, 205));
    // Row 34 is the last of the 35, and columns 0 to 7 span the full width, so repeated tiles show
    // one unbroken bottom line.
    p.drawLine(0, 34, 7, 34);
    return tile;
}

QStringList WebHeadLines() {
    // The entries hold no line ends and no closing empty line; HTTP needs that empty line between
    // this head and the page.
    return {
        QStringLiteral("HTTP/1.1 200 OK"),       QStringLiteral("Server: Microsoft-IIS/5.1"),
        QStringLiteral("X-Powered-By: ASP.NET"), QStringLiteral("Content-Type: text/html"),
        QStringLiteral("Accept-Ranges: bytes"),  QStringLiteral("ETag: \"0c76c133e39c71:8f6\""),
    };
}

QStringList WebPageLines() {
    // The page declares gb2312, so it has to be sent in a matching encoding for the Chinese text
    // to show properly. Empty entries are blank lines of the page.
    return {
        QStringLiteral("<html>"),
        QString(),
        QStringLiteral("<head>"),
        QStringLiteral("<meta http-equiv=\"Content-Language\" content=\"zh-cn\">"),
        QStringLiteral("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"),
        QStringLiteral("<title>New Page 1</title>"),
        QStringLiteral("</head>"),
        QString(),
        QStringLiteral("<body>"),
        QString(),
        QStringLiteral("<div align=\"center\">"),
        QStringLiteral("<p>&nbsp;</p>"),
        QStringLiteral("<p>"),
        QStringLiteral("<font face=\"宋体\" size=\"2\">"),
        QStringLiteral("本页由 sockbench 开发组的 sockbench 网络调试工具发出"),
        QStringLiteral("</font>"),
        QStringLiteral("</p>"),
        QStringLiteral("<p>"),
        QStringLiteral("<font face=\"宋体\" size=\"2\">"),
        QStringLiteral("<a href=\"https://sockbench.example.org/\">访问 sockbench 开发组网站</a>"),
        QStringLiteral("</font>"),
        QStringLiteral("</p>"),
        QStringLiteral("</div>"),
        QString(),
        QStringLiteral("</body>"),
        QStringLiteral("</html>"),
    };
}

} // namespace productinfo
