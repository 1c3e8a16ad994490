#pragma once

#include <QDialog>
#include <QFont>
#include <QString>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QWidget;

// ---- Text measurement and wrapping shared by the message box and the popup ----
// Every measure is in logical (device-independent) pixels of the given font.
// Multi-line results use CR LF between lines.

// Number of leading UTF-16 units of Text whose rendered extent fits into Width;
// when not even one fits, the whole length (so a caller never loops forever).
int FitCharCount(const QFont &Font, QStringView Text, int Width);
// Width of the longest line of Text.
int TextPixelWidth(const QFont &Font, const QString &Text);
// Height of all lines of Text; 0 for the empty text.
int TextPixelHeight(const QFont &Font, const QString &Text);
// Word-wraps Text to Width: breaks after a blank, then after punctuation of
// falling preference, and cuts hard only when nothing else is found in the line's
// last four fifths.
QString WrapText(const QFont &Font, const QString &Text, int Width);
// Control characters other than CR and LF become "^" + the letter 64 above.
QString EscapeControlChars(const QString &Text);
// CR, LF and CR LF all become CR LF.
QString NormalizeLineBreaks(const QString &Text);
// Removes characters up to U+0020 at the end (TrimRightCtl) or both ends (TrimCtl).
QString TrimRightCtl(const QString &Text);
QString TrimCtl(const QString &Text);

// ---- The message box ----

enum TMsgBoxOption : unsigned { moBlink = 1, moFlash = 2, moBeep = 4, moColored = 8 };
using TMsgBoxOptions = unsigned;

class TPaintBox;

class TFrmMsgBox : public QDialog {
    Q_OBJECT
public:
    // Shows one box modally and returns the result of the button pressed: 1..7 for
    // the standard sets, -1..-3 for a custom button list, 2 for the close box.
    static int Execute(const QString &AHeadline, const QString &AMessage, const QString &ACaption,
                       const QString &AButtons, quint32 Flags, const QString &DsaText, bool &DsaFlag,
                       QWidget *AOwner, TMsgBoxOptions Options);
    static int Execute(const QString &AHeadline, const QString &AMessage, const QString &AButtons,
                       quint32 Flags, QWidget *AOwner);

    // Reloads the standard button texts from the language table.
    static void UpdateStrings();

    const QString &HeadlineText() const { return FHeadline; }
    const QString &MessageText() const { return FMessage; }
    const QFont &HeadlineFont() const { return FHeadlineFont; }
    QColor HeadlineColor() const;
    QColor MessageColor() const;
    int Gap() const { return FGap; }
    void CopyText();

protected:
    void keyPressEvent(QKeyEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    friend class TPaintBox;
    explicit TFrmMsgBox(QWidget *AOwner);
    void SetupButtons();
    void LayoutBox();
    int WrapBoth(int Width, int &TextWidth);
    void TimBlinkTimer();

    QString FHeadline, FMessage, FHeadlineUnwrapped, FMessageUnwrapped;
    QString FButtons, FDsaText;
    bool FDsaFlag = false;
    quint32 FFlags = 0;
    TMsgBoxOptions FOptions = 0;
    bool FGeblunken = true;
    bool FFlashed = false;
    QFont FHeadlineFont;
    int FHeadlineH = 0, FMessageH = 0, FGap = 0;
    int FButtonsRight = 0;
    QPushButton *FEscapeButton = nullptr;

    QLabel *ImgIcon;
    QScrollArea *ScrollBox;
    TPaintBox *PaintBox;
    QWidget *PnlButtons;
    QPushButton *Button1, *Button2, *Button3;
    QWidget *PnlDsa;
    QCheckBox *ChkDsa;
    QTimer *TimBlink;
    QMenu *MnuText;
    QAction *MnuCopy;
};
