// The application entry: the application object, the style, the three
// windows, the message loop.  Whatever escapes is shown in the exception
// dialog; the entry always returns 0.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QTimer>

#include "ABOUT_Editor.h"
#include "Application.h"
#include "StyleManager.h"
#include "SysUtils.h"
#include "Unit11.h"
#include "Unit6.h"

namespace {

void DestroyWindows()
{
    delete Form11;
    Form11 = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    delete Form6;
    Form6 = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<TApplication> Application;
    auto show = [&Application](const Exception& e) {
        if (Application)
            Application->ShowException(e);
        else
            std::fprintf(stderr, "%s\n", e.what());
    };
    try {
        Application = std::make_unique<TApplication>(argc, argv);
        Application->SetTitle("Tolm Halvorin Editor");
        TStyleManager::TrySetStyle("Cyan Night", true);
        new TForm6(nullptr);  // sets Form6
        AboutBox = new TAboutBox(Form6);
        AboutBox->hide();
        Form11 = new TForm11(Form6);
        Form11->hide();
        Form6->show();
        // For timing the start-up: end at the first idle moment after the
        // window is shown.
        if (std::getenv("HALVORIN_EXIT_WHEN_SHOWN"))
            QTimer::singleShot(0, Application.get(), [] { QApplication::quit(); });
        Application->exec();
    } catch (const Exception& e) {
        show(e);
    } catch (...) {
        show(Exception(""));
    }
    if (Application) DestroyWindows();
    return 0;
}
