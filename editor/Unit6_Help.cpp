// The Help menu of the main window: the manual and the About box.

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "ABOUT_Editor.h"
#include "SysUtils.h"
#include "Unit6.h"

// "Manual": a compiled help file beside the executable is opened when one is
// installed there; otherwise the HTML manual that the build puts beside the
// executable.  The desktop's default handler opens either; nothing is
// reported when it cannot.
void TForm6::N26Click(TObject* /*Sender*/)
{
    UnicodeString manual = CurPath + "/Halvorin.chm";
    if (!FileExists(manual))
        manual = CurPath + "/Halvorin.html";
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(manual)));
}

// "About program".
void TForm6::N28Click(TObject* /*Sender*/)
{
    if (AboutBox)
        AboutBox->ShowModal();
}
