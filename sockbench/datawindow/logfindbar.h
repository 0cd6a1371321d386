#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
namespace platform {
class LogMemo;
}

// The bar under a data window's log that searches it: the text, "上一个" and
// "下一个", case sensitivity and a note (went round the end, not found).
// Hidden until Open; every occurrence in the lines on show is marked while
// the bar is open. Enter finds the next occurrence, Shift+Enter the previous
// one, Esc closes the bar and gives the focus back to the log.
class LogFindBar : public QFrame {
    Q_OBJECT
public:
    LogFindBar(platform::LogMemo* log, QWidget* parent = nullptr);

    // Shows the bar with the focus in its text, all of it selected.
    void Open();
    void Close();
    // Finds the next (previous) occurrence and tells in the note how it went;
    // opens the bar instead when there is no text to find yet.
    void FindNext();
    void FindPrevious();

    QLineEdit* Edit;
    QPushButton* Previous;
    QPushButton* Next;
    QCheckBox* MatchCase;
    QLabel* Note;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Find(bool backwards);
    void Mark();

    platform::LogMemo* log_;
};
