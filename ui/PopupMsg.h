#pragma once

#include "KtxMisc.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

// A borderless status popup centred over a window; at most one exists at a time.
// It only grows: a shorter text keeps the larger size. The user cannot close it.
class TFrmPopupMsg : public QWidget {
    Q_OBJECT
public:
    // Creates and shows the popup when none exists (over OwnerForm, else over the
    // main window, else on the screen), then shows Text with the alignment.
    static void ShowMsg(const QString &Text, QWidget *OwnerForm, TAlignment Align);
    // Frees the popup if one exists.
    static void Hide();
    // The popup now shown, or none.
    static TFrmPopupMsg *Instance();

    const QString &Text() const { return FText; }
    TAlignment Align() const { return FAlign; }
    int EmQuad() const { return FEmQuad; }
    QColor BgColor() const { return FBgColor; }
    QColor BorderColor() const { return FBorderColor; }

protected:
    void paintEvent(QPaintEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;

private:
    explicit TFrmPopupMsg(QWidget *Owner);
    void SetText(const QString &Text, TAlignment Align);
    void FitSize();
    void PaintNow();
    QRect TextRect() const;

    QPointer<QWidget> FOwner;
    QString FText;
    int FEmQuad = 1;
    int FTextWidth = 0;
    int FTextHeight = 0;
    TAlignment FAlign = taCenter;
    QColor FBgColor;
    QColor FBorderColor;
};
