// Speed of opening and saving a panorama set of three 40-megapixel layers
// (8000 x 5000; BENCH_FILES_SIZE=10000x10000 makes them 100 megapixels)
// through the main window's real handlers, beside plain
// single-threaded libjpeg/libpng loops that read or write the same three
// pictures one after another with the same settings, the djpeg and cjpeg
// programs, and a plain memcpy of the same bytes; and Undo and Redo of an
// all-layer step through the Edit menu's handlers beside the history store's
// own Undo and Redo and one Refresh.  Ratios are taken by hand from the
// medians:
//   bench_files --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// Everything runs on real time: the handlers work on several threads.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <QTemporaryDir>

#include "Application.h"
#include "Dialogs.h"
#include "Jpeg.h"
#include "SaveBitmaps.h"
#include "UndoRedo.h"
#include "Unit6.h"

extern char** environ;

namespace {

int kW = 8000;
int kH = 5000;
const char* const kSuffix[3] = {"", "_foreground", "_background"};

QTemporaryDir* gFolder = nullptr;
TForm6* gForm = nullptr;
TBitmap gPictures[3];

std::string Path(const std::string& name) { return gFolder->path().toStdString() + "/" + name; }
std::string SetFile(const char* base, int layer, const char* ext) { return Path(std::string(base) + kSuffix[layer] + ext); }

// A photograph-like layer: smooth gradients with some texture and a little
// noise, different for each layer.
void MakePicture(TBitmap& b, int layer)
{
    b.SetSize(kW, kH);
    unsigned seed = 12345u + static_cast<unsigned>(layer);
    for (int y = 0; y < kH; ++y) {
        unsigned char* row = b.ScanLine(y);
        const double sky = 255.0 * y / kH;
        for (int x = 0; x < kW; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 7) - 3;
            const double wave = 40.0 * std::sin(x * 0.01 + layer) * std::cos(y * 0.013);
            for (int c = 0; c < 3; ++c) {
                const int v = static_cast<int>(sky * (0.4 + 0.2 * c) + wave + 60 * c + ((x * (c + 1)) >> 6) % 50) + noise;
                row[3 * x + c] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
}

// Plain libjpeg: decode into one reused row, as djpeg does.
void DecodePlain(const std::string& file, std::vector<unsigned char>& row)
{
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) std::abort();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<size_t>(cinfo.output_width) * 3);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
}

// Plain libjpeg with the editor's settings: quality 90, 4:2:0, float DCT,
// baseline, standard Huffman tables, JFIF.
void EncodePlain(const TBitmap& b, const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(b.Width());
    cinfo.image_height = static_cast<JDIMENSION>(b.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(b.ScanLine(static_cast<int>(cinfo.next_scanline)))};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
}

// Plain libpng with the editor's settings: 8-bit truecolour, Sub filter,
// zlib level 7 with its default window, memory level and strategy (libpng
// would otherwise pick the filtered strategy for filtered rows), IDAT chunks
// of up to 65,535 bytes.
void EncodePng(const TBitmap& b, const std::string& file)
{
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) std::abort();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(b.Width()), static_cast<png_uint_32>(b.Height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, 7);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_compression_buffer_size(png, 65535);
    png_write_info(png, info);
    png_set_bgr(png);
    for (int y = 0; y < b.Height(); ++y) png_write_row(png, const_cast<png_bytep>(b.ScanLine(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Runs a program and waits for it.
void Run(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void Setup()
{
    for (int i = 0; i < 3; ++i) {
        MakePicture(gPictures[i], i);
        TJPEGImage jpeg;
        jpeg.Assign(&gPictures[i]);
        jpeg.SaveToFile(SetFile("pano", i, ".jpg"));
        // The cjpeg program's input: the same picture as a binary PPM.
        FILE* f = std::fopen(SetFile("pano", i, ".ppm").c_str(), "wb");
        std::fprintf(f, "P6\n%d %d\n255\n", kW, kH);
        std::vector<unsigned char> rgb(3 * static_cast<size_t>(kW));
        for (int y = 0; y < kH; ++y) {
            const unsigned char* s = gPictures[i].ScanLine(y);
            for (int x = 0; x < kW; ++x) {
                rgb[3 * x] = s[3 * x + 2];
                rgb[3 * x + 1] = s[3 * x + 1];
                rgb[3 * x + 2] = s[3 * x];
            }
            std::fwrite(rgb.data(), 1, rgb.size(), f);
        }
        std::fclose(f);
    }
    // The set loaded once, as a user would have it before saving.
    TPictureDialog(gForm->OpenPictureDialog1).SetFileName(SetFile("pano", 0, ".jpg"));
    gForm->N32Click(gForm);
    if (!LOADED) std::abort();
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t bytes = gPictures[0].Stride() * kH;
    std::vector<unsigned char> target(3 * bytes, 1);  // already in use
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i) std::memcpy(target.data() + i * bytes, gPictures[i].Bits(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 3 * bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- opening -----------------------------------------------------------------

void BM_OpenJpegSet(benchmark::State& state)
{
    TPictureDialog(gForm->OpenPictureDialog1).SetFileName(SetFile("pano", 0, ".jpg"));
    for (auto _ : state) {
        // Each open hands its first step to the snapshot writer, which
        // writes it in the background; a user does not open the next set
        // while it still writes, so neither does the benchmark.
        state.PauseTiming();
        saveBitmaps->WaitIdle();
        state.ResumeTiming();
        gForm->N32Click(gForm);
    }
}
BENCHMARK(BM_OpenJpegSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLibjpegDecodeThree(benchmark::State& state)
{
    std::vector<unsigned char> row;
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) DecodePlain(SetFile("pano", i, ".jpg"), row);
}
BENCHMARK(BM_PlainLibjpegDecodeThree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DjpegProgramThree(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) Run({"djpeg", "-outfile", "/dev/null", SetFile("pano", i, ".jpg")});
}
BENCHMARK(BM_DjpegProgramThree)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- saving ------------------------------------------------------------------

void SaveAs(const char* base, int filterIndex)
{
    TPictureDialog save(gForm->SavePictureDialog1);
    save.SetFileName(Path(base));
    save.SetFilterIndex(filterIndex);
    gForm->N2Click(gForm);
}

void BM_SaveJpegSet(benchmark::State& state)
{
    for (auto _ : state) SaveAs("saved", 1);
}
BENCHMARK(BM_SaveJpegSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLibjpegEncodeThree(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) EncodePlain(gPictures[i], SetFile("plain", i, ".jpg"));
}
BENCHMARK(BM_PlainLibjpegEncodeThree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CjpegProgramThree(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 3; ++i)
            Run({"cjpeg", "-quality", "90", "-sample", "2x2", "-dct", "float", "-baseline", "-outfile",
                 SetFile("program", i, ".jpg"), SetFile("pano", i, ".ppm")});
}
BENCHMARK(BM_CjpegProgramThree)->Unit(benchmark::kMillisecond)->UseRealTime();

// BMP: hardly any encoding, so what saving a set costs beyond writing its
// bytes (temporary files, flushing, putting the set in place) shows most.
void BM_SaveBmpSet(benchmark::State& state)
{
    for (auto _ : state) SaveAs("saved", 3);
}
BENCHMARK(BM_SaveBmpSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SavePngSet(benchmark::State& state)
{
    for (auto _ : state) SaveAs("saved", 2);
}
BENCHMARK(BM_SavePngSet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlainLibpngEncodeThree(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 3; ++i) EncodePng(gPictures[i], SetFile("plain", i, ".png"));
}
BENCHMARK(BM_PlainLibpngEncodeThree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- undo and redo -------------------------------------------------------------

// The set opened afresh, with an all-layer step on top of its first one and
// every snapshot written: Undo and Redo then each load three files.
void OpenWithAllLayerStep()
{
    TPictureDialog(gForm->OpenPictureDialog1).SetFileName(SetFile("pano", 0, ".jpg"));
    gForm->N32Click(gForm);
    Undo->Save("add_column", gForm->Image1->Picture(), gForm->Image2->Picture(), gForm->Image3->Picture());
    saveBitmaps->WaitIdle();
}

// One iteration: Undo, then Redo, from the Edit menu (each with its Refresh).
void BM_MenuUndoRedoAllLayerStep(benchmark::State& state)
{
    OpenWithAllLayerStep();
    for (auto _ : state) {
        gForm->N17Click(gForm);
        gForm->N18Click(gForm);
    }
    if (Undo->undoList->Count() != 2) state.SkipWithError("undo or redo failed");
}
BENCHMARK(BM_MenuUndoRedoAllLayerStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same two steps through the history store alone.
void BM_StoreUndoRedoAllLayerStep(benchmark::State& state)
{
    OpenWithAllLayerStep();
    TBitmap* layers[3] = {gForm->Image1->Picture(), gForm->Image2->Picture(), gForm->Image3->Picture()};
    for (auto _ : state) {
        if (Undo->Undo(layers[0], layers[1], layers[2]) != 0 || Undo->Redo(layers[0], layers[1], layers[2]) != 0)
            state.SkipWithError("undo or redo failed");
    }
}
BENCHMARK(BM_StoreUndoRedoAllLayerStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Refresh(benchmark::State& state)
{
    for (auto _ : state) gForm->N13Click(gForm);
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (const char* size = std::getenv("BENCH_FILES_SIZE")) {
        if (std::sscanf(size, "%dx%d", &kW, &kH) != 2 || kW < 16 || kH < 16) {
            std::fprintf(stderr, "BENCH_FILES_SIZE must be WIDTHxHEIGHT, e.g. 10000x10000\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    TApplication app(argc, argv);
    QTemporaryDir folder;
    QTemporaryDir temp;
    if (!folder.isValid() || !temp.isValid()) return 1;
    setenv("TEMP", temp.path().toLocal8Bit().constData(), 1);
    SetShowMessageHandler([](const UnicodeString& text) { std::fprintf(stderr, "message: %s\n", text.c_str()); });
    gFolder = &folder;
    auto form = std::make_unique<TForm6>(nullptr, folder.path().toStdString());
    gForm = form.get();
    Setup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    form.reset();
    DestroyHistory();
    return 0;
}
