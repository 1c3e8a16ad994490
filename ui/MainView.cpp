// The main window as the engine's view: labels, bars, statistics, log pane.
#include "Main.h"

#include "LogTexts.h"

#include "CertificateQuestion.h"
#include "KtxMisc.h"
#include "VrcGrid.h"
#include "VrcProgress.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

using namespace Qt::StringLiterals;

namespace {

const QString Dash = QString(QChar(0x2014));

} // namespace

// A warning gets the warning icon and every other kind the information icon; with an empty
// Headline the text is shown alone through MsgBox.
void TFrmMain::Notify(TNoticeKind Kind, const QString &Headline, const QString &Text)
{
    const int Icon = Kind == TNoticeKind::Warning ? mbIconWarning : mbIconInformation;
    if (Headline.isEmpty())
        MsgBox(Text, Icon, this);
    else
        MsgBox2(Headline, Text, Icon, this);
}

bool TFrmMain::ConfirmMassDeletion(const QString &Counts)
{
    // True only for Yes. mbDefButton2 focuses No, so pressing Enter declines and the proposal
    // stays in the list without being executed.
    return MsgBox2(u"Löschschutz"_s,
                   Counts + u"\r\n\r\nTrotzdem ausführen? Mit \u201ENein\u201C bleibt der Vorschlag in der Liste "
                            u"stehen, ohne dass etwas ausgeführt wird."_s,
                   mbYesNo | mbIconWarning | mbDefButton2, this) == idYes;
}

bool TFrmMain::ConfirmEmptiedSide(const QString &Why)
{
    // Only Yes lets the deletions go ahead; any other answer leaves the files as conflicts.
    return MsgBox2(u"Geleerte Seite"_s,
                   Why + u"\r\n\r\nTrotzdem löschen? Mit \u201ENein\u201C bleiben die Dateien als Konflikt in "
                         u"der Liste stehen, und nichts davon wird gelöscht."_s,
                   mbYesNo | mbIconWarning | mbDefButton2, this) == idYes;
}

QString TFrmMain::AskPassword(const QString &ProfileName)
{
    // Without a PasswordPrompt an empty string is returned.
    return PasswordPrompt ? PasswordPrompt(ProfileName) : QString();
}

bool TFrmMain::AcceptCertificate(const TCertificateInfo &Info)
{
    return AskAcceptCertificate(Info, this);
}

bool TFrmMain::AcceptHostKey(const THostKeyInfo &Info)
{
    return AskAcceptHostKey(Info, this);
}

void TFrmMain::ProcessEvents()
{
    // Handles pending events at once, so the window can stay painted and responsive during long
    // work.
    QCoreApplication::processEvents();
}

void TFrmMain::ClearLog()
{
    MmoLog->clear();
}

void TFrmMain::ShowCurrentFilename(const QString &Text)
{
    LblCurFilename->setText(Text);
    LblCurFilename->setToolTip(Text);
    // repaint draws at once instead of waiting for the event loop, so the name shows even if no
    // events are handled before the next update.
    LblCurFilename->repaint();
}

void TFrmMain::ShowTimeSlip(const QString &Text)
{
    LblTimeSlip->setText(Text);
    LblTimeSlip->repaint();
}

void TFrmMain::ShowProgress(const TProgressFigures &Figures)
{
    PrgCurrent->SetProgress(Figures.CurrentPercent);
    PrgAll->SetProgress(Figures.AllPercent);
    SetTitle(Figures.Title);
    LblBytesXferred->setText(Figures.BytesText);
    LblTimeElapsed->setText(Figures.ElapsedText);
    LblSpeed->setText(Figures.SpeedText);
    LblFileCount->setText(Figures.FilesText);
    // An empty remaining-time text shows the Dash placeholder instead of a blank label.
    LblTimeLeft->setText(Figures.LeftText.isEmpty() ? Dash : Figures.LeftText);
}

void TFrmMain::ClearProgress()
{
    PrgCurrent->SetProgress(0);
    PrgAll->SetProgress(0);
    for (QLabel *L : {LblBytesXferred, LblTimeElapsed, LblSpeed, LblCurFilename, LblTimeLeft})
        L->setText(Dash);
    // The file count is left empty rather than dashed; the file name label also gets back its navy
    // colour and loses its tooltip.
    LblFileCount->clear();
    LblCurFilename->setStyleSheet(u"color: navy;"_s);
    LblCurFilename->setToolTip(QString());
    // Repaints only when shown, so clearing before the window appears paints nothing.
    if (isVisible())
        repaint();
}

void TFrmMain::ClearTransferResults()
{
    // The Begin/End pair brackets the cell changes of the whole result column.
    View->Model()->BeginUpdate();
    for (int Row = 0; Row < View->Rows(); ++Row)
        View->SetCell(Row, ColResult, QString());
    View->Model()->EndUpdate();
}

void TFrmMain::ShowTransferResult(int Row, const QString &Result)
{
    // The result text is shown as GermanErrorText turns it.
    View->SetCell(Row, ColResult, GermanErrorText(Result));
    // Done is done: the file's action becomes "·", so pressing Start again
    // retries only what failed or was not reached. The engine has finished
    // with this node when it reports its result.
    const TFileNode *Node = RowNode(Row);
    if (Node && FEngine.ClearDoneAction(*Node))
        View->SetCell(Row, ColAction, ActionText(*Node));
}

void TFrmMain::FitResultColumn()
{
    View->BestFitAll(ColResult);
}

void TFrmMain::ShowStatistics(const TSyncStatistics &Stats)
{
    // A copy of the figures is kept in FStats; ClearStats resets it together with the labels.
    FStats = Stats;
    for (int A = 0; A < FileActionCount; ++A) {
        LblFilesAction[A]->setText(CountText(Stats.Count[A]));
        LblFilesActionBytes[A]->setText(CountText(Stats.Bytes[A]));
    }
    // These four actions also get a tooltip with their byte count followed by " Bytes".
    for (TFileAction A : {acPump, acSuck, acDeleteLocal, acDeleteRemote})
        LblFilesAction[A]->setToolTip(CountText(Stats.Bytes[A]) + u" Bytes"_s);
    LblFilesLocal->setText(CountText(Stats.LocalFiles));
    LblBytesLocal->setText(CountText(Stats.LocalBytes));
    LblFilesRemote->setText(CountText(Stats.RemoteFiles));
    LblBytesRemote->setText(CountText(Stats.RemoteBytes));
    LblFiles->setText(CountText(Stats.Total));
    LblFiles->setToolTip(u"Zu übertragende Bytes: "_s + QString::number(Stats.TransferBytes()));
    LblConflicts->setText(CountText(Stats.Conflicts));
}

void TFrmMain::ClearStats()
{
    FStats = TSyncStatistics();
    for (int A = 0; A < FileActionCount; ++A) {
        LblFilesAction[A]->setText(Dash);
        LblFilesActionBytes[A]->setText(Dash);
    }
    for (QLabel *L : {LblFilesLocal, LblBytesLocal, LblFilesRemote, LblBytesRemote, LblFiles, LblConflicts})
        L->setText(Dash);
}

void TFrmMain::SetTitle(const QString &Title)
{
    // The title is kept so that UpdateCaption can build the window caption from it.
    FProcessTitle = Title;
    UpdateCaption();
}

void TFrmMain::Beep()
{
    QApplication::beep();
}
