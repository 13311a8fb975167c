// Layer edits by mouse, through the main window's real handlers.
//
// Release: the release of a column insertion ("add_column", 100 columns) on
// three 100 MP layers (20000 x 5000), in "Fit to height" with the window
// shown: three insertions, Refresh, the history step's in-memory copies.
// Beside it each part alone, with the same layers and the same arguments:
//   Part_InsertCols3  bitmapInsertCols on the three layers
//   Part_Refresh      N13Click on the widened layers
//   Part_StepCopies   Undo->Save("add_column", ...) (copies into the slots)
// The goal: Release <= (InsertCols3 + Refresh + StepCopies) * 1.1, medians
// of the same run.  The snapshot writer's file writing, which follows each
// step on its own thread, is waited for outside the timed region.
//
// Acceleration move: one move during an acceleration drag that crosses N
// picture columns at "100%" (then a move back left, which writes nothing),
// for N = 10 .. 10000, beside Frame_Move (the same pair of moves with no
// drag under way: the status bar update every move makes) and Band_Move
// (during a column band's drag: the status bar and the marker's new
// bounds).  The goal: time in proportion to the columns crossed, no
// allocation.  The counter allocs_per_move counts every malloc during the
// timed moves; the factor segments add none to Band_Move's (the status bar's
// texts and the marker widget's geometry, inside the GUI toolkit).
//
// Each is set against a memcpy of the same bytes (Memcpy_Layers: the three
// layers; Memcpy_Factors/N: N stretch factors).
//   bench_mouse --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include "Application.h"
#include "ColumnsRows.h"
#include "PixelMemory.h"
#include "SaveBitmaps.h"
#include "UndoRedo.h"
#include "Unit6.h"

// Every allocation of the program goes through malloc (operator new
// included); counting them here shows what a move allocates.
extern "C" void* __libc_malloc(size_t);
std::atomic<long long> gMallocs{0};
extern "C" void* malloc(size_t n)
{
    gMallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

namespace {

constexpr int kW = 20000, kH = 5000, kInserted = 100;

TForm6* gForm = nullptr;

TBitmap* Layer(int i)
{
    TImage* views[3] = {gForm->Image1, gForm->Image2, gForm->Image3};
    return views[i]->Picture();
}

void FillLayers()
{
    for (int i = 0; i < 3; ++i) {
        TBitmap* b = Layer(i);
        b->SetSize(kW, kH);
        for (int y = 0; y < kH; ++y) std::memset(b->ScanLine(y), 40 * i + y % 200, b->Stride());
    }
}

// Back to 20000 columns, in the memory the layers already have, and an
// empty history with its writer idle.
void Reset()
{
    saveBitmaps->WaitIdle();
    Undo->Clear();
    for (int i = 0; i < 3; ++i) Layer(i)->SetSize(kW, kH);
    gForm->N13Click(gForm);
    QApplication::processEvents();
}

// A band of 100 picture columns at the press column 1000.
void PressAndDrag()
{
    const double scale = SCALE;
    const int x = static_cast<int>(1000 * scale) + 1;
    const int extent = static_cast<int>(kInserted * scale + 0.999);
    gForm->Image1MouseDown(gForm, mbLeft, TShiftState(), x, 20);
    gForm->Image1MouseMove(gForm, TShiftState(), x + extent, 20);
}

void BM_Memcpy_Layers(benchmark::State& state)
{
    const size_t bytes = size_t(3) * Layer(0)->Stride() * kH;
    PixelBuffer dst(bytes);
    std::vector<const unsigned char*> src = {Layer(0)->Bits(), Layer(1)->Bits(), Layer(2)->Bits()};
    const size_t one = bytes / 3;
    std::memset(dst.data(), 1, bytes);
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) std::memcpy(dst.data() + i * one, src[i], one);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

void BM_Release_AddColumn(benchmark::State& state)
{
    REGIM = "add_column";
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        PressAndDrag();
        state.ResumeTiming();
        gForm->Image1MouseUp(gForm, mbLeft, TShiftState(), 0, 0);
    }
    state.counters["width"] = Layer(0)->Width();
    Reset();
}

void BM_Part_InsertCols3(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Reset();
        state.ResumeTiming();
        for (int i = 0; i < 3; ++i) bitmapInsertCols(Layer(i), 1000, kInserted);
    }
    Reset();
}

void BM_Part_Refresh(benchmark::State& state)
{
    Reset();
    for (int i = 0; i < 3; ++i) bitmapInsertCols(Layer(i), 1000, kInserted);
    for (auto _ : state) gForm->N13Click(gForm);
    Reset();
}

void BM_Part_StepCopies(benchmark::State& state)
{
    Reset();
    for (int i = 0; i < 3; ++i) bitmapInsertCols(Layer(i), 1000, kInserted);
    for (auto _ : state) {
        state.PauseTiming();
        saveBitmaps->WaitIdle();
        Undo->Clear();
        state.ResumeTiming();
        Undo->Save("add_column", Layer(0), Layer(1), Layer(2));
    }
    Reset();
}

// The pair of moves: right across N columns, then back; with no drag, a
// column band's drag, or an acceleration drag under way.
enum class Under { Nothing, Band, Acceleration };

void MovePair(benchmark::State& state, Under under)
{
    const int n = static_cast<int>(state.range(0));
    Reset();
    gForm->N1001Click(gForm);
    REGIM = under == Under::Acceleration ? "acceleration" : "add_column";
    const bool drag = under != Under::Nothing;
    if (drag) gForm->Image1MouseDown(gForm, mbLeft, TShiftState(), 10, 2000);
    long long mallocs = 0, moves = 0;
    for (auto _ : state) {
        const long long before = gMallocs.load();
        gForm->Image1MouseMove(gForm, TShiftState(), 10 + n, 1000);
        gForm->Image1MouseMove(gForm, TShiftState(), 10, 3000);
        mallocs += gMallocs.load() - before;
        moves += 2;
    }
    if (under == Under::Acceleration) benchmark::DoNotOptimize(ACCEL_BUF[10 + n]);
    if (drag) {
        // Ends the drag without an edit: the tool is no longer the drag's.
        REGIM = "del_column";
        gForm->Image1MouseUp(gForm, mbLeft, TShiftState(), 0, 0);
    }
    state.counters["allocs_per_move"] = static_cast<double>(mallocs) / static_cast<double>(moves);
    state.counters["columns"] = n;
    gForm->N12Click(gForm);
    Reset();
}

void BM_Acceleration_Move(benchmark::State& state) { MovePair(state, Under::Acceleration); }
void BM_Band_Move(benchmark::State& state) { MovePair(state, Under::Band); }
void BM_Frame_Move(benchmark::State& state) { MovePair(state, Under::Nothing); }

void BM_Memcpy_Factors(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0)) + 1;
    std::vector<float> a(n, 1.0f), b(n, 2.0f);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n * sizeof(float));
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(n * sizeof(float)));
}

}  // namespace

BENCHMARK(BM_Memcpy_Layers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Release_AddColumn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Part_InsertCols3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Part_Refresh)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part_StepCopies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Frame_Move)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Band_Move)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Acceleration_Move)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_Factors)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TApplication app(argc, argv);
    QTemporaryDir folder;
    QTemporaryDir temp;
    if (!folder.isValid() || !temp.isValid()) return 1;
    setenv("TEMP", temp.path().toLocal8Bit().constData(), 1);
    auto form = std::make_unique<TForm6>(nullptr, folder.path().toStdString());
    gForm = form.get();
    form->show();
    QApplication::processEvents();
    FillLayers();
    LOADED = true;
    form->N12Click(form.get());
    // One release first, so that every figure finds the snapshot slots
    // already sized, as they are after the first step of a session.
    REGIM = "add_column";
    PressAndDrag();
    form->Image1MouseUp(form.get(), mbLeft, TShiftState(), 0, 0);
    Reset();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    form.reset();
    DestroyHistory();
    return 0;
}
