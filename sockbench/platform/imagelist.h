#pragma once

#include <QObject>
#include <QPixmap>

#include <vector>

// The tree's state pictures: eight 16x16 pictures, index 0 being "no picture".
//  1 ringed lamp, lit green   - TCP client connected; accepted connection
//  2 ringed lamp, dark        - TCP client not connected
//  3 computer with green play - TCP server listening
//  4 computer with red stop   - TCP server not listening
//  5 ringed lamp, yellow      - UDP client or UDP server
//  6 yellow sun               - UDP group
//  7 four coloured squares    - the five kind nodes
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(QObject* parent = nullptr);
    int Count() const { return static_cast<int>(pictures_.size()); }
    // The picture at index; a null pixmap for index 0 or out of range.
    QPixmap Picture(int index) const;

private:
    std::vector<QPixmap> pictures_;
};

// Draws state picture index (1..7) at 16x16; a null pixmap otherwise.
QPixmap DrawStatePicture(int index);
