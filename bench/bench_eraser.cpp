// The eraser's throughput and the cost of a stroke's mouse move.
//
// Blend: a stroke of 100 overlapping points (3 pixels apart) at radius 10
// and at radius 100, in each variant, against a memcpy of the same brush
// areas' bytes.  Points per second and bytes blended per second are
// reported.  The goal: 100 points at radius 100 within one 300 ms refresh
// on one core, in every variant.
//
// Mouse move: the eraser's branch of a move during a stroke, on the real
// main window, at radius 10 and 100: it must cost the same at both (a
// marker update and one queued line; nothing blended, nothing allocated
// beyond the line).  The counter allocs_per_move counts every malloc during
// the timed moves.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "BenchUtil.h"
#include "Eraser.h"
#include "EraserCore.h"
#include "Unit6.h"
#include "UndoRedo.h"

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

constexpr int kW = 1600, kH = 800, kPoints = 100;

void Fill(TBitmap& b, unsigned seed)
{
    b.SetSize(kW, kH);
    for (int y = 0; y < kH; ++y) {
        unsigned char* row = b.ScanLine(y);
        for (int x = 0; x < 3 * kW; ++x) row[x] = static_cast<unsigned char>(x * 7 + y * 3 + seed);
    }
}

std::vector<unsigned char> Mask(int R)
{
    const int side = 2 * R + 1;
    std::vector<unsigned char> mask(side * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double qx = double(j - R) / R, qy = double(i - R) / R;
            const double v = (qx * qx + qy * qy) * 255.0;
            mask[i * side + j] = v > 255.0 ? 255 : static_cast<unsigned char>(v);
        }
    return mask;
}

// The stroke's points, all with their whole brush inside the picture.
int PointX(int i, int R) { return R + 100 + 3 * i; }
int PointY(int i, int R) { return R + 50 + (i % 5); }

void BM_EraserStroke(benchmark::State& state)
{
    const int R = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    TBitmap result, source, background;
    Fill(result, 0);
    Fill(source, 80);
    Fill(background, 160);
    const std::vector<unsigned char> mask = Mask(R);
    const int side = 2 * R + 1;
    const EraserBrush brush{mask.data(), side, side, 80, mode};
    std::vector<unsigned char> patch;
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i)
            eraserBlendPoint(&result, &source, &background, brush, PointX(i, R), PointY(i, R), patch);
        benchmark::DoNotOptimize(result.Bits());
        benchmark::ClobberMemory();
    }
    const int64_t bytes = int64_t(kPoints) * side * side * 3;
    state.SetItemsProcessed(state.iterations() * kPoints);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["points/s"] = benchmark::Counter(double(state.iterations()) * kPoints, benchmark::Counter::kIsRate);
}

// The same brush areas' rows copied from one layer into another.
void BM_MemcpyBrushBytes(benchmark::State& state)
{
    const int R = static_cast<int>(state.range(0));
    TBitmap from, to;
    Fill(from, 1);
    Fill(to, 2);
    const int side = 2 * R + 1;
    for (auto _ : state) {
        for (int i = 0; i < kPoints; ++i) {
            const size_t at = 3 * static_cast<size_t>(PointX(i, R) - R);
            for (int j = 0; j < side; ++j) {
                const int y = PointY(i, R) - R + j;
                std::memcpy(to.ScanLine(y) + at, from.ScanLine(y) + at, 3 * static_cast<size_t>(side));
            }
        }
        benchmark::DoNotOptimize(to.Bits());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(kPoints) * side * side * 3);
}

// Points TEMP, and with it the editor's default snapshot folder, at a
// scratch folder for one benchmark, so that no run writes into the user's
// own; the previous value comes back afterwards.
class ScratchTemp {
public:
    explicit ScratchTemp(const QTemporaryDir& folder)
    {
        if (const char* old = std::getenv("TEMP")) previous_ = old;
        had_ = std::getenv("TEMP") != nullptr;
        setenv("TEMP", folder.path().toLocal8Bit().constData(), 1);
    }
    ~ScratchTemp()
    {
        if (had_)
            setenv("TEMP", previous_.c_str(), 1);
        else
            unsetenv("TEMP");
    }
    ScratchTemp(const ScratchTemp&) = delete;
    ScratchTemp& operator=(const ScratchTemp&) = delete;

private:
    std::string previous_;
    bool had_ = false;
};

void BM_EraserMouseMove(benchmark::State& state)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        state.SkipWithError("no scratch folder");
        return;
    }
    ScratchTemp temp(folder);
    TForm6 form(nullptr, folder.path().toStdString());
    TImage* views[3] = {form.Image1, form.Image2, form.Image3};
    for (TImage* v : views) v->Picture()->SetSize(4000, 2000);
    LOADED = true;
    form.N1001Click(&form);
    form.TrackBar1->SetPosition(static_cast<int>(state.range(0)));
    form.Timer1->stop();  // the worker stays asleep: only the move is measured
    form.Image1MouseDown(form.Image1, mbLeft, TShiftState(), 500, 500);
    int i = 0;
    long long mallocs = 0, moves = 0;
    for (auto _ : state) {
        const long long before = gMallocs.load(std::memory_order_relaxed);
        form.EraserMouseMove(TShiftState(), 500 + (i & 1023), 500 + (i & 255));
        mallocs += gMallocs.load(std::memory_order_relaxed) - before;
        ++moves;
        if ((++i & 4095) == 0) form.Memo_eraser->Clear();
    }
    state.counters["allocs_per_move"] = moves ? static_cast<double>(mallocs) / static_cast<double>(moves) : 0.0;
    eraser->Finish(false);
    form.Image1MouseUp(form.Image1, mbLeft, TShiftState(), 0, 0);
    LOADED = false;
    // The release recorded a step whose snapshots the writer thread is still
    // writing into the scratch folder: let it finish before the folder is
    // removed, or files appear in it while it is being emptied and it stays.
    DestroyHistory();
}

}  // namespace

BENCHMARK(BM_EraserStroke)
    ->ArgNames({"radius", "variant"})
    ->ArgsProduct({{10, 100}, {1, 2, 3, 4}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBrushBytes)->ArgName("radius")->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EraserMouseMove)->ArgName("radius")->Arg(10)->Arg(100);

int main(int argc, char** argv) { return RunBenchmarksInQApplication(argc, argv); }
