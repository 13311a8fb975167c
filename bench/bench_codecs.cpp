// Picture file codecs on large pictures: JPEG and PNG of 40 MP, BMP of
// 100 MP, each beside a memcpy of the picture's bytes.  The counter
// "x_memcpy" is one iteration's time over that memcpy's, measured in the
// same run.  Files go to the temporary folder (the page cache).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "Graphics.h"
#include "Jpeg.h"
#include "PngImage.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sky-like gradients, a hilly horizon and fine texture with sensor noise:
// compresses like a photograph, unlike flat colour or pure noise.
void FillPhoto(TBitmap& bmp, int w, int h) {
    bmp.SetSize(w, h);
    // A fixed seed gives every run the same pixels, so times and file sizes compare across runs.
    std::mt19937 rng(7);
    std::vector<float> horizon(static_cast<size_t>(w));
    // Each column's horizon row lies between 0.44 and 0.66 of the height: for h = 5000 that is
    // rows 2200 to 3300.
    for (int x = 0; x < w; ++x)
        horizon[x] = h * (0.55f + 0.08f * std::sin(x * 0.0021f) + 0.03f * std::sin(x * 0.013f + 1.0f));
    for (int y = 0; y < h; ++y) {
        unsigned char* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            // rng() % 9 is 0..8, so the noise n is -4..4.
            const int n = static_cast<int>(rng() % 9) - 4;
            float b, g, r;
            if (y < horizon[x]) {
                // t runs from 0 at the top row to just under 1 at the horizon: blue fades 230 to
                // 170, green 170 to 140, red rises 110 to 150.
                const float t = y / horizon[x];
                b = 230 - 60 * t, g = 170 - 30 * t, r = 110 + 40 * t;
            } else {
                // The two sine terms add at most ±28 around the base colour below the horizon.
                const float tex = 18 * std::sin(x * 0.31f) * std::sin(y * 0.27f) + 10 * std::sin((x + 2 * y) * 0.05f);
                b = 50 + tex, g = 100 + tex, r = 70 + tex * 0.5f;
            }
            // Bytes go blue, green, red at three per pixel, the order that JCS_EXT_BGR makes
            // libjpeg read and write below.
            row[3 * x] = static_cast<unsigned char>(std::clamp(b + n, 0.f, 255.f));
            row[3 * x + 1] = static_cast<unsigned char>(std::clamp(g + n, 0.f, 255.f));
            row[3 * x + 2] = static_cast<unsigned char>(std::clamp(r + n, 0.f, 255.f));
        }
    }
}

// Built on first call, while Width() is still 0, and kept for the whole run; each benchmark calls
// it before its timed loop, so the fill is never timed: 8000 x 5000 pixels, 120 MB of colour
// bytes.
const TBitmap& Picture40() {
    static TBitmap bmp;
    if (bmp.Width() == 0) FillPhoto(bmp, 8000, 5000);
    return bmp;
}
// 10000 x 10000 pixels, 300 MB of colour bytes; built on first use like Picture40.
const TBitmap& Picture100() {
    static TBitmap bmp;
    if (bmp.Width() == 0) FillPhoto(bmp, 10000, 10000);
    return bmp;
}

std::string TempFile(const char* name) {
    // One folder per process id, created on the first call only; main removes it at the end.
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("bench_codecs_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir + "/" + name;
}

// Median of a few memcpys of `bytes` between buffers already in use.
double MemcpySeconds(size_t bytes) {
    // Each byte count is measured once and cached, so the 40 and 100 MP benchmarks each reuse
    // their first figure.
    static std::vector<std::pair<size_t, double>> known;
    for (auto& k : known)
        if (k.first == bytes) return k.second;
    // Different fill values make both buffers written before timing, so page faults stay out of
    // the copies.
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    std::vector<double> t;
    for (int i = 0; i < 7; ++i) {
        const auto t0 = Clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // With seven samples the median is t[3].
    std::sort(t.begin(), t.end());
    known.push_back({bytes, t[t.size() / 2]});
    return t[t.size() / 2];
}

// Runs `body` per iteration and reports its time against the memcpy.
template <class F>
void Timed(benchmark::State& state, size_t bytes, F body) {
    // The yardstick is measured before the loop, outside the benchmark's own timing.
    const double copy = MemcpySeconds(bytes);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        body();
        total += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Mean time per iteration over the memcpy's: an encode averaging 600 ms against a 20 ms copy
    // reports 30.
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / copy;
    // Throughput counts the raw picture bytes, not the file, so codecs compare on the same input.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Stride times Height, so any row padding is counted in both the copies and the throughput.
size_t Bytes(const TBitmap& b) { return b.Stride() * static_cast<size_t>(b.Height()); }

void BM_Memcpy40MP(benchmark::State& state) {
    const TBitmap& src = Picture40();
    TBitmap dst;
    // dst gets src's picture before timing, so the timed copy writes into memory already in place.
    dst.Assign(&src);
    Timed(state, Bytes(src), [&] {
        std::memcpy(dst.Bits(), src.Bits(), Bytes(src));
        // Keeps the compiler from dropping a copy whose result is never read.
        benchmark::ClobberMemory();
    });
}

void BM_JpegEncode40MP(benchmark::State& state) {
    TJPEGImage jpeg;
    jpeg.Assign(&Picture40());
    Timed(state, Bytes(Picture40()), [&] { jpeg.SaveToFile(TempFile("p.jpg")); });
    // Size in MB (1e6 bytes) of the file left by the last iteration.
    state.counters["file_MB"] = std::filesystem::file_size(TempFile("p.jpg")) / 1e6;
}

void BM_JpegDecode40MP(benchmark::State& state) {
    {
        TJPEGImage jpeg;
        jpeg.Assign(&Picture40());
        jpeg.SaveToFile(TempFile("d.jpg"));
    }
    TJPEGImage jpeg;
    Timed(state, Bytes(Picture40()), [&] { jpeg.LoadFromFile(TempFile("d.jpg")); });
}

// The library alone, memory to memory, with the same settings: what the
// class adds on top is file I/O and its calls.
void BM_LibjpegEncodeInMemory40MP(benchmark::State& state) {
    const TBitmap& bmp = Picture40();
    std::vector<unsigned char> out(Bytes(bmp));
    Timed(state, Bytes(bmp), [&] {
        // Setup and teardown sit inside the timed body, so each iteration pays for them, as a save
        // through the class does.
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        // buf and size are reset each iteration because jpeg_mem_dest takes them by pointer and
        // may change them.
        unsigned char* buf = out.data();
        unsigned long size = out.size();
        jpeg_mem_dest(&c, &buf, &size);
        c.image_width = bmp.Width();
        c.image_height = bmp.Height();
        c.input_components = 3;
        c.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&c);
        // TRUE forces baseline-compatible quantisation tables.
        jpeg_set_quality(&c, 90, TRUE);
        c.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            // libjpeg's row type is non-const; compression only reads the row.
            JSAMPROW row = const_cast<unsigned char*>(bmp.ScanLine(static_cast<int>(c.next_scanline)));
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
    });
}

void BM_LibjpegDecodeInMemory40MP(benchmark::State& state) {
    {
        TJPEGImage jpeg;
        jpeg.Assign(&Picture40());
        jpeg.SaveToFile(TempFile("m.jpg"));
    }
    // The file is read into memory once, so the timed decodes touch no file; a short read marks
    // the benchmark as failed.
    std::FILE* f = std::fopen(TempFile("m.jpg").c_str(), "rb");
    std::vector<unsigned char> file(std::filesystem::file_size(TempFile("m.jpg")));
    if (std::fread(file.data(), 1, file.size(), f) != file.size()) state.SkipWithError("read");
    std::fclose(f);
    TBitmap out;
    // Rows decode straight into a bitmap of the picture's size, allocated before timing.
    out.SetSize(Picture40().Width(), Picture40().Height());
    Timed(state, Bytes(Picture40()), [&] {
        jpeg_decompress_struct d{};
        jpeg_error_mgr err{};
        d.err = jpeg_std_error(&err);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, file.data(), file.size());
        jpeg_read_header(&d, TRUE);
        // Asks for blue, green, red output, the bitmap's own row layout.
        d.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&d);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = out.ScanLine(static_cast<int>(d.output_scanline));
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
        jpeg_destroy_decompress(&d);
    });
}

void BM_PngEncode40MP(benchmark::State& state) {
    TPngImage png;
    png.Assign(&Picture40());
    Timed(state, Bytes(Picture40()), [&] { png.SaveToFile(TempFile("p.png")); });
    state.counters["file_MB"] = std::filesystem::file_size(TempFile("p.png")) / 1e6;
}

void BM_PngDecode40MP(benchmark::State& state) {
    {
        TPngImage png;
        png.Assign(&Picture40());
        png.SaveToFile(TempFile("d.png"));
    }
    TPngImage png;
    Timed(state, Bytes(Picture40()), [&] { png.LoadFromFile(TempFile("d.png")); });
}

void BM_Memcpy100MP(benchmark::State& state) {
    const TBitmap& src = Picture100();
    TBitmap dst;
    dst.Assign(&src);
    Timed(state, Bytes(src), [&] {
        std::memcpy(dst.Bits(), src.Bits(), Bytes(src));
        benchmark::ClobberMemory();
    });
}

// A new file each time, as the history's snapshots are.
void BM_BmpWrite100MP(benchmark::State& state) {
    // Removes any file left from an earlier run, so the first iteration also creates a new file.
    std::filesystem::remove(TempFile("p.bmp"));
    // Timed cannot be used: each iteration must remove the file, and only the save may count in
    // total.
    const double copy = MemcpySeconds(Bytes(Picture100()));
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Picture100().SaveToFile(TempFile("p.bmp"));
        total += std::chrono::duration<double>(Clock::now() - t0).count();
        // Pausing keeps the removal out of the benchmark's own time as well; total already ends
        // before it.
        state.PauseTiming();
        std::filesystem::remove(TempFile("p.bmp"));
        state.ResumeTiming();
    }
    state.counters["x_memcpy"] = total / static_cast<double>(state.iterations()) / copy;
}

// Replacing an existing file of the same name, as Save does.
void BM_BmpReplace100MP(benchmark::State& state) {
    // From the second iteration on, each save replaces the file the previous one wrote.
    Timed(state, Bytes(Picture100()), [&] { Picture100().SaveToFile(TempFile("q.bmp")); });
}

// Each load decodes into fresh (huge-page) memory, as a load must leave the
// target untouched until the file is read whole.
void BM_BmpRead100MP(benchmark::State& state) {
    // Written once before timing; every iteration reads the same file into the same bitmap.
    Picture100().SaveToFile(TempFile("r.bmp"));
    TBitmap bmp;
    Timed(state, Bytes(Picture100()), [&] { bmp.LoadFromFile(TempFile("r.bmp")); });
}

}  // namespace

BENCHMARK(BM_Memcpy40MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegEncode40MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegDecode40MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegEncodeInMemory40MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecodeInMemory40MP)->Unit(benchmark::kMillisecond);
// One timed run only, so file_MB comes from that single file.
BENCHMARK(BM_PngEncode40MP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PngDecode40MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy100MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpWrite100MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpReplace100MP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRead100MP)->Unit(benchmark::kMillisecond);

// A hand-written main instead of BENCHMARK_MAIN so the scratch folder is removed after all
// benchmarks.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The parent of any TempFile path is the per-process folder; the error code keeps a failed
    // removal from throwing.
    std::filesystem::remove_all(std::filesystem::path(TempFile("x")).parent_path(), ec);
    return 0;
}
