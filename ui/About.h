#pragma once

#include <QDialog>
#include <QLabel>

class QFrame;

// A label that reports clicks and double clicks (the logo, the local root label).
class TClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
signals:
    void clicked();
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseDoubleClickEvent(QMouseEvent *Event) override;
};

// The about box: borderless, modal, centred on the screen; any click on the
// window or its panel closes it, a double click on the logo reveals the motto.
class TFrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAbout(QWidget *Parent = nullptr);

    static void Execute(QWidget *Parent);

    QLabel *LblMotto() const { return FLblMotto; }
    TClickLabel *ImgLogo() const { return FImgLogo; }

protected:
    void mousePressEvent(QMouseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    QFrame *FPnlMain;
    TClickLabel *FImgLogo;
    QLabel *FLblMotto;
};

// The help page: beside the program ("veldrun.htm"), else in the installed
// tree's share/doc/veldrun/. The path beside the program when neither exists.
QString HelpFilePath();
