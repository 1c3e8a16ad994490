// Builds the main window's controls, commands and menus with their texts.
#include "Main.h"

#include "About.h"
#include "MainIcons.h"
#include "VrcGrid.h"
#include "VrcProgress.h"

#include <QAction>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Display names of the six buttons and commands, by TFileAction.
const char16_t *const ActionCaptions[FileActionCount] = {u"Keine Aktion", u"Pumpen", u"Saugen", u"Löschen Lokal",
                                                          u"Löschen Remote", u"Zeitsync"};
// The tooltips and status tips of the set-action commands, indexed like ActionCaptions. The
// bracketed keys are text only.
const char16_t *const ActionHints[FileActionCount] = {
    u"Keine Aktion ausführen [Leertaste]", u"Selektierte Dateien pumpen [+]", u"Selektierte Dateien saugen [-]",
    u"Lokale Version selektierter Dateien löschen", u"Remote-Version selektierter Dateien löschen",
    u"Lokal-Datum auf das Remote-Datum setzen"};
// Fragments of object names. Buttons get "Btn" plus the fragment, and actions get "Act",
// "ActSelectAll" or "ActDeselectAll" plus it, so "Pump" gives BtnPump and ActPump.
const char *const ActionNames[FileActionCount] = {"NoAction", "Pump", "Suck", "DelLocal", "DelRemote", "TimeSync"};
// Order of the buttons and menu entries.
const TFileAction ActionOrder[FileActionCount] = {acPump, acSuck, acDeleteLocal, acDeleteRemote, acTimeSync, acNone};

// Maps an action to its picture in FileIcon's list. No action has its own icon. Every other action
// sits one place lower in TIconIndex than in the action tables, where no action comes first: Pump
// at 1 gives iiPump 0, and TimeSync at 5 gives iiTimeSync 4.
int ActionIcon(TFileAction Action)
{
    return Action == acNone ? iiNoAction : static_cast<int>(Action) - 1;
}

// Shows "---" until a value is written, in navy like the other value labels.
QLabel *ValueLabel(QWidget *Parent, const char *Name, Qt::Alignment Align = Qt::AlignRight | Qt::AlignVCenter)
{
    auto *L = new QLabel(u"---"_s, Parent);
    L->setObjectName(QLatin1StringView(Name));
    L->setStyleSheet(u"color: navy;"_s);
    L->setAlignment(Align);
    return L;
}

// A value label that is as wide as its widest expected text from the start: an
// explicit minimum width is what the layout's minimum takes, whatever the text,
// so a growing counter cannot widen its group and push the window wider during
// a run.
void ReserveWidth(QLabel *L, const QString &Widest)
{
    // The 2 extra pixels leave slack beyond the measured text. The width comes from the label's
    // own font metrics, so it only fits if the label's font is settled when this runs.
    L->setMinimumWidth(L->fontMetrics().horizontalAdvance(Widest) + 2);
}

// Byte counts up to 9 TB, file counts up to 9,999,999.
const QString WidestBytes = u"9.999.999.999.999"_s;
const QString WidestCount = u"9.999.999"_s;

// Purple: apart from the black of files, the red of errors and the
// selection's blue.
constexpr QRgb ConflictColor = 0xFF9C1A8C;

// Paints the action icon of a row's node in the status column.
class TStatusDelegate : public QStyledItemDelegate {
public:
    // The window is the delegate's QObject parent and owns it. The delegate keeps the pointer to
    // ask which node a row shows.
    TStatusDelegate(TFrmMain *Frm) : QStyledItemDelegate(Frm), FFrm(Frm) {}
    void paint(QPainter *P, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        // Works on a copy so the caller's option keeps its values. Clearing the text and icon
        // leaves only the background for the base class to draw.
        QStyleOptionViewItem Opt = Option;
        initStyleOption(&Opt, Index);
        Opt.text.clear();
        Opt.icon = QIcon();
        // Background and selection only; the icon replaces the default drawing.
        QStyledItemDelegate::paint(P, Opt, QModelIndex());
        // The highlight is painted from the Active colour group, so a selected status cell shows
        // the active highlight whatever state the view is in.
        if (Opt.state & QStyle::State_Selected)
            P->fillRect(Option.rect, Option.palette.brush(QPalette::Active, QPalette::Highlight));
        if (const TFileNode *Node = FFrm->RowNode(Index.row())) {
            // The icon is 16 pixels square, or the row height if the row is lower, at the cell's
            // top-left corner. A 14-pixel row gives a 14 by 14 icon; a row without a node gets
            // only its background.
            const int S = std::min(16, Option.rect.height());
            // A conflict nobody has chosen an action for stands out.
            const int Icon = Node->OpenConflict() ? iiConflict : ActionIcon(Node->Action);
            FileIcon(Icon).paint(P, QRect(Option.rect.topLeft(), QSize(S, S)));
        }
    }

private:
    TFrmMain *FFrm;
};

} // namespace

// CreateBottomPanel reads ActSetAction and the start actions' tooltips, so CreateActions must run
// before this. CreateGrid runs first because the splitter takes View. The 9-point font is set on
// the window so the panels pick it up once they are inside it.
void TFrmMain::CreateControls()
{
    setObjectName(u"FrmMain"_s);
    QFont F = font();
    F.setPointSize(9);
    setFont(F);
    resize(829, 670);

    auto *Central = new QWidget(this);
    auto *Lay = new QVBoxLayout(Central);
    Lay->setContentsMargins(0, 0, 0, 0);
    Lay->setSpacing(0);

    CreateGrid();
    SplTop = new QSplitter(Qt::Vertical, Central);
    SplTop->setObjectName(u"SplTop"_s);
    SplTop->setHandleWidth(2);
    SplTop->setChildrenCollapsible(false);
    SplTop->setStyleSheet(u"QSplitter::handle { background: rgb(224,224,224); }"_s);
    SplTop->addWidget(CreateTopPanel());
    SplTop->addWidget(View);
    // Only the grid takes extra height. The top panel starts at 65 pixels, its minimum, and the
    // splitter cannot collapse it.
    SplTop->setStretchFactor(0, 0);
    SplTop->setStretchFactor(1, 1);
    SplTop->setSizes({65, 400});
    Lay->addWidget(SplTop, 1);
    Lay->addWidget(CreateBottomPanel());
    setCentralWidget(Central);
    // The window's minimum size is its layout's: every value label has the
    // room of its widest text from the start, so that minimum is a size at
    // which nothing clips, and it does not change during a run. (A minimum
    // set here, before the window is polished, would be too small.)
}

QWidget *TFrmMain::CreateTopPanel()
{
    // Created without a parent; the splitter takes it over when CreateControls adds it.
    PnlTop = new QWidget;
    PnlTop->setObjectName(u"PnlTop"_s);
    PnlTop->setMinimumHeight(65);
    auto *Lay = new QHBoxLayout(PnlTop);
    Lay->setContentsMargins(4, 4, 8, 4);
    Lay->setSpacing(8);

    ImgLogo = new TClickLabel(PnlTop);
    ImgLogo->setObjectName(u"ImgLogo"_s);
    ImgLogo->setFixedSize(57, 57);
    // The logo is rendered in device pixels and then tagged with the ratio, so it stays sharp on
    // scaled screens. At a ratio of 1.5 it is painted 86 pixels wide (57 × 1.5 = 85.5, rounded)
    // and shown in the 57-pixel label.
    const qreal Dpr = devicePixelRatioF();
    QPixmap Logo = SvgPixmap(u":/icons/logo.svg"_s, qRound(57 * Dpr));
    Logo.setDevicePixelRatio(Dpr);
    ImgLogo->setPixmap(Logo);
    ImgLogo->setCursor(Qt::PointingHandCursor);
    Lay->addWidget(ImgLogo, 0, Qt::AlignTop);

    LstProfiles = new QListWidget(PnlTop);
    LstProfiles->setObjectName(u"LstProfiles"_s);
    LstProfiles->setFixedWidth(229);
    // Right clicks emit customContextMenuRequested instead of opening a built-in menu, and the
    // window's eventFilter sees the list's events.
    LstProfiles->setContextMenuPolicy(Qt::CustomContextMenu);
    LstProfiles->installEventFilter(this);
    Lay->addWidget(LstProfiles);

    auto *ProfileButtons = new QVBoxLayout;
    ProfileButtons->setSpacing(4);
    BtnNewProfile = new QPushButton(u"&Neu..."_s, PnlTop);
    BtnNewProfile->setObjectName(u"BtnNewProfile"_s);
    BtnEditProfile = new QPushButton(u"B&earbeiten..."_s, PnlTop);
    BtnEditProfile->setObjectName(u"BtnEditProfile"_s);
    ProfileButtons->addWidget(BtnNewProfile);
    ProfileButtons->addWidget(BtnEditProfile);
    ProfileButtons->addStretch();
    Lay->addLayout(ProfileButtons);

    auto *Facts = new QGridLayout;
    Facts->setHorizontalSpacing(8);
    Facts->setVerticalSpacing(2);
    LblLocalRoot = new TClickLabel(PnlTop);
    LblLocalRoot->setObjectName(u"LblLocalRoot"_s);
    LblLocalRoot->setCursor(Qt::PointingHandCursor);
    LblRemoteRoot = new QLabel(PnlTop);
    LblRemoteRoot->setObjectName(u"LblRemoteRoot"_s);
    LblFtp = new QLabel(PnlTop);
    LblFtp->setObjectName(u"LblFtp"_s);
    LblFtpType = new QLabel(u"FTP"_s, PnlTop);
    LblFtpType->setObjectName(u"LblFtpType"_s);
    // Each row pairs a caption with its value label. The FTP row uses the member LblFtpType as its
    // caption, unlike the two plain caption labels above it.
    const QList<QPair<QLabel *, QLabel *>> Rows = {{new QLabel(u"Lokal"_s, PnlTop), LblLocalRoot},
                                                   {new QLabel(u"Remote"_s, PnlTop), LblRemoteRoot},
                                                   {LblFtpType, LblFtp}};
    for (int R = 0; R < Rows.size(); ++R) {
        Facts->addWidget(Rows[R].first, R, 0);
        Rows[R].second->setStyleSheet(u"color: navy;"_s);
        // The Ignored horizontal policy lets a long path be cut off by its column instead of
        // widening the panel. NoTextInteraction stops clicks from selecting the text.
        Rows[R].second->setTextInteractionFlags(Qt::NoTextInteraction);
        Rows[R].second->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        Facts->addWidget(Rows[R].second, R, 1);
    }
    // Column 1, the values, takes the panel's spare width.
    Facts->setColumnStretch(1, 1);
    Lay->addLayout(Facts, 1);

    auto *Compare = new QVBoxLayout;
    Compare->setSpacing(2);
    BtnGetDir = new QPushButton(u"&Vergleich"_s, PnlTop);
    BtnGetDir->setObjectName(u"BtnGetDir"_s);
    BtnGetDir->setMinimumWidth(110);
    LblTimeSlip = new QLabel(u"(Zeitversatz)"_s, PnlTop);
    LblTimeSlip->setObjectName(u"LblTimeSlip"_s);
    LblTimeSlip->setToolTip(u"Differenz Lokal- und Remote-Uhrzeit"_s);
    Compare->addWidget(BtnGetDir);
    Compare->addWidget(LblTimeSlip);
    Compare->addStretch();
    Lay->addLayout(Compare);
    return PnlTop;
}

void TFrmMain::CreateGrid()
{
    // Created without a parent; CreateControls places it in the splitter.
    View = new TVrcGridTableView;
    View->setObjectName(u"Grid"_s);
    const Qt::Alignment L = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment R = Qt::AlignRight | Qt::AlignVCenter;
    const Qt::Alignment C = Qt::AlignHCenter | Qt::AlignVCenter;
    // Nine columns are added in display order, and their positions have to match the Col constants
    // used below and by the rest of the window. Each takes a caption and two alignments; the first
    // and last have no caption.
    View->AddColumn({QString(), L, L});
    View->AddColumn({u"Dateiname"_s, L, L});
    View->AddColumn({u"Datum lokal"_s, L, L});
    View->AddColumn({u"Größe lokal"_s, R, R});
    View->AddColumn({u"Datum remote"_s, L, L});
    View->AddColumn({u"Größe remote"_s, L, L});
    View->AddColumn({u"Aktion"_s, C, C});
    View->AddColumn({u"Ergebnis"_s, L, L});
    View->AddColumn({QString(), L, L});
    View->setColumnHidden(ColNode, true);
    // TStatusDelegate draws the status column, painting only the background and the action icon.
    View->setItemDelegateForColumn(ColStatus, new TStatusDelegate(this));
    // An open conflict waits for the user: its own colour, in bold.
    View->Model()->RowStyle = [this](int Row, int Role) -> QVariant {
        const TFileNode *Node = RowNode(Row);
        if (!Node || !Node->OpenConflict())
            return {};
        if (Role == Qt::ForegroundRole)
            return QColor(ConflictColor);
        QFont Bold = View->font();
        Bold.setBold(true);
        return Bold;
    };
    // Fixed at 16 pixels, the icon size. The header's minimum section size is lowered to 16 below
    // so that width is allowed.
    View->horizontalHeader()->setSectionResizeMode(ColStatus, QHeaderView::Fixed);
    View->horizontalHeader()->setSortIndicatorShown(true);
    View->horizontalHeader()->setMinimumSectionSize(16);
    View->setContextMenuPolicy(Qt::CustomContextMenu);
    // Filtered by the window like the profile list; right clicks go out as
    // customContextMenuRequested.
    View->installEventFilter(this);
    View->setColumnWidth(ColStatus, 16);
    View->setColumnWidth(ColFilename, 260);
    View->SetFillColumn(ColFilename);
    // The arrow shows the list's order from the start (by file name), and a
    // header click that does not re-sort (during a run) must not move it: the
    // header moves it by itself before it reports the click.
    ShowSortIndicator();
    // Any indicator change that does not match the stored sort column and order is undone by
    // ShowSortIndicator. The stored column is compared by absolute value, so its sign does not
    // count here.
    connect(View->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int Section, Qt::SortOrder Order) {
        if (Section != std::abs(FSortColIndex) || Order != FSortOrder)
            ShowSortIndicator();
    });
}

QWidget *TFrmMain::CreateBottomPanel()
{
    PnlBottom = new QWidget;
    PnlBottom->setObjectName(u"PnlBottom"_s);
    auto *Lay = new QVBoxLayout(PnlBottom);
    Lay->setContentsMargins(8, 6, 8, 8);
    Lay->setSpacing(6);

    auto *Actions = new QHBoxLayout;
    Actions->setSpacing(4);
    Actions->addWidget(new QLabel(u"Aktion"_s, PnlBottom));
    // Buttons follow ActionOrder, so no action comes last even though it is first in the tables.
    // Each button takes its text, icon, tooltip and enabled state from its set-action command and
    // triggers that command.
    for (TFileAction A : ActionOrder) {
        auto *Btn = new QToolButton(PnlBottom);
        Btn->setObjectName(u"Btn"_s + QLatin1StringView(ActionNames[A]));
        Btn->setDefaultAction(ActSetAction[A]);
        Btn->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        Btn->setFixedSize(121, 25);
        Actions->addWidget(Btn);
    }
    Actions->addStretch();
    Lay->addLayout(Actions);

    auto *Groups = new QHBoxLayout;
    Groups->setSpacing(8);
    Groups->addWidget(CreateStatsGroup());
    Groups->addWidget(CreateProgressGroup());

    auto *Right = new QVBoxLayout;
    Right->setSpacing(4);
    auto *Starts = new QHBoxLayout;
    BtnGo = new QPushButton(u"&Start"_s, PnlBottom);
    BtnGo->setObjectName(u"BtnGo"_s);
    // These start buttons are plain push buttons that only copy their actions' tooltips; nothing
    // here binds them to the actions.
    BtnGo->setToolTip(ActStart->toolTip());
    BtnPumpOnly = new QPushButton(u"Nur Pumpen"_s, PnlBottom);
    BtnPumpOnly->setObjectName(u"BtnPumpOnly"_s);
    BtnPumpOnly->setToolTip(ActStartPumpOnly->toolTip());
    BtnSuckOnly = new QPushButton(u"Nur Saugen"_s, PnlBottom);
    BtnSuckOnly->setObjectName(u"BtnSuckOnly"_s);
    BtnSuckOnly->setToolTip(ActStartSuckOnly->toolTip());
    for (QPushButton *B : {BtnGo, BtnPumpOnly, BtnSuckOnly}) {
        B->setMinimumWidth(90);
        Starts->addWidget(B);
    }
    Starts->addStretch();
    Right->addLayout(Starts);

    // The log is read-only, in a fixed-width 8-point font with no wrapping, so long lines scroll
    // sideways; green on black comes from the palette.
    MmoLog = new QPlainTextEdit(PnlBottom);
    MmoLog->setObjectName(u"MmoLog"_s);
    MmoLog->setReadOnly(true);
    MmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MmoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MmoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont Mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Mono.setPointSize(8);
    MmoLog->setFont(Mono);
    QPalette Pal = MmoLog->palette();
    Pal.setColor(QPalette::Base, Qt::black);
    Pal.setColor(QPalette::Text, QColor(0, 255, 0));
    MmoLog->setPalette(Pal);
    MmoLog->setMinimumWidth(200);
    Right->addWidget(MmoLog, 1);
    // The right column takes the spare width of the groups row, and the groups row takes the
    // panel's spare height.
    Groups->addLayout(Right, 1);
    Lay->addLayout(Groups, 1);
    return PnlBottom;
}

QWidget *TFrmMain::CreateStatsGroup()
{
    auto *Grp = new QGroupBox(u"Statistik"_s, PnlBottom);
    Grp->setObjectName(u"GrpStats"_s);
    auto *G = new QGridLayout(Grp);
    G->setContentsMargins(8, 4, 8, 6);
    G->setHorizontalSpacing(12);
    G->setVerticalSpacing(0);
    // Object names are indexed by action value, like ActionNames. Rows are laid out in
    // ActionOrder, so the pump row is row 0 and the no-action row is row 5.
    static const char *const CountNames[FileActionCount] = {"LblFilesNone", "LblFilesPump", "LblFilesSuck",
                                                            "LblFilesDeleteLocal", "LblFilesDeleteRemote",
                                                            "LblFilesTimesync"};
    static const char *const BytesNames[FileActionCount] = {"LblFilesNoneBytes", "LblFilesPumpBytes",
                                                            "LblFilesSuckBytes", "LblFilesDeleteLocalBytes",
                                                            "LblFilesDeleteRemoteBytes", "LblFilesTimeSyncBytes"};
    // The resulting rows are 0 to 5 for the actions, 6 for the line, 7 to 9 for the totals, 10 for
    // conflicts and 11 for the stretch.
    int Row = 0;
    for (TFileAction A : ActionOrder) {
        LblFilesAction[A] = ValueLabel(Grp, CountNames[A]);
        LblFilesActionBytes[A] = ValueLabel(Grp, BytesNames[A]);
        ReserveWidth(LblFilesAction[A], WidestCount);
        ReserveWidth(LblFilesActionBytes[A], WidestBytes);
        G->addWidget(new QLabel(QString::fromUtf16(ActionCaptions[A]), Grp), Row, 0);
        G->addWidget(LblFilesAction[A], Row, 1);
        G->addWidget(LblFilesActionBytes[A], Row, 2);
        ++Row;
    }
    auto *Line = new QFrame(Grp);
    Line->setFrameShape(QFrame::HLine);
    Line->setFrameShadow(QFrame::Sunken);
    G->addWidget(Line, Row++, 0, 1, 3);
    LblFilesLocal = ValueLabel(Grp, "LblFilesLocal");
    LblBytesLocal = ValueLabel(Grp, "LblBytesLocal");
    LblFilesRemote = ValueLabel(Grp, "LblFilesRemote");
    LblBytesRemote = ValueLabel(Grp, "LblBytesRemote");
    LblFiles = ValueLabel(Grp, "LblFiles");
    for (QLabel *L : {LblFilesLocal, LblFilesRemote, LblFiles})
        ReserveWidth(L, WidestCount);
    for (QLabel *L : {LblBytesLocal, LblBytesRemote})
        ReserveWidth(L, WidestBytes);
    G->addWidget(new QLabel(u"Gesamt Lokal"_s, Grp), Row, 0);
    G->addWidget(LblFilesLocal, Row, 1);
    G->addWidget(LblBytesLocal, Row++, 2);
    G->addWidget(new QLabel(u"Remote"_s, Grp), Row, 0);
    G->addWidget(LblFilesRemote, Row, 1);
    G->addWidget(LblBytesRemote, Row++, 2);
    G->addWidget(new QLabel(u"Dateien"_s, Grp), Row, 0);
    G->addWidget(LblFiles, Row++, 1);
    // Files changed on both sides since the last sync, left for the user.
    LblConflicts = ValueLabel(Grp, "LblConflicts");
    ReserveWidth(LblConflicts, WidestCount);
    G->addWidget(new QLabel(u"Konflikte"_s, Grp), Row, 0);
    G->addWidget(LblConflicts, Row++, 1);
    // A column gets the larger of this floor and its labels' reserved widths.
    G->setColumnMinimumWidth(1, 50);
    G->setColumnMinimumWidth(2, 90);
    // The stretch below the last row keeps the rows packed at the top of the group.
    G->setRowStretch(Row, 1);
    return Grp;
}

QWidget *TFrmMain::CreateProgressGroup()
{
    auto *Grp = new QGroupBox(u"Fortschritt"_s, PnlBottom);
    Grp->setObjectName(u"GrpProgress"_s);
    auto *V = new QVBoxLayout(Grp);
    V->setContentsMargins(8, 4, 8, 6);
    V->setSpacing(2);
    LblCurFilename = ValueLabel(Grp, "LblCurFilename", Qt::AlignLeft | Qt::AlignVCenter);
    // The Ignored width lets a long file name be cut off instead of widening the group.
    LblCurFilename->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    V->addWidget(LblCurFilename);
    // Each bar can shrink to 140 pixels on a narrow window but never grows past 277. It uses the
    // window's font at 8 points, drawn in white.
    const auto MakeBar = [&](const char *Name) {
        auto *Bar = new TVrcProgress(Grp);
        Bar->setObjectName(QLatin1StringView(Name));
        // Narrower on a small screen, never wider than the design.
        Bar->setMinimumSize(140, 21);
        Bar->setMaximumSize(277, 21);
        Bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont BarFont = font();
        BarFont.setPointSize(8);
        Bar->setFont(BarFont);
        Bar->SetFontColor(Qt::white);
        return Bar;
    };
    PrgCurrent = MakeBar("PrgCurrent");
    V->addWidget(PrgCurrent);
    auto *AllRow = new QHBoxLayout;
    AllRow->addWidget(new QLabel(u"Gesamt-Fortschritt"_s, Grp));
    LblFileCount = ValueLabel(Grp, "LblFileCount");
    LblFileCount->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    AllRow->addWidget(LblFileCount, 1);
    V->addLayout(AllRow);
    PrgAll = MakeBar("PrgAll");
    V->addWidget(PrgAll);
    auto *G = new QGridLayout;
    G->setVerticalSpacing(0);
    LblBytesXferred = ValueLabel(Grp, "LblBytesXferred");
    LblTimeElapsed = ValueLabel(Grp, "LblTimeElapsed");
    LblSpeed = ValueLabel(Grp, "LblSpeed");
    // What the run writes there at most: "done / all" bytes, hours of work,
    // a speed in KByte/s.
    // "done / all" wraps after the "/" rather than widen the window.
    ReserveWidth(LblBytesXferred, WidestBytes + u"  /"_s);
    LblBytesXferred->setWordWrap(true);
    ReserveWidth(LblTimeElapsed, u"99:59:59"_s);
    ReserveWidth(LblSpeed, u"9.999.999 KByte/s"_s);
    G->addWidget(new QLabel(u"Übertragene Bytes"_s, Grp), 0, 0);
    G->addWidget(LblBytesXferred, 0, 1);
    G->addWidget(new QLabel(u"Gesamt-Zeit"_s, Grp), 1, 0);
    G->addWidget(LblTimeElapsed, 1, 1);
    G->addWidget(new QLabel(u"Geschwindigkeit"_s, Grp), 2, 0);
    G->addWidget(LblSpeed, 2, 1);
    LblTimeLeft = ValueLabel(Grp, "LblTimeLeft");
    ReserveWidth(LblTimeLeft, u"99:59:59"_s);
    G->addWidget(new QLabel(u"Restzeit"_s, Grp), 3, 0);
    G->addWidget(LblTimeLeft, 3, 1);
    // The value column takes the group's spare width.
    G->setColumnStretch(1, 1);
    V->addLayout(G);
    BtnCancelTransfer = new QPushButton(u"Abbruch"_s, Grp);
    BtnCancelTransfer->setObjectName(u"BtnCancelTransfer"_s);
    BtnCancelTransfer->setToolTip(u"Übertragung abbrechen"_s);
    V->addWidget(BtnCancelTransfer, 0, Qt::AlignRight);
    // The stretch keeps the bars and values at the top when the group is taller than its contents.
    V->addStretch();
    return Grp;
}

void TFrmMain::CreateActions()
{
    // A non-empty Hint becomes both the tooltip and the status-bar tip. An Icon of -1 means no
    // icon; any other value is a TIconIndex passed to FileIcon. Every action is parented to the
    // window.
    const auto Make = [this](const QString &Name, const QString &Text, const QString &Hint, int Icon = -1) {
        auto *A = new QAction(Text, this);
        A->setObjectName(Name);
        if (!Hint.isEmpty()) {
            A->setToolTip(Hint);
            A->setStatusTip(Hint);
        }
        if (Icon >= 0)
            A->setIcon(FileIcon(Icon));
        return A;
    };
    // Runs over the action values in table order, not ActionOrder. Each action gets three
    // commands, set, select-all-with and deselect-all-with, which share a caption and icon; only
    // the set command gets the hint.
    for (int I = 0; I < FileActionCount; ++I) {
        const auto A = static_cast<TFileAction>(I);
        const QString Caption = QString::fromUtf16(ActionCaptions[I]);
        const QString Name = QLatin1StringView(ActionNames[I]);
        ActSetAction[I] = Make(u"Act"_s + Name, Caption, QString::fromUtf16(ActionHints[I]), ActionIcon(A));
        ActSelectAll[I] = Make(u"ActSelectAll"_s + Name, Caption, QString(), ActionIcon(A));
        ActDeselectAll[I] = Make(u"ActDeselectAll"_s + Name, Caption, QString(), ActionIcon(A));
    }
    ActSelectAllEqualSized = Make(u"ActSelectAllEqualSized"_s, u"Gleiche Dateigröße"_s, QString());
    ActProfileNew = Make(u"ActProfileNew"_s, u"&Neu..."_s, u"Neues Profil anlegen"_s, iiProfileNew);
    ActProfileEdit = Make(u"ActProfileEdit"_s, u"&Bearbeiten..."_s, u"Profil bearbeiten"_s, iiProfileEdit);
    ActProfileDelete =
        Make(u"ActProfileDelete"_s, u"&Löschen"_s, u"Selektiertes Profil löschen"_s, iiProfileDelete);
    ActProfileCopy = Make(u"ActProfileCopy"_s, u"&Kopieren..."_s, u"Selektiertes Profil kopieren"_s, iiProfileCopy);
    ActProfileForgetRecord = Make(u"ActProfileForgetRecord"_s, u"Sync-Gedächtnis löschen"_s,
                                  u"Vergisst, welche Dateien beim letzten Abgleich auf beiden Seiten gleich waren"_s);
    ActCopyLocalFilename = Make(u"ActCopyLocalFilename"_s, u"Lokalen Dateinamen kopieren"_s,
                                u"Kopiert lokalen Pfad- und Dateinamen in die Zwischenablage"_s, iiCopyFilename);
    ActCopyRemoteFilename = Make(u"ActCopyRemoteFilename"_s, u"Remote-Dateiname kopieren"_s,
                                 u"Kopiert den Remote-Pfad- und Dateinamen in die Zwischenablage"_s, iiCopyFilename);
    ActExploreLocalFile =
        Make(u"ActExploreLocalFile"_s, u"Lokale Datei im Explorer anzeigen"_s, QString(), iiExplore);
    ActFileLog = Make(u"ActFileLog"_s, u"&Protokolldatei schreiben"_s, QString());
    // Checkable, so the menu shows whether writing the log file is on.
    ActFileLog->setCheckable(true);
    ActClearLog = Make(u"ActClearLog"_s, u"Protokoll leeren"_s, u"Leert das Protokoll"_s);
    ActLogLocalDirs = Make(u"ActLogLocalDirs"_s, u"Lokale Verzeichnisse mitprotokollieren"_s, QString());
    ActLogLocalDirs->setCheckable(true);
    ActCompare = Make(u"ActCompare"_s, u"&Vergleich"_s, QString());
    // With the window shortcut context, F5 works anywhere in the window once the action is added
    // to it below.
    ActCompare->setShortcut(Qt::Key_F5);
    ActCompare->setShortcutContext(Qt::WindowShortcut);
    ActAutomagic = Make(u"ActAutomagic"_s, u"Vollautomatik"_s, u"Vergleichen und sofort Starten"_s);
    ActAutomagic->setShortcuts({QKeySequence(Qt::Key_F9), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)});
    ActStart = Make(u"ActStart"_s, u"&Start"_s, u"Alle gewählten Aktionen ausführen"_s);
    ActStartPumpOnly = Make(u"ActStartPumpOnly"_s, u"Nur Pumpen"_s, u"Führt nur die \"Pumpen\"-Aktionen aus"_s);
    ActStartSuckOnly = Make(u"ActStartSuckOnly"_s, u"Nur Saugen"_s, u"Führt nur \"Saugen\"-Aktionen aus"_s);
    // Shown with their keys; the keys themselves are handled by the grid, so they
    // work whenever it has the focus.
    MnuSelectAllRows = Make(u"MnuSelectAll"_s, u"Alle auswählen\tStrg+A"_s, QString());
    MnuDeselectAllRows = Make(u"MnuDeselectAll"_s, u"Alle ab-wählen\tEsc"_s, QString());
    MnuExit = Make(u"MnuExit"_s, u"&Beenden"_s, QString());
    MnuHelp = Make(u"MnuHelp"_s, u"&Hilfe"_s, QString());
    // HelpContents is the platform's standard help key.
    MnuHelp->setShortcut(QKeySequence::HelpContents);
    MnuAbout = Make(u"MnuAbout"_s, u"&Info ..."_s, QString());
    // Window-wide keys need the actions on the window itself.
    addActions({ActCompare, ActAutomagic});
}

void TFrmMain::CreateMenus()
{
    QMenuBar *Bar = menuBar();
    QMenu *MnuProfile = Bar->addMenu(u"Pro&fil"_s);
    MnuProfile->setObjectName(u"MnuProfile"_s);
    // The menu bar's profile menu and the MnuProfiles popup use the same four QAction objects in
    // the same order, so enabling or disabling one changes both entries.
    MnuProfile->addActions({ActProfileNew, ActProfileCopy, ActProfileEdit, ActProfileDelete});
    MnuProfile->addSeparator();
    MnuProfile->addAction(ActProfileForgetRecord);
    MnuProfile->addSeparator();
    MnuProfile->addAction(MnuExit);

    // Filled twice, for the edit menu and the list popup, with the same action objects. The
    // equal-size selection is offered only in the select-with submenu.
    const auto AddSelectionMenus = [this](QMenu *M) {
        M->addAction(MnuSelectAllRows);
        M->addAction(MnuDeselectAllRows);
        QMenu *With = M->addMenu(u"Alle auswählen mit"_s);
        for (TFileAction A : ActionOrder)
            With->addAction(ActSelectAll[A]);
        With->addAction(ActSelectAllEqualSized);
        QMenu *Without = M->addMenu(u"Alle ab-wählen mit"_s);
        for (TFileAction A : ActionOrder)
            Without->addAction(ActDeselectAll[A]);
    };

    MnuEdit = Bar->addMenu(u"&Bearbeiten"_s);
    MnuEdit->setObjectName(u"MnuEdit"_s);
    for (TFileAction A : ActionOrder)
        MnuEdit->addAction(ActSetAction[A]);
    MnuEdit->addSeparator();
    AddSelectionMenus(MnuEdit);

    MnuPumping = Bar->addMenu(u"&Pumpen"_s);
    MnuPumping->setObjectName(u"MnuPumping"_s);
    MnuPumping->addAction(ActCompare);
    MnuPumping->addSeparator();
    // The menu entries carry their own captions but run the start commands.
    MnuPumping->addAction(u"&Start"_s, ActStart, &QAction::trigger);
    MnuPumping->addAction(u"Start - Nur Pumpen"_s, ActStartPumpOnly, &QAction::trigger);
    MnuPumping->addAction(u"Start - Nur Saugen"_s, ActStartSuckOnly, &QAction::trigger);
    MnuPumping->addSeparator();
    MnuPumping->addAction(ActAutomagic);

    QMenu *MnuLog = Bar->addMenu(u"P&rotokoll"_s);
    MnuLog->setObjectName(u"MnuLog"_s);
    MnuLog->addActions({ActClearLog, ActFileLog, ActLogLocalDirs});

    QMenu *MnuHelpMenu = Bar->addMenu(u"&Hilfe"_s);
    MnuHelpMenu->setObjectName(u"MnuHelpMenu"_s);
    MnuHelpMenu->addAction(MnuHelp);
    MnuHelpMenu->addSeparator();
    MnuHelpMenu->addAction(MnuAbout);

    // Popup menus parented to the window, not placed in the menu bar.
    MnuList = new QMenu(this);
    MnuList->setObjectName(u"MnuList"_s);
    QMenu *Action = MnuList->addMenu(u"Aktion"_s);
    for (TFileAction A : ActionOrder)
        Action->addAction(ActSetAction[A]);
    MnuList->addActions({ActCopyLocalFilename, ActCopyRemoteFilename, ActExploreLocalFile});
    MnuList->addSeparator();
    AddSelectionMenus(MnuList);

    MnuProfiles = new QMenu(this);
    MnuProfiles->setObjectName(u"MnuProfiles"_s);
    MnuProfiles->addActions({ActProfileNew, ActProfileCopy, ActProfileEdit, ActProfileDelete});
    MnuProfiles->addSeparator();
    MnuProfiles->addAction(ActProfileForgetRecord);
}
