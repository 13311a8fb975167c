// The edit history on three 100-megapixel layers, each figure beside its
// yardstick in the same run:
//   Save with the writer idle      vs  memcpy of the three layers
//   an eraser step, writer idle    vs  memcpy of the Result
//   an eraser step after a Mirror  vs  memcpy of the three layers
//   the writer's pass              vs  a plain write of the same bytes to the same folder
//   Undo to an all-layer step      vs  a plain read of the three files
// The snapshot folder is "<TEMP>/halvorin-bench-<pid>", removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "CopyMirrorSmooth.h"
#include "Graphics.h"
#include "SaveBitmaps.h"
#include "SysUtils.h"
#include "UndoRedo.h"

namespace {

constexpr int kWidth = 10000, kHeight = 10000;  // 100 MP, 300 MB a layer
constexpr size_t kChunk = size_t(8) << 20;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string Folder() {
    static const std::string folder = std::string(GetEnvironmentVariable("TEMP")) + "/halvorin-bench-" + std::to_string(::getpid());
    return folder;
}

struct Layers {
    TBitmap layer[3];
    Layers() {
        for (int i = 0; i < 3; ++i) {
            layer[i].SetSize(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y) std::memset(layer[i].ScanLine(y), (y * 7 + i * 50) & 0xFF, layer[i].Stride());
        }
    }
    size_t Bytes() const { return layer[0].Stride() * kHeight; }
};

Layers& TheLayers() {
    static Layers layers;
    return layers;
}

// Three buffers of a layer's size, already touched.
struct Scratch {
    const size_t bytes = TheLayers().Bytes();
    PixelBuffer buf[3]{PixelBuffer(bytes), PixelBuffer(bytes), PixelBuffer(bytes)};
    Scratch() {
        for (auto& b : buf) std::memset(b.data(), 1, b.size());
    }
};

Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

void SetBytes(benchmark::State& state, int layers = 3) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * layers * static_cast<int64_t>(TheLayers().Bytes()));
}

// A 54-byte header and the pixels, in chunks of 8 MiB.
bool PlainWrite(const std::string& name, const unsigned char* pixels, size_t bytes) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    unsigned char header[54] = {'B', 'M'};
    bool ok = ::write(fd, header, sizeof header) == sizeof header;
    for (size_t done = 0; ok && done < bytes;) {
        const ssize_t n = ::write(fd, pixels + done, std::min(kChunk, bytes - done));
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    return ::close(fd) == 0 && ok;
}

bool PlainRead(const std::string& name, unsigned char* pixels, size_t bytes) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char header[54];
    bool ok = ::read(fd, header, sizeof header) == sizeof header;
    for (size_t done = 0; ok && done < bytes;) {
        const ssize_t n = ::read(fd, pixels + done, std::min(kChunk, bytes - done));
        ok = n > 0;
        done += ok ? static_cast<size_t>(n) : 0;
    }
    ::close(fd);
    return ok;
}

// Writes back what earlier iterations left dirty, so that every timed write
// starts from the same state instead of being throttled by the one before.
void Settle() {
    const int fd = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

class History {
public:
    History() { CreateHistory(Folder()); }
    ~History() {
        DestroyHistory();
        std::error_code ec;
        std::filesystem::remove_all(Folder(), ec);
    }
    void Save(const char* command) {
        Layers& l = TheLayers();
        Undo->Save(command, &l.layer[0], &l.layer[1], &l.layer[2]);
    }
};

void BM_MemcpyThreeLayers(benchmark::State& state) {
    Layers& l = TheLayers();
    Scratch& s = TheScratch();
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) std::memcpy(s.buf[i].data(), l.layer[i].Bits(), l.Bytes());
        benchmark::ClobberMemory();
    }
    SetBytes(state);
}

void BM_MemcpyOneLayer(benchmark::State& state) {
    Layers& l = TheLayers();
    Scratch& s = TheScratch();
    for (auto _ : state) {
        std::memcpy(s.buf[0].data(), l.layer[0].Bits(), l.Bytes());
        benchmark::ClobberMemory();
    }
    SetBytes(state, 1);
}

// The GUI thread's cost of recording an eraser step, writer idle, after the
// opening step; with `mirrored` the layers were mirrored before it, as the
// Mirror command does, and the step copies the Source and Background too.
void SaveEraserStep(benchmark::State& state, bool mirrored) {
    History history;
    Layers& l = TheLayers();
    history.Save("del_row");
    for (auto _ : state) {
        if (mirrored) {
            Undo->SourceBackgroundChanged();
            for (TBitmap& layer : l.layer) bitmapMirrorVert(&layer, &layer);
        }
        saveBitmaps->WaitIdle();
        Settle();
        const auto t0 = Clock::now();
        history.Save("eraser");
        state.SetIterationTime(Since(t0));
    }
    SetBytes(state, mirrored ? 3 : 1);
}

void BM_SaveEraserStep(benchmark::State& state) { SaveEraserStep(state, false); }
void BM_SaveEraserStepAfterMirror(benchmark::State& state) { SaveEraserStep(state, true); }

// The GUI thread's cost of recording an all-layer step, writer idle.
void BM_SaveWriterIdle(benchmark::State& state) {
    History history;
    history.Save("del_row");  // the slots take their memory once
    for (auto _ : state) {
        saveBitmaps->WaitIdle();
        Undo->Clear();
        Settle();
        const auto t0 = Clock::now();
        history.Save("del_row");
        state.SetIterationTime(Since(t0));
    }
    SetBytes(state);
}

// From the hand-over to the writer's clearing of SAVE_BUSY.
void BM_WriterPass(benchmark::State& state) {
    History history;
    for (auto _ : state) {
        saveBitmaps->WaitIdle();
        Undo->Clear();
        Settle();
        history.Save("del_row");
        const auto t0 = Clock::now();
        saveBitmaps->WaitIdle();
        state.SetIterationTime(Since(t0));
    }
    SetBytes(state);
}

void BM_PlainWriteThreeFiles(benchmark::State& state) {
    History history;  // makes the folder
    Layers& l = TheLayers();
    for (auto _ : state) {
        Settle();
        const auto t0 = Clock::now();
        for (int i = 0; i < 3; ++i) {
            const std::string name = Folder() + "/plain-" + std::to_string(i) + ".tmp";
            if (!PlainWrite(name, l.layer[i].Bits(), l.Bytes())) state.SkipWithError("write failed");
        }
        state.SetIterationTime(Since(t0));
        for (int i = 0; i < 3; ++i) ::unlink((Folder() + "/plain-" + std::to_string(i) + ".tmp").c_str());
    }
    SetBytes(state);
}

// Undo from one all-layer step to another: three files read into the layers.
void BM_UndoToAllLayerStep(benchmark::State& state) {
    History history;
    Layers& l = TheLayers();
    history.Save("del_row");
    history.Save("add_column");
    // Undo waits for the writer: the second step's pass is not part of it.
    saveBitmaps->WaitIdle();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (Undo->Undo(&l.layer[0], &l.layer[1], &l.layer[2]) != 0) state.SkipWithError("undo failed");
        state.SetIterationTime(Since(t0));
        Undo->Redo(&l.layer[0], &l.layer[1], &l.layer[2]);
    }
    SetBytes(state);
}

void BM_PlainReadThreeFiles(benchmark::State& state) {
    History history;
    history.Save("del_row");
    saveBitmaps->WaitIdle();
    Scratch& s = TheScratch();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < 3; ++i) {
            const std::string name = std::string(Undo->dir) + std::to_string(Undo->counter) + "-" + std::to_string(i + 1) + ".tmp";
            if (!PlainRead(name, s.buf[i].data(), s.buf[i].size())) state.SkipWithError("read failed");
        }
        state.SetIterationTime(Since(t0));
    }
    SetBytes(state);
}

}  // namespace

BENCHMARK(BM_MemcpyThreeLayers)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MemcpyOneLayer)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SaveEraserStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_SaveEraserStepAfterMirror)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_SaveWriterIdle)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_WriterPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PlainWriteThreeFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_UndoToAllLayerStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PlainReadThreeFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

BENCHMARK_MAIN();
