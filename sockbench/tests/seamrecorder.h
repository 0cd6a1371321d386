#pragma once

#include "platform/modalform.h"
#include "platform/seams.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>

// Answers every seam while it lives and records what was shown: message and
// error boxes (answered at once), pages to open (never opened) and modal
// dialogs (answered by the queued answers, in order; without one left the
// dialog is closed with its close box), save-file dialogs (answered with
// savePath) and open-file dialogs (answered with openPath).
class SeamRecorder {
public:
    using ModalAnswer = std::function<void(platform::TModalForm&)>;

    SeamRecorder() {
        previous_ = platform::SetAnswerers(platform::Answerers{
            [this](const platform::ShownBox& box) {
                boxes.append(box);
                if (onBox)
                    onBox(box);
            },
            [this](platform::TModalForm& form) {
                modalForms.append(form.objectName());
                if (answers.empty())
                    return;
                ModalAnswer answer = std::move(answers.front());
                answers.pop_front();
                answer(form);
            },
            [this](const QUrl& url) { urls.append(url); },
            {},
            [this](const QString& caption, const QString&) {
                fileDialogs.append(caption);
                return savePath;
            },
            [this](const QString& caption, const QString&) {
                fileDialogs.append(caption);
                return openPath;
            },
        });
    }
    ~SeamRecorder() { platform::SetAnswerers(std::move(previous_)); }
    SeamRecorder(const SeamRecorder&) = delete;
    SeamRecorder& operator=(const SeamRecorder&) = delete;

    QStringList Texts(platform::BoxKind kind) const {
        QStringList texts;
        for (const auto& box : boxes) {
            if (box.kind == kind)
                texts << box.text;
        }
        return texts;
    }
    QStringList Messages() const { return Texts(platform::BoxKind::Message); }
    QStringList Errors() const { return Texts(platform::BoxKind::Error); }

    QList<platform::ShownBox> boxes;
    QList<QUrl> urls;
    QStringList modalForms;
    std::deque<ModalAnswer> answers;
    // Captions of the save-file dialogs shown, and the path each answers
    // with (empty: cancelled).
    QStringList fileDialogs;
    QString savePath;
    // The path that the open-file dialogs answer with (empty: cancelled).
    QString openPath;
    // Runs when a box is shown, after it was recorded.
    std::function<void(const platform::ShownBox&)> onBox;

private:
    platform::Answerers previous_;
};
