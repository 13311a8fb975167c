// The layer view's paint and the editor's start-up.
//
// Paint: a shown view in "Fit to height" (2020 x 505, the view of a 4:1
// picture in the window's 528-pixel scroll box) of a 100 MP Result against
// a 1 MP Result, each against a memcpy of the view's screen bytes.  The goal:
// the 100 MP paint costs at most twice the 1 MP paint.
//
// Start-up: the real program under the offscreen platform, from exec to its
// main window shown (the program quits at its first idle moment after the
// window is shown when HALVORIN_EXIT_WHEN_SHOWN is set).  The goal: 1 s.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchUtil.h"
#include "LayerView.h"

extern char** environ;

namespace {

constexpr int kViewW = 2020, kViewH = 505;

void FillPicture(TBitmap& bmp, int W, int H)
{
    bmp.SetSize(W, H);
    for (int y = 0; y < H; ++y) {
        unsigned char* row = bmp.ScanLine(y);
        for (int x = 0; x < 3 * W; ++x) row[x] = static_cast<unsigned char>(x * 7 + y * 3);
    }
}

void PaintView(benchmark::State& state, int W, int H)
{
    TImage view;
    FillPicture(*view.Picture(), W, H);
    view.resize(kViewW, kViewH);
    QImage screen(kViewW, kViewH, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter painter(&screen);
        view.render(&painter, QPoint(), QRegion(0, 0, kViewW, kViewH), QWidget::RenderFlags());
        painter.end();
        benchmark::DoNotOptimize(screen.constBits());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kViewW) * kViewH * 4);
}

void BM_Paint_Fit_1MP(benchmark::State& state) { PaintView(state, 2000, 500); }
void BM_Paint_Fit_100MP(benchmark::State& state) { PaintView(state, 20000, 5000); }

void BM_Memcpy_ViewBytes(benchmark::State& state)
{
    const size_t bytes = size_t(kViewW) * kViewH * 4;
    std::vector<unsigned char> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

void BM_StartUpToShownWindow(benchmark::State& state)
{
    QTemporaryDir temp;
    setenv("TEMP", temp.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("HALVORIN_EXIT_WHEN_SHOWN", "1", 1);
    char* argv[] = {const_cast<char*>(HALVORIN_EXE), nullptr};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawn(&pid, HALVORIN_EXE, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start the editor");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const auto stop = std::chrono::steady_clock::now();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the editor did not end normally");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    unsetenv("HALVORIN_EXIT_WHEN_SHOWN");
}

}  // namespace

BENCHMARK(BM_Memcpy_ViewBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint_Fit_1MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paint_Fit_100MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUpToShownWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return RunBenchmarksInQApplication(argc, argv); }
