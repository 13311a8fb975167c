/*
 * Converts between bitmaps and unpadded three-byte-a-pixel pictures, makes seeded pseudo-random
 * pictures, and supplies a temporary folder and the history fixture. SetUp points the history at a
 * "snapshots" folder inside the temporary folder and counts exclamation beeps. TearDown destroys
 * the history before putting back the earlier beep handler. Record fills the layers from one seed
 * and saves them under a command, and File and TmpFiles name the snapshot files that result.
 */
#include "HistoryFixture.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "SysUtils.h"

namespace fs = std::filesystem;

Picture Grab(const TBitmap& bmp) {
    Picture p{bmp.Width(), bmp.Height(), {}};
    // Copying row by row leaves scan line padding out; e.g. a width of 5 gives 15 bytes a row.
    const size_t row = static_cast<size_t>(p.w) * 3;
    p.px.resize(row * static_cast<size_t>(p.h));
    for (int y = 0; y < p.h; ++y) std::memcpy(p.px.data() + row * y, bmp.ScanLine(y), row);
    return p;
}

void Put(TBitmap& bmp, const Picture& pic) {
    bmp.SetSize(pic.w, pic.h);
    const size_t row = static_cast<size_t>(pic.w) * 3;
    for (int y = 0; y < pic.h; ++y) std::memcpy(bmp.ScanLine(y), pic.px.data() + row * y, row);
}

Picture Pattern(int w, int h, unsigned seed) {
    Picture p{w, h, std::vector<unsigned char>(static_cast<size_t>(w) * h * 3)};
    unsigned x = seed * 2654435761u + 12345u;
    for (auto& v : p.px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte takes bits 7 to 14 of the xorshift state.
        v = static_cast<unsigned char>(x >> 7);
    }
    return p;
}

Picture ReadPicture(const std::string& file) {
    TBitmap bmp;
    bmp.LoadFromFile(file);
    return Grab(bmp);
}

TempFolder::TempFolder() {
    // Memory-backed where there is one: deleting files on some disks waits
    // for the device, which would make the tests slow, not better.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                              ? fs::path("/dev/shm")
                              : fs::temp_directory_path();
    std::string pattern = (base / "history-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the created folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    fs::remove_all(path_, ec);
}

void HistoryTest::SetUp() {
    folder_ = (temp_.path() / "snapshots").string();
    // The old handler is kept so TearDown can restore it.
    oldBeep_ = SetMessageBeepHandler([this](unsigned type) {
        EXPECT_EQ(type, static_cast<unsigned>(MB_ICONEXCLAMATION));
        ++beeps_;
    });
    CreateHistory(folder_);
}

void HistoryTest::TearDown() {
    DestroyHistory();
    SetMessageBeepHandler(oldBeep_);
}

void HistoryTest::SetLayers(int w, int h, unsigned seed, bool all) {
    // Seeds 3k, 3k+1 and 3k+2 keep layers apart; e.g. seed 2 gives 6, 7 and 8.
    Put(r_, Pattern(w, h, seed * 3));
    if (!all) return;
    Put(s_, Pattern(w, h, seed * 3 + 1));
    Put(b_, Pattern(w, h, seed * 3 + 2));
}

void HistoryTest::Record(const char* command, int w, int h, unsigned seed) {
    SetLayers(w, h, seed, UndoRedo::IsAllLayer(command));
    Undo->Save(command, &r_, &s_, &b_);
}

std::string HistoryTest::File(int step, int layer) const {
    // Undo->dir ends with a slash, so step 3, layer 2 gives "<dir>3-2.tmp".
    return Undo->dir + std::to_string(step) + "-" + std::to_string(layer) + ".tmp";
}

std::vector<std::string> HistoryTest::Lines(const TStringList* list) const {
    std::vector<std::string> out;
    for (int i = 0; i < list->Count(); ++i) out.push_back((*list)[i]);
    return out;
}

std::vector<std::string> HistoryTest::TmpFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(std::string(Undo->dir)))
        if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    // Sorting makes the result independent of directory order.
    std::sort(out.begin(), out.end());
    return out;
}
