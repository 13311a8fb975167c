// Speed of the picture operations the tools apply, on one 100-megapixel
// layer (40000 x 2500, 300 MB), each beside a plain memcpy of the same bytes.
// Ratios are taken by hand from the medians:
//   bench_imaging --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The "threads" argument caps the row threads (0: up to the CPUs the process
// may run on, at most 8).  Under `taskset -c 0-1` the default should match
// the cap of 2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "ColumnsRows.h"
#include "CopyMirrorSmooth.h"
#include "GradientAccel.h"
#include "Parallel.h"

namespace {

constexpr int kW = 40000;
constexpr int kH = 2500;

void fillPicture(TBitmap& b, int w, int h) {
    b.SetSize(w, h);
    unsigned seed = 1;
    for (int y = 0; y < h; ++y) {
        unsigned char* row = b.ScanLine(y);
        for (int i = 0; i < 3 * w; ++i) {
            seed = seed * 1103515245u + 12345u;
            row[i] = static_cast<unsigned char>(seed >> 16);
        }
    }
}

TBitmap& picture() {
    static TBitmap b;
    if (b.Width() != kW || b.Height() != kH) fillPicture(b, kW, kH);
    return b;
}

size_t pictureBytes() { return picture().Stride() * kH; }

// Caps the row threads at the benchmark's argument and reports how many an
// operation moving `bytes` bytes uses.
void setThreads(benchmark::State& state, size_t bytes) {
    imaging::rowThreadLimit().store(static_cast<unsigned>(state.range(0)));
    state.counters["threads"] = imaging::rowThreadCount(kH, bytes);
}

void BM_Memcpy(benchmark::State& state) {
    const size_t bytes = pictureBytes();
    std::vector<unsigned char> target(bytes, 1);  // already in use
    for (auto _ : state) {
        std::memcpy(target.data(), picture().Bits(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times `op` alone; `undo` brings the picture back to its size untimed.
template <class Op, class Undo>
void timedEdit(benchmark::State& state, Op op, Undo undo, size_t bytes = 2 * pictureBytes()) {
    setThreads(state, bytes);
    TBitmap b;
    b.Assign(&picture());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        op(&b);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        undo(&b);
    }
}

void BM_InsertCols(benchmark::State& state) {
    timedEdit(state, [](TBitmap* b) { bitmapInsertCols(b, kW / 2, 100); }, [](TBitmap* b) { bitmapDeleteCols(b, kW / 2, 100); });
}
void BM_DeleteCols(benchmark::State& state) {
    timedEdit(state, [](TBitmap* b) { bitmapDeleteCols(b, kW / 2, 100); }, [](TBitmap* b) { bitmapInsertCols(b, kW / 2, 100); });
}
void BM_InsertRows(benchmark::State& state) {
    timedEdit(state, [](TBitmap* b) { bitmapInsertRows(b, kH / 2, 100); }, [](TBitmap* b) { bitmapDeleteRows(b, kH / 2, 100); });
}
void BM_DeleteRows(benchmark::State& state) {
    timedEdit(state, [](TBitmap* b) { bitmapDeleteRows(b, kH / 2, 100); }, [](TBitmap* b) { bitmapInsertRows(b, kH / 2, 100); });
}
void BM_AccelerationOnes(benchmark::State& state) {
    std::vector<float> ones(kW, 1.0f);
    timedEdit(state, [&](TBitmap* b) { bitmapAcceleration(b, ones.data()); }, [](TBitmap*) {});
}
void BM_GradientBand1000(benchmark::State& state) {
    timedEdit(state, [](TBitmap* b) { bitmapGradientCols(b, 10000, 1000); }, [](TBitmap*) {}, 16 * 3 * size_t(1000) * kH);
}
BENCHMARK(BM_InsertCols)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DeleteCols)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_InsertRows)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_DeleteRows)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_AccelerationOnes)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_GradientBand1000)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MirrorVert(benchmark::State& state) {
    setThreads(state, 2 * pictureBytes());
    TBitmap target;
    target.Assign(&picture());  // already the right size
    for (auto _ : state) {
        bitmapMirrorVert(&picture(), &target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MirrorVert)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The background fills copy a rectangle of one layer into another; the
// whole picture is the largest rectangle a fill can take.
void BM_CopyRectWhole(benchmark::State& state) {
    setThreads(state, 2 * pictureBytes());
    TBitmap target;
    target.Assign(&picture());  // already the right size
    const TRect all(0, 0, kW, kH);
    for (auto _ : state) {
        bitmapCopyRect(&target, 0, 0, &picture(), all);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyRectWhole)->Arg(0)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The smoothing patch of the largest brush (radius 100) against a memcpy of
// the patch's bytes.
constexpr int kPatch = 201;

void BM_MemcpyPatch(benchmark::State& state) {
    const size_t bytes = 3 * size_t(kPatch) * kPatch;
    std::vector<unsigned char> from(bytes, 1), to(bytes, 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyPatch)->Unit(benchmark::kMicrosecond);

void BM_Smooth201(benchmark::State& state) {
    std::vector<unsigned char> out(3 * size_t(kPatch) * kPatch);
    for (auto _ : state) {
        smooth(&picture(), out.data(), kPatch, kPatch, kW / 2, kH / 2);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Smooth201)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
