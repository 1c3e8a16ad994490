#pragma once

// Helpers for driving modal dialogs in offscreen widget tests.

#include "KtxMisc.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs Act on the next modal dialog of type T once its event loop runs. A dialog the
// test forgets to close is rejected after ten seconds so a fault cannot hang the suite.
template <class T>
void WhenModal(std::function<void(T *)> Act)
{
    QTimer::singleShot(0, [Act] {
        auto *Dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        ASSERT_NE(Dialog, nullptr) << "expected modal dialog not shown";
        QPointer<QWidget> Guard(Dialog);
        QTimer::singleShot(10000, [Guard] {
            if (Guard && Guard->isVisible())
                Guard->close();
        });
        Act(Dialog);
    });
}

inline void PressKey(QWidget *Target, int Key, Qt::KeyboardModifiers Mods = Qt::NoModifier)
{
    QKeyEvent Press(QEvent::KeyPress, Key, Mods);
    QApplication::sendEvent(Target, &Press);
    QKeyEvent Release(QEvent::KeyRelease, Key, Mods);
    QApplication::sendEvent(Target, &Release);
}

inline void TypeText(QWidget *Target, const QString &Text)
{
    for (QChar c : Text) {
        QKeyEvent Press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Target, &Press);
    }
}

template <class T>
T *Child(QWidget *Parent, const QString &Name)
{
    T *w = Parent->findChild<T *>(Name);
    EXPECT_NE(w, nullptr) << Name.toStdString();
    return w;
}

// Records every message instead of showing it; answers Result.
struct TMessageRecorder {
    struct TMessage {
        QString Headline, Text, Buttons;
        int Flags;
    };
    QList<TMessage> Messages;
    explicit TMessageRecorder(int Result = 1)
    {
        SetMsgBoxProcs(nullptr, nullptr,
                       [this, Result](const QString &Headline, const QString &Text, const QString &Buttons, int Flags,
                                      QObject *) {
                           Messages.append({Headline, Text, Buttons, Flags});
                           return Result;
                       });
    }
    ~TMessageRecorder() { SetMsgBoxProcs(nullptr, nullptr, nullptr); }
};
