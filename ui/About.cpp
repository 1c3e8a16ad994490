#include "About.h"

#include "KtxMisc.h"
#include "MainIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

void TClickLabel::mousePressEvent(QMouseEvent *Event)
{
    if (Event->button() == Qt::LeftButton) {
        // Taken here: passed on, the press would reach the parent, and in the
        // about box a press on the panel closes the box before a double click
        // on the logo could ever happen.
        Event->accept();
        emit clicked();
        return;
    }
    QLabel::mousePressEvent(Event);
}

void TClickLabel::mouseDoubleClickEvent(QMouseEvent *Event)
{
    if (Event->button() == Qt::LeftButton)
        emit doubleClicked();
    QLabel::mouseDoubleClickEvent(Event);
}

QString HelpFilePath()
{
    // Beside the program (a build tree or a portable copy: the program path
    // plus ".htm"), else where the installed tree puts it.
    const QFileInfo Exe(ProgramFilePath());
    const QString Beside = Exe.absolutePath() + u'/' + Exe.completeBaseName() + u".htm"_s;
    if (QFileInfo::exists(Beside))
        return Beside;
    const QString Installed =
        QDir::cleanPath(Exe.absolutePath() + u"/../share/doc/veldrun/"_s + Exe.completeBaseName() + u".htm"_s);
    return QFileInfo::exists(Installed) ? Installed : Beside;
}

namespace {

// The project's README: beside the program in a portable copy, or at the top of
// the source tree when the program runs from a build folder inside it.
QString ReadmePath()
{
    QDir Dir(ProgramFolder());
    for (int Up = 0; Up < 4; ++Up) {
        if (Dir.exists(u"README.md"_s))
            return Dir.filePath(u"README.md"_s);
        if (!Dir.cdUp())
            break;
    }
    return {};
}

QString Link(const QString &Path, const QString &Text)
{
    return u"<a href=\""_s + QUrl::fromLocalFile(Path).toString().toHtmlEscaped() + u"\">"_s + Text + u"</a>"_s;
}

} // namespace

TFrmAbout::TFrmAbout(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(u"FrmAbout"_s);
    // A frame from the window manager, so it can be moved and closed like
    // any dialog; as small as its contents.
    setWindowTitle(u"\u00DCber "_s + AppNameVersion());
    setModal(true);
    QPalette Pal = palette();
    Pal.setColor(QPalette::Window, Qt::white);
    setPalette(Pal);
    setAutoFillBackground(true);

    auto *Outer = new QVBoxLayout(this);
    Outer->setContentsMargins(6, 6, 6, 6);
    Outer->setSizeConstraint(QLayout::SetFixedSize);
    FPnlMain = new QFrame(this);
    FPnlMain->setObjectName(u"PnlMain"_s);
    FPnlMain->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FPnlMain->setAutoFillBackground(true);
    FPnlMain->installEventFilter(this);
    Outer->addWidget(FPnlMain);

    auto *Lay = new QVBoxLayout(FPnlMain);
    Lay->setContentsMargins(24, 20, 24, 16);
    Lay->setSpacing(10);

    auto *Top = new QHBoxLayout;
    FImgLogo = new TClickLabel(FPnlMain);
    FImgLogo->setObjectName(u"ImgLogo"_s);
    const qreal Dpr = devicePixelRatioF();
    QPixmap Logo = SvgPixmap(u":/icons/logo.svg"_s, qRound(96 * Dpr));
    Logo.setDevicePixelRatio(Dpr);
    FImgLogo->setPixmap(Logo);
    FImgLogo->setFixedSize(96, 96);
    Top->addWidget(FImgLogo, 0, Qt::AlignTop);

    auto *Texts = new QVBoxLayout;
    auto *LblName = new QLabel(AppNameVersionBuild(), FPnlMain);
    LblName->setObjectName(u"LblName"_s);
    QFont Bold = LblName->font();
    Bold.setPointSize(12);
    Bold.setBold(true);
    LblName->setFont(Bold);
    Texts->addWidget(LblName);
    auto *LblDesc = new QLabel(u"Hält einen lokalen Ordnerbaum und einen Ordnerbaum auf einem Server "
                               u"per FTP, FTPS oder SFTP auf gleichem Stand."_s,
                               FPnlMain);
    LblDesc->setWordWrap(true);
    LblDesc->setMinimumWidth(320);
    Texts->addWidget(LblDesc);
    auto *LblAuthor = new QLabel(u"Entwickelt vom Veldrun-Team"_s, FPnlMain);
    LblAuthor->setObjectName(u"LblAuthor"_s);
    Texts->addWidget(LblAuthor);

    QStringList Links;
    const QString Help = HelpFilePath();
    if (QFileInfo::exists(Help))
        Links << Link(Help, u"Hilfe (veldrun.htm)"_s);
    const QString Readme = ReadmePath();
    if (!Readme.isEmpty())
        Links << Link(Readme, u"Projekt-README"_s);
    if (!Links.isEmpty()) {
        auto *LblLinks = new QLabel(Links.join(u"   ·   "_s), FPnlMain);
        LblLinks->setObjectName(u"LblLinks"_s);
        LblLinks->setTextFormat(Qt::RichText);
        LblLinks->setOpenExternalLinks(true);
        Texts->addWidget(LblLinks);
    }
    Texts->addStretch();
    Top->addLayout(Texts, 1);
    Lay->addLayout(Top);

    FLblMotto = new QLabel(u"Hier wie dort – alles im Lot."_s, FPnlMain);
    FLblMotto->setObjectName(u"LblMotto"_s);
    QFont MottoFont = FLblMotto->font();
    MottoFont.setPointSize(18);
    MottoFont.setBold(true);
    FLblMotto->setFont(MottoFont);
    FLblMotto->setStyleSheet(u"color: navy;"_s);
    FLblMotto->setAlignment(Qt::AlignCenter);
    FLblMotto->hide();
    Lay->addWidget(FLblMotto);

    auto *BtnOk = new QPushButton(u"&OK"_s, FPnlMain);
    BtnOk->setObjectName(u"BtnOk"_s);
    BtnOk->setDefault(true);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    Lay->addWidget(BtnOk, 0, Qt::AlignRight);

    connect(FImgLogo, &TClickLabel::doubleClicked, FLblMotto, &QWidget::show);
}

void TFrmAbout::mousePressEvent(QMouseEvent *Event)
{
    if (Event->button() == Qt::LeftButton)
        accept();
    else
        QDialog::mousePressEvent(Event);
}

bool TFrmAbout::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == FPnlMain && Event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent *>(Event)->button() == Qt::LeftButton) {
        accept();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

void TFrmAbout::Execute(QWidget *Parent)
{
    TFrmAbout Frm(Parent);
    Frm.adjustSize(); // its size comes from the layout
    if (QScreen *Screen = QGuiApplication::primaryScreen())
        Frm.move(Screen->availableGeometry().center() - Frm.rect().center());
    Frm.exec();
}
