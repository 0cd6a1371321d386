#include "endpoint/mysocket.h"
#include "platform/imagelist.h"
#include "platform/treeview.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Share of the picture's pixels whose colour passes the test.
template <class Test> double Share(const QPixmap& picture, Test test) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    int hits = 0;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Mostly transparent pixels count neither as hits nor in the total, so the share
            // refers to the drawn shape and not to the whole square.
            if (c.alpha() < 128)
                continue;
            ++opaque;
            if (test(c))
                ++hits;
        }
    }
    // A picture with nothing opaque gives 0 instead of a division by zero; it would pass an upper
    // bound but fail a lower one.
    return opaque ? double(hits) / opaque : 0;
}

// The average colour of the picture's central 6x6 pixels.
QColor Centre(const QPixmap& picture) {
    const QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    int r = 0, g = 0, b = 0;
    // Indices 5 to 10 are the middle of a 16x16 picture and give 6 x 6 = 36 pixels, the divisor
    // used below; change the bounds and the divisor together.
    for (int y = 5; y < 11; ++y) {
        for (int x = 5; x < 11; ++x) {
            const QColor c = image.pixelColor(x, y);
            r += c.red();
            g += c.green();
            b += c.blue();
        }
    }
    return QColor(r / 36, g / 36, b / 36);
}

// The limits of the five colour tests keep them apart, so no pixel passes two of them: green needs
// red below 120, for example, where yellow needs it above 200.
bool Green(const QColor& c) {
    return c.green() > 150 && c.red() < 120 && c.blue() < 120;
}
bool Red(const QColor& c) {
    return c.red() > 180 && c.green() < 80 && c.blue() < 80;
}
bool Yellow(const QColor& c) {
    return c.red() > 200 && c.green() > 150 && c.blue() < 120;
}
bool Dark(const QColor& c) {
    // Lightness is the mean of the largest and smallest channel, so even the weakest pure green
    // that passes Green, (0, 151, 0), has 75 and is not dark.
    return c.lightness() < 70;
}
bool Blue(const QColor& c) {
    return c.blue() > 180 && c.red() < 100;
}

} // namespace

class TestTreeView : public QObject {
    Q_OBJECT
private slots:
    void imageListHoldsEightPictures();
    void picturesMatchTheirMeaning();
    void nodesCarryDataAndStateImages();
    void deletingANodeDeletesItsChildren();
    void changeReportsTheSelectedNode();
    void treeLooksAsDesigned();
};

void TestTreeView::imageListHoldsEightPictures() {
    TImageList images;
    QCOMPARE(images.Count(), 8);
    // Index 0 is counted but holds no picture, so the usable ones are 1 to 7; index 8, one past
    // the end, must give a null pixmap as well.
    QVERIFY(images.Picture(0).isNull());
    QVERIFY(images.Picture(8).isNull());
    QList<QImage> seen;
    for (int i = 1; i <= 7; ++i) {
        const QPixmap picture = images.Picture(i);
        QCOMPARE(picture.size(), QSize(16, 16));
        const QImage image = picture.toImage();
        // QImage compares by content, so two indices that yield the same drawing fail here.
        QVERIFY2(!seen.contains(image), qPrintable(QString::number(i)));
        seen << image;
    }
}

void TestTreeView::picturesMatchTheirMeaning() {
    TImageList images;
    // The lamps: judged by the colour of their centre.
    QVERIFY(Green(Centre(images.Picture(1))));
    QVERIFY(Dark(Centre(images.Picture(2))));
    QVERIFY(Yellow(Centre(images.Picture(5))));
    // The computers: a green play arrow, a red stop square.
    QVERIFY(Share(images.Picture(3), Green) > 0.08);
    // Each computer is tested for its own colour and against the other's, so swapped pictures
    // fail. With all 256 pixels opaque, 0.08 means at least 21 pixels and 0.02 at most 5, which
    // leaves room for a few stray ones.
    QVERIFY(Share(images.Picture(3), Red) < 0.02);
    QVERIFY(Share(images.Picture(4), Red) > 0.08);
    QVERIFY(Share(images.Picture(4), Green) < 0.02);
    // The sun is yellow; the kind picture has squares of several colours.
    QVERIFY(Share(images.Picture(6), Yellow) > 0.3);
    QVERIFY(Share(images.Picture(7), Red) > 0.1);
    QVERIFY(Share(images.Picture(7), Blue) > 0.1);
    QVERIFY(Share(images.Picture(7), Yellow) > 0.1);
}

void TestTreeView::nodesCarryDataAndStateImages() {
    TImageList images;
    TTreeView tree;
    // The tree is given only the list's address; images is declared first and therefore destroyed
    // after the tree.
    tree.SetStateImages(&images);
    TTreeNode* kindNode = tree.AddChild(nullptr, QStringLiteral("UDP Client"));
    kindNode->SetStateIndex(7);
    QCOMPARE(tree.TopCount(), 1);
    QCOMPARE(tree.TopItem(0), kindNode);
    QVERIFY(!kindNode->Data);
    QVERIFY(!kindNode->Parent());

    TMySocket record;
    TTreeNode* endpoint = tree.AddChild(kindNode, QStringLiteral("192.168.1.20[60000]"));
    endpoint->Data = &record;
    endpoint->SetStateIndex(5);
    kindNode->Expand();
    QVERIFY(kindNode->isExpanded());
    QCOMPARE(endpoint->Parent(), kindNode);
    QCOMPARE(kindNode->Count(), 1);
    QCOMPARE(kindNode->Item(0), endpoint);
    QCOMPARE(endpoint->Text(), QStringLiteral("192.168.1.20[60000]"));
    QCOMPARE(endpoint->StateIndex(), 5);
    // Compared as images because the icon may hand back a different pixmap object with the same
    // pixels.
    QCOMPARE(endpoint->icon(0).pixmap(16, 16).toImage(), images.Picture(5).toImage());
    // State 0 selects the empty entry of the list, which is how a node loses its icon.
    endpoint->SetStateIndex(0);
    QVERIFY(endpoint->icon(0).isNull());

    // Two endpoints may carry the same label.
    TTreeNode* twin = tree.AddChild(kindNode, QStringLiteral("192.168.1.20[60000]"));
    // Labels do not identify a node; code that needs a certain endpoint has to keep its pointer or
    // go by Data.
    QVERIFY(twin != endpoint);
    QCOMPARE(kindNode->Count(), 2);
}

void TestTreeView::deletingANodeDeletesItsChildren() {
    TTreeView tree;
    TTreeNode* kindNode = tree.AddChild(nullptr, QStringLiteral("TCP Server"));
    TTreeNode* server = tree.AddChild(kindNode, QStringLiteral("10.0.0.1[60000]"));
    tree.AddChild(server, QStringLiteral("10.0.0.2[5000]"));
    tree.AddChild(server, QStringLiteral("10.0.0.3[5001]"));
    TTreeNode* other = tree.AddChild(kindNode, QStringLiteral("10.0.0.1[60001]"));
    // Only direct children count: the server has two, and kindNode also has two, not four.
    QCOMPARE(server->Count(), 2);
    tree.Delete(server);
    // From here on the checks go through the parent, since server is no longer valid. The count
    // falls from 2 to 1 and other moves up from index 1 to 0.
    QCOMPARE(kindNode->Count(), 1);
    QCOMPARE(kindNode->Item(0), other);
}

void TestTreeView::changeReportsTheSelectedNode() {
    TTreeView tree;
    TTreeNode* first = tree.AddChild(nullptr, QStringLiteral("TCP Server"));
    TTreeNode* second = tree.AddChild(nullptr, QStringLiteral("TCP Client"));
    // The spy starts after both nodes were added, so it records only what the selection calls
    // below cause.
    QSignalSpy changes(&tree, &TTreeView::Change);
    QVERIFY(!tree.Selected());
    tree.SetSelected(second);
    QCOMPARE(tree.Selected(), second);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes[0][0].value<TTreeNode*>(), second);
    tree.SetSelected(second);
    // Selecting the node that is already selected sends nothing, so the count stays at 1.
    QCOMPARE(changes.size(), 1);
    tree.SetSelected(first);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes[1][0].value<TTreeNode*>(), first);
    tree.SetSelected(nullptr);
    QVERIFY(!tree.Selected());
    // Clearing the selection is silent too: a listener that must know about it has to ask
    // Selected().
    QCOMPARE(changes.size(), 2);
}

void TestTreeView::treeLooksAsDesigned() {
    TTreeView tree;
    QCOMPARE(tree.editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!tree.rootIsDecorated());
    QCOMPARE(tree.indentation(), 19);
    QCOMPARE(tree.palette().color(QPalette::Base), QColor(251, 250, 240));
    // With equal colours the selected node looks the same when the window loses focus.
    QCOMPARE(tree.palette().color(QPalette::Inactive, QPalette::Highlight),
             tree.palette().color(QPalette::Active, QPalette::Highlight));
    // Without tracking, Qt delivers mouse moves to a widget only while a button is held down.
    QVERIFY(tree.hasMouseTracking());
}

QTEST_MAIN(TestTreeView)
#include "tst_treeview.moc"
