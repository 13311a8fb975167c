// The application entry: the application object, the style, the three
// windows, the message loop.  Whatever escapes is shown in the exception
// dialog; the entry always returns 0.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QTimer>

#include "Application.h"
#include "SysUtils.h"
#include "Unit6.h"

#if __has_include("StyleManager.h")
#include "StyleManager.h"
#define HALVORIN_HAVE_STYLES 1
#endif
#ifdef HALVORIN_HAVE_ABOUT
#include "ABOUT_Editor.h"
#endif
#ifdef HALVORIN_HAVE_FORM11
#include "Unit11.h"
#endif

namespace {

void DestroyWindows()
{
#ifdef HALVORIN_HAVE_FORM11
    delete Form11;
    Form11 = nullptr;
#endif
#ifdef HALVORIN_HAVE_ABOUT
    delete AboutBox;
    AboutBox = nullptr;
#endif
    delete Form6;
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
#ifdef HALVORIN_HAVE_STYLES
        TStyleManager::TrySetStyle("Cyan Night", true);
#endif
        new TForm6(nullptr);  // sets Form6
#ifdef HALVORIN_HAVE_ABOUT
        AboutBox = new TAboutBox(Form6);
        AboutBox->hide();
#endif
#ifdef HALVORIN_HAVE_FORM11
        Form11 = new TForm11(Form6);
        Form11->hide();
#endif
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
