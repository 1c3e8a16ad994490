/*
 * Measures, wraps and shows message texts in a dialog of its own. Execute cleans up the line
 * breaks and control characters of a headline and a message. SetupButtons picks up to three
 * buttons, either from the flags or from a "|"-separated list. LayoutBox then wraps both texts
 * with WrapText and sizes the dialog, its scroll area and its panels to fit within the screen.
 * TPaintBox draws the wrapped texts inside the scroll area, a timer blinks the icon or flashes the
 * window, and a context menu and the copy key put the unwrapped texts on the clipboard.
 * SetupButtons must run before LayoutBox, which reads the right edge of the buttons.
 */
#include "MsgBox.h"

#include "KtxMisc.h"
#include "KtxVCL.h"
#include "Language.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------
// Text measurement and wrapping

namespace {

// Used as the bounding width and height so Qt's measuring never wraps or clips; it is 16777216
// pixels.
constexpr int Unlimited = 1 << 24;

// Turns both CRLF and a lone CR into LF; CRLF goes first, or each one would become two line
// breaks.
QString ToLf(const QString &Text)
{
    QString s = Text;
    s.replace(u"\r\n"_s, u"\n"_s);
    s.replace(u'\r', u'\n');
    return s;
}

// Characters after which a line may end, in falling preference after the blank.
bool InSetA(char16_t c)
{
    switch (c) {
    case u'!': case u'"': case u'#': case u'$': case u'%': case u'&': case u'\'': case u')':
    case u'*': case u'+': case u'/': case u':': case u';': case u'=': case u'>': case u'?':
    case u'@': case u'\\': case u']': case u'^': case u'_': case u'`': case u'|': case u'}':
    case u'~': case 0x80: case 0x9B: case 0xB4: case 0xB6: case 0xD7: case 0xF7:
        return true;
    default:
        return (c >= 0x82 && c <= 0x89) || (c >= 0x91 && c <= 0x99) || (c >= 0xA1 && c <= 0xAA)
            || (c >= 0xAC && c <= 0xB0) || (c >= 0xBB && c <= 0xBF);
    }
}

// The next set tried when no character of InSetA lies in range.
bool InSetB(char16_t c)
{
    return c == u'(' || c == u'<' || c == u'[' || c == u'{' || c == 0x8B || c == 0xAB
        || (c >= 0xB1 && c <= 0xB3) || c == 0xB5 || c == 0xB9 || c == 0xBA;
}

// The last set tried before a hard cut at the fitting width.
bool InSetC(char16_t c)
{
    return (c >= 0x2C && c <= 0x2E) || c == 0xA0 || c == 0xB7 || c == 0xB8;
}

// Only U+0020 counts here, and it is tried before every other set.
bool IsBlank(char16_t c) { return c == u' '; }

} // namespace

QString NormalizeLineBreaks(const QString &Text)
{
    // Example: "a\rb\r\nc" becomes "a\r\nb\r\nc"; every line break ends up as CRLF.
    return ToLf(Text).replace(u'\n', u"\r\n"_s);
}

QString TrimRightCtl(const QString &Text)
{
    // Drops trailing characters up to 0x20, that is spaces and control characters: "ab \r\n" gives
    // "ab".
    qsizetype n = Text.size();
    while (n > 0 && Text[n - 1].unicode() <= 0x20)
        --n;
    return Text.left(n);
}

QString TrimCtl(const QString &Text)
{
    // Skips leading characters up to 0x20, then trims the end the same way.
    qsizetype i = 0;
    while (i < Text.size() && Text[i].unicode() <= 0x20)
        ++i;
    return TrimRightCtl(Text.mid(i));
}

QString EscapeControlChars(const QString &Text)
{
    QString Result;
    Result.reserve(Text.size());
    for (QChar c : Text) {
        const char16_t u = c.unicode();
        // Caret notation: a control character becomes "^" plus its code plus 64, so a tab (9)
        // becomes "^I". CR and LF stay as they are, so line breaks survive.
        if (u < 0x20 && u != u'\r' && u != u'\n') {
            Result += u'^';
            Result += QChar(char16_t(u + 64));
        } else {
            Result += c;
        }
    }
    return Result;
}

int FitCharCount(const QFont &Font, QStringView Text, int Width)
{
    const QFontMetrics Fm(Font);
    const qsizetype Len = Text.size();
    // Measures the first n characters; true if they are no wider than Width.
    auto Fits = [&](qsizetype n) { return Fm.horizontalAdvance(Text.left(n).toString()) <= Width; };
    // Empty text returns 0. If even one character is too wide, the whole length is returned, so
    // WrapText keeps the rest on one line instead of breaking after each character.
    if (Len == 0 || !Fits(1))
        return int(Len);
    // Gallop, then bisect, so only prefixes about as long as one line get measured.
    qsizetype Good = 1, Bad = 2;
    // Example with Len 10 and 5 characters fitting: Bad goes 2, 4, 8; 8 fails, then bisecting
    // between 4 and 8 tries 6 (fails) and 5 (fits), giving 5.
    while (Bad <= Len && Fits(Bad)) {
        Good = Bad;
        Bad *= 2;
    }
    // Doubling ran past the end: if the whole text fits, that is the answer; otherwise bisect up
    // to Len.
    if (Bad > Len) {
        if (Fits(Len))
            return int(Len);
        Bad = Len;
    }
    // Invariant: Good characters fit and Bad do not; the loop ends when the two are adjacent.
    while (Bad - Good > 1) {
        const qsizetype Mid = (Good + Bad) / 2;
        (Fits(Mid) ? Good : Bad) = Mid;
    }
    return int(Good);
}

int TextPixelWidth(const QFont &Font, const QString &Text)
{
    if (Text.isEmpty())
        return 0;
    return QFontMetrics(Font).boundingRect(QRect(0, 0, Unlimited, Unlimited), Qt::AlignLeft | Qt::AlignTop,
                                           ToLf(Text)).width();
}

int TextPixelHeight(const QFont &Font, const QString &Text)
{
    if (Text.isEmpty())
        return 0;
    return QFontMetrics(Font).boundingRect(QRect(0, 0, Unlimited, Unlimited), Qt::AlignLeft | Qt::AlignTop,
                                           ToLf(Text)).height();
}

QString WrapText(const QFont &Font, const QString &Text, int Width)
{
    QStringList Paragraphs = ToLf(Text).split(u'\n');
    // split leaves an empty last part after a trailing break; removing it keeps the text from
    // ending with an extra empty line.
    if (Text.endsWith(u'\n') || Text.endsWith(u'\r'))
        Paragraphs.removeLast();
    QStringList Lines;
    for (const QString &Paragraph : std::as_const(Paragraphs)) {
        // Empty paragraphs stay as empty lines, which keeps blank lines between paragraphs.
        if (Paragraph.isEmpty()) {
            Lines << QString();
            continue;
        }
        QStringView Rest(Paragraph);
        while (!Rest.isEmpty()) {
            // Fit is at least 1 for non-empty text, so each pass consumes characters and the loop
            // ends.
            const int Fit = FitCharCount(Font, Rest, Width);
            if (Fit >= Rest.size()) {
                Lines << Rest.toString();
                break;
            }
            // Break points are searched only beyond the first fifth of the width, so a line is
            // never cut much shorter than it could be.
            const int Low = FitCharCount(Font, Rest, Width * 2 / 10);
            int Break = 0; // number of characters that stay on this line
            // Each set is searched backwards from the last fitting character, and the first set
            // with a member in range wins; Break keeps that character on the line. For "Hello
            // world again" with 13 fitting characters, the blank at position 12 gives "Hello
            // world" and leaves "again".
            for (auto InSet : {IsBlank, InSetA, InSetB, InSetC}) {
                for (int Pos = Fit; Pos >= Low && Pos >= 1 && Break == 0; --Pos)
                    if (InSet(Rest[Pos - 1].unicode()))
                        Break = Pos;
                if (Break)
                    break;
            }
            // No break character lies in range, so the line is cut hard at the fitting width.
            if (Break == 0)
                Break = Fit;
            // TrimCtl drops the blank the line breaks at and any blanks the previous break left at
            // its start.
            Lines << TrimCtl(Rest.left(Break).toString());
            Rest = Rest.mid(Break);
        }
    }
    // Lines are joined with CRLF, and trailing empty lines are trimmed away.
    return TrimRightCtl(Lines.join(u"\r\n"_s));
}

// ---------------------------------------------------------------------------
// The message box

namespace {

// German texts until UpdateStrings replaces them from the language texts, which each new box does
// in its constructor.
QString CBtnText_OK = u"&OK"_s;
QString CBtnText_Cancel = u"&Abbrechen"_s;
QString CBtnText_Retry = u"&Wiederholen"_s;
QString CBtnText_Ignore = u"&Ignorieren"_s;
QString CBtnText_Yes = u"&Ja"_s;
QString CBtnText_No = u"&Nein"_s;

const QColor HeadlineBlue(9, 83, 128);
const QColor ColoredBack(255, 255, 128);

} // namespace

class TPaintBox : public QWidget {
public:
    // Created without a parent; setWidget on the scroll area then takes it over.
    explicit TPaintBox(TFrmMsgBox *Box) : QWidget(nullptr), FBox(Box) { setObjectName(u"PaintBox"_s); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const int Flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;
        p.setFont(FBox->FHeadlineFont);
        p.setPen(FBox->HeadlineColor());
        // The headline is drawn at the top in its own font and colour; the message starts below
        // it, offset by the headline height plus FGap.
        p.drawText(QRect(0, 0, width(), FBox->FHeadlineH + 1), Flags, ToLf(FBox->FHeadline));
        p.setFont(FBox->font());
        p.setPen(FBox->MessageColor());
        const int Top = FBox->FHeadlineH + FBox->FGap;
        p.drawText(QRect(0, Top, width(), height() - Top), Flags, ToLf(FBox->FMessage));
    }

private:
    TFrmMsgBox *FBox;
};

void TFrmMsgBox::UpdateStrings()
{
    // Overwrites the file-wide texts, so every later box uses the current language.
    CBtnText_OK = LangText(u"FrmMsgBox.CBtnText_OK"_s);
    CBtnText_Cancel = LangText(u"FrmMsgBox.CBtnText_Cancel"_s);
    CBtnText_Retry = LangText(u"FrmMsgBox.CBtnText_Retry"_s);
    CBtnText_Ignore = LangText(u"FrmMsgBox.CBtnText_Ignore"_s);
    CBtnText_Yes = LangText(u"FrmMsgBox.CBtnText_Yes"_s);
    CBtnText_No = LangText(u"FrmMsgBox.CBtnText_No"_s);
}

TFrmMsgBox::TFrmMsgBox(QWidget *AOwner) : QDialog(AOwner)
{
    setObjectName(u"FrmMsgBox"_s);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowTitle(u"Message Box"_s);
    UpdateStrings();
    QPalette Pal = palette();
    // The window background takes the palette's Base colour instead of its Window colour.
    Pal.setColor(QPalette::Window, Pal.color(QPalette::Base));
    setPalette(Pal);
    setAutoFillBackground(true);

    ImgIcon = new QLabel(this);
    ImgIcon->setObjectName(u"ImgIcon"_s);
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName(u"ScrollBox"_s);
    ScrollBox->setFrameShape(QFrame::NoFrame);
    // Only vertical scrolling, since WrapText fits the texts to the width.
    ScrollBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox->setFocusPolicy(Qt::NoFocus);
    ScrollBox->viewport()->setAutoFillBackground(false);
    // The filter catches wheel events on the viewport; see eventFilter.
    ScrollBox->viewport()->installEventFilter(this);
    PaintBox = new TPaintBox(this);
    ScrollBox->setWidget(PaintBox);

    PnlButtons = new QWidget(this);
    PnlButtons->setObjectName(u"PnlButtons"_s);
    Button1 = new QPushButton(PnlButtons);
    Button2 = new QPushButton(PnlButtons);
    Button3 = new QPushButton(PnlButtons);
    int n = 1;
    for (QPushButton *b : {Button1, Button2, Button3}) {
        b->setObjectName(u"Button"_s + QString::number(n++));
        // autoDefault lets Enter press whichever button has the focus.
        b->setAutoDefault(true);
    }
    PnlDsa = new QWidget(this);
    PnlDsa->setObjectName(u"PnlDsa"_s);
    ChkDsa = new QCheckBox(LangText(u"FrmMsgBox.ChkDsa"_s), PnlDsa);
    ChkDsa->setObjectName(u"ChkDsa"_s);
    PnlDsa->setAutoFillBackground(true);
    QPalette DsaPal = PnlDsa->palette();
    DsaPal.setColor(QPalette::Window, DsaPal.color(QPalette::Button));
    PnlDsa->setPalette(DsaPal);

    TimBlink = new QTimer(this);
    // The blink timer runs in every box; TimBlinkTimer does nothing unless moBlink or moFlash is
    // set.
    TimBlink->setInterval(500);
    connect(TimBlink, &QTimer::timeout, this, &TFrmMsgBox::TimBlinkTimer);
    TimBlink->start();

    MnuText = new QMenu(this);
    MnuCopy = MnuText->addAction(LangText(u"FrmMsgBox.MnuCopy"_s));
    MnuCopy->setObjectName(u"MnuCopy"_s);
    MnuCopy->setStatusTip(LangText(u"FrmMsgBox.MnuCopy.Hint"_s));
    MnuCopy->setToolTip(MnuCopy->statusTip());
    connect(MnuCopy, &QAction::triggered, this, &TFrmMsgBox::CopyText);
    // A right-click on the box or on the text opens the copy menu at the mouse position.
    for (QWidget *w : {static_cast<QWidget *>(this), static_cast<QWidget *>(PaintBox)}) {
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(w, &QWidget::customContextMenuRequested, this,
                [this, w](const QPoint &Pos) { MnuText->popup(w->mapToGlobal(Pos)); });
    }
}

QColor TFrmMsgBox::HeadlineColor() const
{
    // With moColored all text is black on ColoredBack. A headline without a message uses the
    // normal text colour, and a headline above a message uses the blue.
    if (FOptions & moColored)
        return Qt::black;
    return FMessage.isEmpty() ? palette().color(QPalette::WindowText) : HeadlineBlue;
}

QColor TFrmMsgBox::MessageColor() const
{
    return (FOptions & moColored) ? QColor(Qt::black) : palette().color(QPalette::WindowText);
}

void TFrmMsgBox::SetupButtons()
{
    struct TButtonDef {
        QString Text;
        int Result;
    };
    QList<TButtonDef> Defs;
    // Escape counts from 1; 0 means Escape presses no button.
    int EscapeIndex = 0; // 1-based; 0 = none
    bool NoClose = false;
    // Built-in results: OK 1, Cancel 2, Retry 4, Ignore 5, Yes 6, No 7, and 3 for the first
    // abort/retry/ignore button. That set also removes the close button.
    if (FButtons.isEmpty()) {
        switch (FFlags & mbButtonMask) {
        case mbOkCancel: Defs = {{CBtnText_OK, 1}, {CBtnText_Cancel, 2}}; EscapeIndex = 2; break;
        case mbAbortRetryIgnore:
            Defs = {{CBtnText_Cancel, 3}, {CBtnText_Retry, 4}, {CBtnText_Ignore, 5}};
            NoClose = true;
            break;
        case mbYesNoCancel: Defs = {{CBtnText_Yes, 6}, {CBtnText_No, 7}, {CBtnText_Cancel, 2}}; EscapeIndex = 3; break;
        case mbYesNo: Defs = {{CBtnText_Yes, 6}, {CBtnText_No, 7}}; EscapeIndex = 2; break;
        case mbRetryCancel: Defs = {{CBtnText_Retry, 4}, {CBtnText_Cancel, 2}}; EscapeIndex = 2; break;
        default: Defs = {{CBtnText_OK, 1}}; EscapeIndex = 1; break;
        }
    } else {
        // Custom texts get -1, -2 and -3 in order, and only three are used. Escape goes to the
        // last of up to three texts, so "&Löschen|&Abbrechen" gives it the -2 button; with four or
        // more texts Escape presses nothing.
        const QStringList Texts = FButtons.split(u'|');
        for (int i = 0; i < Texts.size() && i < 3; ++i)
            Defs.append({Texts[i], -(i + 1)});
        EscapeIndex = Texts.size() <= 3 ? int(Texts.size()) : 0;
    }
    if (NoClose)
        setWindowFlag(Qt::WindowCloseButtonHint, false);

    const int u = ScaledUnit(this);
    QPushButton *Buttons[3] = {Button1, Button2, Button3};
    int w = 0;
    for (int i = 0; i < 3; ++i) {
        const QString Text = i < Defs.size() ? Defs[i].Text : QString();
        Buttons[i]->setText(Text);
        // The first button always shows, even without text; the others only when they have text.
        Buttons[i]->setVisible(i == 0 || !Text.isEmpty());
        Buttons[i]->setGeometry((60 + 100 * i) * u / 4, 11 * u / 4, 85 * u / 4, 25 * u / 4);
        w = qMax(w, fontMetrics().horizontalAdvance(Text));
        const int Result = i < Defs.size() ? Defs[i].Result : 0;
        // Old click handlers are removed first so that repeated calls do not stack results.
        disconnect(Buttons[i], &QPushButton::clicked, this, nullptr);
        connect(Buttons[i], &QPushButton::clicked, this, [this, Result] { done(Result); });
    }
    // When the widest text plus 4 units is wider than the default button, all three buttons get
    // that width and are placed again from the left, 4 units apart.
    w += 4 * u;
    if (Button1->width() < w) {
        for (int i = 0; i < 3; ++i) {
            const int Left = i == 0 ? Button1->x() : Buttons[i - 1]->geometry().right() + 1 + 4 * u;
            Buttons[i]->setGeometry(Left, Button1->y(), w, Button1->height());
        }
    }
    // The right edge of the last visible button; LayoutBox keeps the text area at least this wide.
    FButtonsRight = 0;
    for (QPushButton *b : Buttons)
        if (!b->isHidden())
            FButtonsRight = b->geometry().right() + 1;
    FEscapeButton = EscapeIndex >= 1 && EscapeIndex <= Defs.size() ? Buttons[EscapeIndex - 1] : nullptr;

    QPushButton *Focus = Button1;
    // If the requested default button is hidden, no button gets the focus.
    if ((FFlags & mbDefButtonMask) == mbDefButton2)
        Focus = Button2->isHidden() ? nullptr : Button2;
    else if ((FFlags & mbDefButtonMask) == mbDefButton3)
        Focus = Button3->isHidden() ? nullptr : Button3;
    if (Focus)
        Focus->setFocus();
}

// Wraps headline and message to Width; returns the total height.
int TFrmMsgBox::WrapBoth(int Width, int &TextWidth)
{
    // Also sets FHeadline, FMessage, their heights and FGap, which TPaintBox draws from; TextWidth
    // gets the wider of the two wrapped texts.
    FHeadline = WrapText(FHeadlineFont, FHeadlineUnwrapped, Width);
    FHeadlineH = TextPixelHeight(FHeadlineFont, FHeadline);
    TextWidth = TextPixelWidth(FHeadlineFont, FHeadline);
    // Without a message there is no gap, and the height is the headline's alone.
    if (FMessageUnwrapped.isEmpty()) {
        FMessage.clear();
        FMessageH = 0;
        FGap = 0;
        return FHeadlineH;
    }
    FMessage = WrapText(font(), FMessageUnwrapped, Width);
    FMessageH = TextPixelHeight(font(), FMessage);
    TextWidth = qMax(TextWidth, TextPixelWidth(font(), FMessage));
    FGap = 2 * ScaledUnit(this);
    return FHeadlineH + FGap + FMessageH;
}

void TFrmMsgBox::LayoutBox()
{
    const int u = ScaledUnit(this);
    // Design sizes are in quarters of the scaled unit: S(4) equals one unit.
    auto S = [u](int v) { return v * u / 4; };
    // The owner's screen, or the primary screen when there is no owner; its free area caps the box
    // size.
    const QRect Monitor = (parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())
                              ->availableGeometry();
    const int DesignW = S(479), DesignH = S(137);

    if (FOptions & moColored) {
        for (QWidget *w : {static_cast<QWidget *>(this), PnlButtons, PnlDsa}) {
            QPalette Pal = w->palette();
            Pal.setColor(QPalette::Window, ColoredBack);
            w->setPalette(Pal);
            w->setAutoFillBackground(true);
        }
    }

    QStyle::StandardPixmap Icon = QStyle::SP_CustomBase;
    switch (FFlags & mbIconMask) {
    case mbIconWarning: Icon = QStyle::SP_MessageBoxWarning; break;
    case mbIconStop: Icon = QStyle::SP_MessageBoxCritical; break;
    case mbIconQuestion: Icon = QStyle::SP_MessageBoxQuestion; break;
    case mbIconInformation: Icon = QStyle::SP_MessageBoxInformation; break;
    default: break;
    }
    if (Icon != QStyle::SP_CustomBase) {
        const int Size = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
        ImgIcon->setPixmap(style()->standardIcon(Icon, nullptr, this).pixmap(Size, Size));
        ImgIcon->setGeometry(S(12), S(16), Size, Size);
        ImgIcon->show();
    } else {
        ImgIcon->clear();
        ImgIcon->hide();
    }

    FHeadlineFont = font();
    // Only a headline above a message is enlarged, to 1.5 times: 10 points become 15. A lone
    // headline keeps the dialog font, and fonts set in pixels scale the same way.
    if (!FMessageUnwrapped.isEmpty()) {
        if (FHeadlineFont.pointSize() > 0)
            FHeadlineFont.setPointSize(FHeadlineFont.pointSize() * 15 / 10);
        else
            FHeadlineFont.setPixelSize(FHeadlineFont.pixelSize() * 15 / 10);
        FHeadlineFont.setBold(false);
        FHeadlineFont.setItalic(false);
        FHeadlineFont.setUnderline(false);
        FHeadlineFont.setStrikeOut(false);
    }

    const int SbLeft = S(60), SbTop = S(16);
    int SbW = qMax(S(405), FButtonsRight - SbLeft);
    int SbH = S(33);
    int TextW = 0;
    int TextH = WrapBoth(SbW, TextW);
    int Allowance = 0;
    // Text taller than the initial 33 design units will scroll. It is wrapped again, narrower by
    // the scroll bar width, which is then added back to the text width.
    if (SbH < TextH) {
        Allowance = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) * u / 4;
        TextH = WrapBoth(SbW - Allowance, TextW);
        TextW += Allowance;
    }
    // The area grows to the text height but stays within the screen: at most the screen height
    // minus the design height plus the base text height, less ten top margins.
    if (SbH < TextH)
        SbH = qMin(TextH, Monitor.height() - DesignH + SbH - 10 * SbTop);

    const bool Dsa = !FDsaText.isEmpty();
    PnlDsa->setVisible(Dsa);
    if (Dsa) {
        ChkDsa->setText(FDsaText);
        ChkDsa->setChecked(FDsaFlag);
    }
    const int DsaH = Dsa ? S(25) : 0;
    const int BtnH = S(47);
    const int ClientH = DsaH + SbH + 2 * SbTop + BtnH;
    int ClientW = DesignW;
    // Without the check box the width follows the wider of the button row and the text, capped by
    // the screen width in the same way; with it, the design width is the minimum.
    if (!Dsa) {
        const int Sw = qMin(qMax(FButtonsRight - SbLeft, TextW), Monitor.width() - DesignW + SbW - 10 * SbTop);
        ClientW = SbLeft + Sw + SbTop;
        SbW = Sw;
    } else {
        ClientW = qMax(DesignW, SbLeft + SbW + SbTop);
        ChkDsa->setGeometry(S(60), S(1), ClientW - S(60) - SbTop, S(17));
    }
    setFixedSize(ClientW, ClientH);
    ScrollBox->setGeometry(SbLeft, SbTop, SbW, SbH);
    // The scroll bar is on only when the text is still taller than the area, and the painted area
    // then leaves room for it.
    const bool Scrolls = TextH > SbH;
    ScrollBox->setVerticalScrollBarPolicy(Scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int BarW = Scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
    PaintBox->resize(SbW - BarW, qMax(TextH, SbH));
    PnlButtons->setGeometry(0, ClientH - DsaH - BtnH, ClientW, BtnH);
    PnlDsa->setGeometry(0, ClientH - DsaH, ClientW, DsaH);

    const quint32 Modality = FFlags & mbModalityMask;
    // System-modal and task-modal boxes, and those with mbTopMost, stay above other windows.
    if (Modality == mbSystemModal || Modality == mbTaskModal || (FFlags & mbTopMost))
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if ((FFlags & mbWindowMask) == mbSetForeground) {
        raise();
        activateWindow();
    }
    if (FOptions & moBeep)
        QApplication::beep();
}

void TFrmMsgBox::TimBlinkTimer()
{
    if (FOptions & moBlink) {
        // FGeblunken flips on each tick, so the icon shows and hides every 500 ms; a box without
        // an icon stays without one.
        FGeblunken = !FGeblunken;
        ImgIcon->setVisible(FGeblunken && !ImgIcon->pixmap().isNull());
        ImgIcon->repaint();
    }
    // FFlashed limits the alert to the first tick.
    if ((FOptions & moFlash) && !FFlashed) {
        QApplication::alert(this);
        FFlashed = true;
    }
}

void TFrmMsgBox::CopyText()
{
    // The unwrapped texts are copied, so the clipboard gets the lines as given, without the breaks
    // WrapText adds.
    QString Text = FHeadlineUnwrapped;
    if (!Text.isEmpty() && !FMessageUnwrapped.isEmpty())
        Text += u"\r\n\r\n"_s;
    Text += FMessageUnwrapped + u"\r\n"_s;
    QGuiApplication::clipboard()->setText(Text);
    ShowTick(this);
}

void TFrmMsgBox::keyPressEvent(QKeyEvent *Event)
{
    if (Event->matches(QKeySequence::Copy)) {
        CopyText();
        Event->accept();
        return;
    }
    // Escape clicks the Escape button if there is one and is otherwise swallowed, so it never
    // closes the box on its own.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        if (FEscapeButton)
            FEscapeButton->click();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TFrmMsgBox::closeEvent(QCloseEvent *Event)
{
    // Without a close button (abort/retry/ignore), closing is refused; otherwise closing returns
    // 2, the Cancel result.
    if (!windowFlags().testFlag(Qt::WindowCloseButtonHint)) {
        Event->ignore();
        return;
    }
    done(2);
    Event->accept();
}

bool TFrmMsgBox::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == ScrollBox->viewport() && Event->type() == QEvent::Wheel) {
        QScrollBar *Bar = ScrollBox->verticalScrollBar();
        // Scrolls by the wheel's angle delta, taken as scroll bar steps, and consumes the event.
        Bar->setValue(Bar->value() - static_cast<QWheelEvent *>(Event)->angleDelta().y());
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

int TFrmMsgBox::Execute(const QString &AHeadline, const QString &AMessage, const QString &ACaption,
                        const QString &AButtons, quint32 Flags, const QString &DsaText, bool &DsaFlag,
                        QWidget *AOwner, TMsgBoxOptions Options)
{
    // An owner widget is replaced by its top-level window; without one, MainForm() owns the box.
    QWidget *Owner = AOwner ? AOwner->window() : MainForm();
    TFrmMsgBox Box(Owner);
    // The application title: name and version, as the main window shows it.
    Box.setWindowTitle(ACaption.isEmpty() ? AppNameVersion() : ACaption);
    QString Headline = AHeadline, Message = AMessage;
    // A message without a headline takes the headline's place; with no message left, it keeps the
    // dialog font.
    if (Headline.isEmpty() && !Message.isEmpty())
        std::swap(Headline, Message);
    // Line breaks first become CRLF, then trailing blanks and breaks are dropped, and then the
    // other control characters are made visible; CR and LF survive that last step.
    auto Prepare = [](const QString &s) { return EscapeControlChars(TrimRightCtl(NormalizeLineBreaks(s))); };
    Box.FHeadlineUnwrapped = Prepare(Headline);
    Box.FMessageUnwrapped = Prepare(Message);
    Box.FFlags = Flags;
    Box.FOptions = Options;
    Box.FButtons = AButtons;
    Box.FDsaText = DsaText;
    Box.FDsaFlag = DsaFlag;
    // SetupButtons comes first because it sets FButtonsRight, which LayoutBox reads.
    Box.SetupButtons();
    Box.LayoutBox();

    // A wait cursor of the caller must not hide that the box wants an answer.
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    Box.setCursor(Qt::ArrowCursor);
    int Result = 0;
    // The override cursor is restored even when exec throws, and the exception then goes on.
    try {
        Result = Box.exec();
    } catch (...) {
        QGuiApplication::restoreOverrideCursor();
        throw;
    }
    QGuiApplication::restoreOverrideCursor();
    // The check box state is written back to the caller whether or not the box showed it.
    DsaFlag = Box.ChkDsa->isChecked();
    return Result;
}

int TFrmMsgBox::Execute(const QString &AHeadline, const QString &AMessage, const QString &AButtons,
                        quint32 Flags, QWidget *AOwner)
{
    bool Dsa = false;
    // The short form has no check box, caption or options, so the default caption applies.
    return Execute(AHeadline, AMessage, QString(), AButtons, Flags, QString(), Dsa, AOwner, 0);
}
