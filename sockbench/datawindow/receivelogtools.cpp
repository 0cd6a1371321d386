#include "datawindow/receivelogtools.h"

#include "datawindow/logfindbar.h"
#include "platform/logmemo.h"
#include "platform/seams.h"
#include "platform/sysutils.h"
#include "receiving/filerecorder.h"
#include "receiving/logtime.h"

#include <QAction>
#include <QFileInfo>
#include <QGroupBox>
#include <QLayout>
#include <QMenu>
#include <QShortcut>

ReceiveLogTools::ReceiveLogTools(QWidget* window, QGroupBox* area, platform::LogMemo* log)
    : QObject(window), area_(area), log_(log), title_(area->title()) {
    LogFile = new FileRecorder(this);
    DataFile = new FileRecorder(this);
    connect(LogFile, &FileRecorder::Failed, this, &ReceiveLogTools::Stopped);
    connect(DataFile, &FileRecorder::Failed, this, &ReceiveLogTools::Stopped);

    FindBar = new LogFindBar(log, area);
    area->layout()->addWidget(FindBar);
    const auto key = [window](const QKeySequence& sequence, auto handler) {
        auto* shortcut = new QShortcut(sequence, window);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window, handler);
    };
    key(QKeySequence::Find, [this] { FindBar->Open(); });
    key(QKeySequence(Qt::Key_F3), [this] { FindBar->FindNext(); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindBar->FindPrevious(); });

    log->SetMenuExtras([this](QMenu& menu) { AddMenuEntries(menu); });
    log->SetLineSink([this](QStringView line) {
        if (!LogFile->Running())
            return;
        QByteArray bytes = line.toUtf8();
        bytes.append('\n');
        LogFile->Write(bytes);
    });
}

ReceiveLogTools::~ReceiveLogTools() {
    if (log_) {
        log_->SetLineSink({});
        log_->SetMenuExtras({});
    }
}

QString ReceiveLogTools::TimeText() const {
    return milliseconds_ ? LogTimeText(true) : platform::CurrentTimeText();
}

void ReceiveLogTools::Received(QByteArrayView data) {
    DataFile->Write(data);
}

void ReceiveLogTools::AddMenuEntries(QMenu& menu) {
    QAction* find = menu.addAction(QStringLiteral("查找(&F)…"), FindBar, &LogFindBar::Open);
    find->setShortcut(QKeySequence::Find);
    QAction* milliseconds = menu.addAction(QStringLiteral("显示毫秒(&T)"));
    milliseconds->setCheckable(true);
    milliseconds->setChecked(milliseconds_);
    connect(milliseconds, &QAction::toggled, this, &ReceiveLogTools::SetMilliseconds);
    menu.addSeparator();
    QAction* logFile = menu.addAction(QStringLiteral("接收转向文件(&R)…"));
    logFile->setCheckable(true);
    logFile->setChecked(LogFile->Running());
    connect(logFile, &QAction::triggered, this, [this] {
        if (LogFile->Running())
            StopLogFile();
        else
            StartLogFile();
    });
    QAction* dataFile = menu.addAction(QStringLiteral("原始数据转向文件(&B)…"));
    dataFile->setCheckable(true);
    dataFile->setChecked(DataFile->Running());
    connect(dataFile, &QAction::triggered, this, [this] {
        if (DataFile->Running())
            StopDataFile();
        else
            StartDataFile();
    });
    if (MoreEntries) {
        menu.addSeparator();
        MoreEntries(menu);
    }
}

bool ReceiveLogTools::StartLogFile() {
    return Start(LogFile, QStringLiteral("接收转向文件"), QStringLiteral("receive.txt"));
}

bool ReceiveLogTools::StartDataFile() {
    return Start(DataFile, QStringLiteral("原始数据转向文件"), QStringLiteral("receive.bin"));
}

void ReceiveLogTools::StopLogFile() {
    LogFile->Stop();
    ShowFiles();
}

void ReceiveLogTools::StopDataFile() {
    DataFile->Stop();
    ShowFiles();
}

bool ReceiveLogTools::Start(FileRecorder* recorder, const QString& caption,
                            const QString& proposed) {
    const QString path = platform::GetSaveFileName(caption, proposed);
    if (path.isEmpty())
        return false;
    QString reason;
    if (!recorder->Start(path, &reason)) {
        platform::ShowMessage(QStringLiteral("无法写入文件: %1\n%2").arg(path, reason));
        return false;
    }
    ShowFiles();
    return true;
}

void ReceiveLogTools::Stopped(const QString& path, const QString& reason) {
    ShowFiles();
    platform::ShowMessage(QStringLiteral("写入文件失败，已停止转向: %1\n%2").arg(path, reason));
}

void ReceiveLogTools::ShowFiles() {
    QStringList files;
    for (const FileRecorder* recorder : {LogFile, DataFile}) {
        if (recorder->Running())
            files << QFileInfo(recorder->Path()).fileName();
    }
    area_->setTitle(files.isEmpty()
                        ? title_
                        : title_ + QStringLiteral(" [转向文件: %1]").arg(files.join(u", ")));
}
