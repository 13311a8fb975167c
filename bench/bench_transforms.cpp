// Whole-picture transforms, blends and mask filters on a 100-megapixel
// picture (40000 x 2500, 300 MB), each beside a plain memcpy of the same
// bytes in the same run.  Quote the ratio of medians:
//   bench_transforms --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Every buffer is allocated and touched once before timing, so the figures
// are the operations' own work and not page faults.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Blends.h"
#include "Masks.h"
#include "Transforms.h"

namespace {

// 40000 x 2500 is 100,000,000 pixels; at 3 bytes a pixel that is the 300 MB the figures are scaled
// by.
constexpr int kWidth = 40000;
constexpr int kHeight = 2500;

// Shared inputs for every benchmark, built once: two random pictures, a target that starts as a
// copy of the source, a small patterned logo, and a one-byte-a-pixel mask.
struct Pictures {
    TBitmap source, target, other, logo;
    std::vector<unsigned char> mask;

    Pictures() {
        // A fixed seed gives every run the same bytes, so medians from different runs compare like
        // with like.
        std::mt19937 rng(1);
        for (TBitmap* b : {&source, &other}) {
            b->SetSize(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) {
                unsigned char* row = b->ScanLine(y);
                // Shifting by 24 keeps the top 8 bits of each 32-bit draw as one byte.
                for (int x = 0; x < 3 * kWidth; ++x) row[x] = static_cast<unsigned char>(rng() >> 24);
            }
        }
        // The target starts at the source's size and contents, so the first timed write into it
        // does not start from an empty bitmap.
        target.Assign(&source);
        logo.SetSize(400, 100);
        // 400 pixels at 3 bytes each are the 1200 bytes this loop writes in each logo row.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 1200; ++x) logo.ScanLine(y)[x] = static_cast<unsigned char>((x * 7 + y * 3) & 255);
        mask.assign(static_cast<size_t>(kWidth) * kHeight, 0);
        // Every third pixel is set: of 100,000,000 bytes, 33,333,334 hold 1 and the rest 0.
        for (size_t n = 0; n < mask.size(); n += 3) mask[n] = 1;
    }
    // 120000-byte rows times 2500 rows give 300,000,000 bytes, the amount every benchmark reports
    // per iteration, including the mask benchmarks.
    size_t bytes() const { return source.Stride() * static_cast<size_t>(kHeight); }
};

// A function-local static, built on the first call, which comes before the first timing loop, so
// building it is never timed.
Pictures& pictures() {
    static Pictures p;
    return p;
}

// Hue-saturation-lightness forms of the picture and the reference, 12 bytes
// a pixel (1.2 GB each): made only when the mask maker that reads them runs.
struct HslPictures {
    // Three floats a pixel: 300,000,000 floats, 1.2 GB per vector.
    std::vector<float> picture, reference;
    HslPictures() {
        // A different seed from the pictures' one. Hue is drawn in [0, 360) and the other two
        // channels in [0, 1).
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> hue(0.0f, 360.0f), unit(0.0f, 1.0f);
        for (std::vector<float>* v : {&picture, &reference}) {
            v->resize(3 * static_cast<size_t>(kWidth) * kHeight);
            // Each step writes one pixel's three channels.
            for (size_t n = 0; n < v->size(); n += 3) {
                (*v)[n] = hue(rng);
                (*v)[n + 1] = unit(rng);
                (*v)[n + 2] = unit(rng);
            }
        }
    }
};

// Only BM_MakeMaskHSL calls this, before run, so the 2.4 GB is made untimed and only if that
// benchmark is selected.
HslPictures& hslPictures() {
    static HslPictures p;
    return p;
}

// Times op on the shared pictures. ClobberMemory after each call keeps the compiler from dropping
// writes no later code reads.
template <typename Op>
void run(benchmark::State& state, Op op) {
    Pictures& p = pictures();
    for (auto _ : state) {
        op(p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(p.bytes()));
}

void BM_Memcpy(benchmark::State& state) {
    run(state, [](Pictures& p) {
        // SetSize runs inside the timed loop, as it does in the resampling and arbitrary-angle
        // benchmarks, so the baseline carries the same call.
        p.target.SetSize(kWidth, kHeight);
        std::memcpy(p.target.Bits(), p.source.Bits(), p.bytes());
    });
}

void BM_CopyRectResample(benchmark::State& state) {
    run(state, [](Pictures& p) {
        p.target.SetSize(kWidth, kHeight);
        bitmapCopyRect(&p.source, &p.target);
    });
}
// Each right-angle rotation is timed on its own so their ratios to the copy can be set side by
// side.
void BM_Rotate0(benchmark::State& state) { run(state, [](Pictures& p) { bitmapRotate(&p.source, &p.target, 0); }); }
void BM_Rotate90(benchmark::State& state) { run(state, [](Pictures& p) { bitmapRotate(&p.source, &p.target, 90); }); }
void BM_Rotate180(benchmark::State& state) { run(state, [](Pictures& p) { bitmapRotate(&p.source, &p.target, 180); }); }
void BM_Rotate270(benchmark::State& state) { run(state, [](Pictures& p) { bitmapRotate(&p.source, &p.target, 270); }); }
void BM_RotateAny(benchmark::State& state) {
    run(state, [](Pictures& p) {
        p.target.SetSize(kWidth, kHeight);
        // The target is set back to the source's size before each rotation by 37 degrees.
        bitmapRotateAny(&p.source, &p.target, 37);
    });
}
void BM_MirrorHor(benchmark::State& state) { run(state, [](Pictures& p) { bitmapMirrorHor(&p.source, &p.target); }); }
void BM_Copy(benchmark::State& state) { run(state, [](Pictures& p) { bitmapCopy(&p.source, &p.target); }); }
void BM_Perspective(benchmark::State& state) {
    run(state, [](Pictures& p) { bitmapPerspective(&p.source, &p.target, 200); });
}
void BM_Combine(benchmark::State& state) { run(state, [](Pictures& p) { bitmapCombine(&p.other, &p.source, 0, 0); }); }
void BM_Combine3(benchmark::State& state) {
    run(state, [](Pictures& p) { bitmapCombine_3(&p.other, &p.source, 0, 0); });
}
void BM_Logo(benchmark::State& state) { run(state, [](Pictures& p) { bitmapLogo(&p.other, &p.logo); }); }
// The mask makers and filters work on packed arrays; the 24-bit rows of a
// 40000-pixel-wide bitmap have no padding, so its bytes serve as one.
void BM_MakeMask(benchmark::State& state) {
    run(state, [](Pictures& p) {
        makeMask(p.source.Bits(), p.other.Bits(), p.mask.data(), kWidth, kHeight, 1, 1, 8, 8, 8, 0, 1, 1);
    });
}
void BM_MakeMaskHSL(benchmark::State& state) {
    HslPictures& hsl = hslPictures();
    // hsl is captured by reference, so the vectors are not copied on each call.
    run(state, [&hsl](Pictures& p) {
        makeMask_HSL(hsl.picture.data(), hsl.reference.data(), p.mask.data(), kWidth, kHeight, 1, 1, 10.0f, 0.05f,
                     0.05f, 0, 1, 1);
    });
}
void BM_AnalyzeTrafaret(benchmark::State& state) {
    run(state, [](Pictures& p) { analyzeTrafaret(p.mask.data(), kWidth, kHeight, 1, 5); });
}
void BM_AnalyzeMask(benchmark::State& state) {
    run(state, [](Pictures& p) { analyzeMask(p.mask.data(), kWidth, kHeight, 2, 50); });
}

}  // namespace

// Benchmarks run in the order they are registered here.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyRectResample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate180)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotate270)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RotateAny)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MirrorHor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Perspective)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Combine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Combine3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Logo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MakeMask)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeTrafaret)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzeMask)->Unit(benchmark::kMillisecond)->UseRealTime();
// Last: it adds 2.4 GB of hue-saturation-lightness pictures.
BENCHMARK(BM_MakeMaskHSL)->Unit(benchmark::kMillisecond)->UseRealTime();

// Defines main, which parses the benchmark flags and runs the registered benchmarks.
BENCHMARK_MAIN();
