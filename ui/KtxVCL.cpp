/*
 * Saves and restores window placement and control sizes through a settings store, and wraps a few
 * desktop and widget chores. Every entry key is built by FormEntry from the store's form section
 * and a name. For windows that name is the form's object name; for controls it is the ControlPath
 * plus a Width or Height suffix. Store falls back to the registry store when no store is passed.
 * Restores clamp the stored values to the current monitor or parent, and a control inside a
 * splitter of matching orientation is sized through the splitter's sizes.
 */
#include "KtxVCL.h"

#include "KtxMisc.h"
#include "KtxSettingsStores.h"
#include "KtxStrings.h"
#include "Language.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QUrl>

#include <climits>

using namespace Qt::StringLiterals;

namespace {

TSettings *Store(TSettings *Settings)
{
    if (Settings)
        return Settings;
    return RegistrySettings;
}

QString FormEntry(TSettings *Settings, const QString &Name, const QString &Default)
{
    // Joins the section, the name and the default value with carriage returns into the one key
    // string that the store's read and write calls take.
    return Settings->FormSection() + u'\r' + Name + u'\r' + Default;
}

QScreen *ScreenOf(const QWidget *w)
{
    QScreen *s = w ? w->screen() : nullptr;
    return s ? s : QGuiApplication::primaryScreen();
}

// A missing or non-numeric field gives Default: in "10,20,800,600,0," the empty sixth field makes
// Field(Fields, 5, -1) return -1.
int Field(const QStringList &Fields, int Index, int Default)
{
    bool Ok = false;
    const int v = Index < Fields.size() ? Fields[Index].trimmed().toInt(&Ok) : 0;
    return Ok ? v : Default;
}

// Gives Control the size v along the splitter's orientation; the neighbour takes
// up the difference so the splitter keeps its total.
bool SetSplitterSize(QWidget *Control, int v, Qt::Orientation Orientation)
{
    auto *Splitter = qobject_cast<QSplitter *>(Control->parentWidget());
    if (!Splitter || Splitter->orientation() != Orientation)
        return false;
    QList<int> Sizes = Splitter->sizes();
    const int Index = Splitter->indexOf(Control);
    if (Index < 0 || Sizes.size() < 2)
        return false;
    int Total = 0;
    for (int s : std::as_const(Sizes))
        Total += s;
    // When the sizes add up to nothing, the splitter's own width or height is taken as the total.
    if (Total <= 0)
        Total = Orientation == Qt::Horizontal ? Splitter->width() : Splitter->height();
    // The neighbour is the next pane, or the previous one for the last pane. Example: sizes 100,
    // 200, 300 with Control first and v = 150 give Total 600 and Other 1. Rest is 600 - 150 - 300
    // = 150, so the result is 150, 150, 300.
    const int Other = Index + 1 < Sizes.size() ? Index + 1 : Index - 1;
    int Rest = Total - v;
    for (int i = 0; i < Sizes.size(); ++i)
        if (i != Index && i != Other)
            Rest -= Sizes[i];
    Sizes[Index] = v;
    Sizes[Other] = qMax(0, Rest);
    Splitter->setSizes(Sizes);
    return true;
}

QString ControlSettingsEntry(TSettings *Settings, const QWidget *Control, const QString &Suffix,
                             const QString &Default)
{
    if (!Settings)
        return {};
    QString Name = ControlPath(Control);
    if (!Suffix.isEmpty())
        Name += u'.' + Suffix;
    return FormEntry(Settings, Name, Default);
}

bool RestoreControlSize(QWidget *Control, int Max, TSettings *Settings, Qt::Orientation Orientation)
{
    TSettings *St = Store(Settings);
    if (!St || !Control)
        return false;
    const bool Horz = Orientation == Qt::Horizontal;
    // The stored size must be below the parent's content extent and, when Max is positive, below
    // Max as well. The default -1 of a missing entry fails the v < 0 test, so nothing is resized.
    int Limit = INT_MAX;
    if (const QWidget *Parent = Control->parentWidget())
        Limit = Horz ? Parent->contentsRect().width() : Parent->contentsRect().height();
    if (Max > 0 && Max < Limit)
        Limit = Max;
    const int v = St->RdInteger(ControlSettingsEntry(St, Control, Horz ? u"Width"_s : u"Height"_s, u"-1"_s));
    if (v < 0 || v >= Limit)
        return false;
    if (!SetSplitterSize(Control, v, Orientation)) {
        if (Horz)
            Control->resize(v, Control->height());
        else
            Control->resize(Control->width(), v);
    }
    return true;
}

// Logical pixels per inch of the control's monitor, at least 96.
int MonitorPixelsPerInch(const QWidget *Control)
{
    // Without a control the main window's screen is used, and ScreenOf falls back to the primary
    // screen.
    const QWidget *w = Control ? Control->window() : MainForm();
    const QScreen *Screen = ScreenOf(w);
    return Screen ? qMax(96, qRound(Screen->logicalDotsPerInch())) : 96;
}

} // namespace

QWidget *MainForm()
{
    const auto TopLevels = QApplication::topLevelWidgets();
    for (QWidget *w : TopLevels)
        if (qobject_cast<QMainWindow *>(w))
            return w;
    return nullptr;
}

void SaveFormState(QWidget *Form, TSettings *Settings)
{
    TSettings *St = Store(Settings);
    if (!St || !Form)
        return;
    QScreen *Screen = ScreenOf(Form);
    // The primary monitor is saved as an empty field and any other monitor as its index in
    // QGuiApplication::screens().
    const QString Monitor =
        Screen == QGuiApplication::primaryScreen() ? QString() : QString::number(QGuiApplication::screens().indexOf(Screen));
    // The client area (without the window manager's frame) both here and in
    // RestoreFormState: saving the frame's corner and restoring it as the
    // client's moves the window by the title bar's height on every start.
    // A maximised or minimised window keeps the placement it returns to.
    QRect g = Form->geometry();
    if ((Form->isMaximized() || Form->isMinimized()) && Form->normalGeometry().isValid())
        g = Form->normalGeometry();
    const QRect m = Screen->geometry();
    int l = g.x() - m.x();
    // A window more than half off the monitor's left or top edge is saved at 0 on that side. With
    // width 800, x = -500 becomes 0, while x = -300 stays -300.
    if (l < -(g.width() / 2))
        l = 0;
    int t = g.y() - m.y();
    if (t < -(g.height() / 2))
        t = 0;
    // 0 means normal, 1 minimised and 2 maximised, matching the range that RestoreFormState
    // accepts.
    const int State = Form->isMinimized() ? 1 : Form->isMaximized() ? 2 : 0;
    St->WrString(FormEntry(St, Form->objectName(), QString()),
                 u"%1,%2,%3,%4,%5,%6"_s.arg(l).arg(t).arg(g.width()).arg(g.height()).arg(State).arg(Monitor));
}

bool RestoreFormState(QWidget *Form, TSettings *Settings)
{
    TSettings *St = Store(Settings);
    if (!St || !Form)
        return false;
    const QString Text = St->RdString(FormEntry(St, Form->objectName(), QString()));
    if (Text.isEmpty())
        return false;
    const QStringList Fields = Text.split(u',');
    const int m = Field(Fields, 5, -1);
    const QList<QScreen *> Screens = QGuiApplication::screens();
    QScreen *Screen = nullptr;
    // A saved monitor index that still exists is used, and the form is first moved to that
    // monitor's top-left when its frame lies outside it. An empty or vanished index takes the main
    // window's screen instead, or the form's own screen.
    if (m >= 0 && m < Screens.size()) {
        Screen = Screens[m];
        const QRect Area = Screen->geometry();
        if (!Area.contains(Form->frameGeometry()))
            Form->move(Area.topLeft());
    } else {
        QWidget *Main = MainForm();
        Screen = ScreenOf(Main && Main != Form ? Main : Form);
    }
    int State = Field(Fields, 4, 0);
    if (State < 0 || State > 2)
        State = 0;
    // The normal placement is set in every state, so a window saved maximised
    // returns to its own size when the user un-maximises it.
    {
        const QRect Mon = Screen->geometry();
        int l = Field(Fields, 0, 0), t = Field(Fields, 1, 0), w = Field(Fields, 2, 0), h = Field(Fields, 3, 0);
        // Each value is clamped: a left at or beyond the monitor width becomes half of that width,
        // and a width larger than the monitor becomes the monitor width minus 20. Top and height
        // follow the same rules.
        if (l < -(w / 2))
            l = 0;
        if (l >= Mon.width())
            l = Mon.width() / 2;
        if (Mon.width() < w)
            w = Mon.width() - 20;
        if (t < -(h / 2))
            t = 0;
        if (t >= Mon.height())
            t = Mon.height() / 2;
        if (Mon.height() < h)
            h = Mon.height() - 20;
        // A form whose minimum and maximum sizes are equal keeps its current size and ignores the
        // stored one.
        if (Form->minimumSize() == Form->maximumSize()) {
            w = Form->width();
            h = Form->height();
        }
        Form->setGeometry(Mon.left() + l, Mon.top() + t, w, h);
    }
    // Clears only the maximised and minimised flags, keeping any other state bits, and then adds
    // the saved one.
    const Qt::WindowStates Normal = Form->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
    Form->setWindowState(State == 0 ? Normal : Normal | (State == 2 ? Qt::WindowMaximized : Qt::WindowMinimized));
    return true;
}

void SaveControlWidth(QWidget *Control, TSettings *Settings)
{
    if (TSettings *St = Store(Settings); St && Control)
        St->WrInteger(ControlSettingsEntry(St, Control, u"Width"_s, u"-1"_s), Control->width());
}

void SaveControlHeight(QWidget *Control, TSettings *Settings)
{
    if (TSettings *St = Store(Settings); St && Control)
        St->WrInteger(ControlSettingsEntry(St, Control, u"Height"_s, u"-1"_s), Control->height());
}

bool RestoreControlWidth(QWidget *Control, int MaxWidth, TSettings *Settings)
{
    return RestoreControlSize(Control, MaxWidth, Settings, Qt::Horizontal);
}

bool RestoreControlHeight(QWidget *Control, int MaxHeight, TSettings *Settings)
{
    return RestoreControlSize(Control, MaxHeight, Settings, Qt::Vertical);
}

QString ControlPath(const QWidget *Control)
{
    // A splitter holds its panes in Qt, but in the window's design it is a bar
    // beside them: it is no part of a pane's path (FrmMain.PnlTop).
    QStringList Names;
    // Walks up the parents until it reaches a window, which is included in the path. Unnamed
    // widgets and every splitter except Control itself are skipped: FrmMain, an unnamed widget,
    // splitter SplMain and PnlTop yield "FrmMain.PnlTop".
    for (const QWidget *w = Control; w; w = w->isWindow() ? nullptr : w->parentWidget())
        if (!w->objectName().isEmpty() && (w == Control || !qobject_cast<const QSplitter *>(w)))
            Names.prepend(w->objectName());
    return Names.join(u'.');
}

bool ShowFileInExplorer(const QString &Path)
{
    const QString p = Path.trimmed();
    if (p.isEmpty())
        return false;
    const QFileInfo Info(p);
    if (!Info.exists()) {
        MsgBox2(StrFileMissing, FillPlaceholder(StrFileDoesNotExist, p), mbIconWarning);
        return false;
    }
    // The freedesktop file-manager call selects the item; without a session bus
    // (or a file manager answering it) the folder is opened instead.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QString Url = QString::fromLatin1(QUrl::fromLocalFile(Info.absoluteFilePath()).toEncoded());
        Url.replace(u","_s, u"%2C"_s); // the tool splits array items at commas
        QProcess Dbus;
        // Uses a 3-second reply timeout and waits up to 5 seconds for the tool. Only a normal exit
        // with code 0 counts as success; any other result falls through to opening the parent
        // folder.
        Dbus.start(u"dbus-send"_s, {u"--session"_s, u"--print-reply"_s, u"--reply-timeout=3000"_s,
                                    u"--dest=org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
                                    u"org.freedesktop.FileManager1.ShowItems"_s, u"array:string:"_s + Url,
                                    u"string:"_s});
        if (Dbus.waitForFinished(5000) && Dbus.exitStatus() == QProcess::NormalExit && Dbus.exitCode() == 0)
            return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Info.absolutePath()));
}

void ExploreFolder(const QString &Path)
{
    const QString p = Path.trimmed();
    if (p.isEmpty())
        return;
    if (QFileInfo(p).isDir())
        QDesktopServices::openUrl(QUrl::fromLocalFile(p));
    else
        MsgBox2(StrDirMissing, FillPlaceholder(StrDirDoesNotExist, p), mbIconWarning);
}

void OpenDocument(const QString &Path)
{
    // A relative path is resolved against the current working directory and taken as a local file.
    const QString p = Path.trimmed();
    if (!p.isEmpty())
        QDesktopServices::openUrl(QUrl::fromUserInput(p, QDir::currentPath(), QUrl::AssumeLocalFile));
}

int ScaledUnit(const QWidget *Control)
{
    // At 96 dpi this gives 4 and at 144 dpi 6; integer division drops any remainder.
    return MonitorPixelsPerInch(Control) / 24;
}

void AdoptMainFormFont(QWidget *Component)
{
    QWidget *Main = MainForm();
    if (!Main || !Component || Component == Main)
        return;
    const QFont Old = Component->font();
    const QFont New = Main->font();
    Component->setFont(New);
    const auto Children = Component->findChildren<QWidget *>();
    // Only children that set their own font and still use the old family are changed; the other
    // children inherit from Component. Point sizes scale by new over old in integer arithmetic:
    // with old 9 and new 10, a child at 12 becomes 120 / 9 = 13.
    for (QWidget *Child : Children) {
        if (!Child->testAttribute(Qt::WA_SetFont) || Child->font().family() != Old.family())
            continue;
        QFont f = Child->font();
        f.setFamily(New.family());
        if (Old.pointSize() > 0 && New.pointSize() > 0 && f.pointSize() > 0 && Old.pointSize() != New.pointSize())
            f.setPointSize(f.pointSize() * New.pointSize() / Old.pointSize());
        Child->setFont(f);
    }
}

void TrimEditText(QLineEdit *Edit)
{
    if (Edit)
        Edit->setText(Edit->text().trimmed());
}

int ComboBoxSelectedObject(const QComboBox *Box)
{
    if (!Box || Box->currentIndex() < 0)
        return 0;
    // Item data that is not a number also gives 0.
    return Box->currentData().toInt();
}
