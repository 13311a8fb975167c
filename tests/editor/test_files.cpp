// Opening, saving, undo and redo in the main window: the real handlers on
// small panorama sets in a temporary folder, with the dialogs answered and
// the message boxes collected by the platform's test hooks.
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QTest>

#include <zlib.h>

#include "BmpFormat.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "FileSet.h"
#include "FileWriter.h"
#include "FormFixture.h"
#include "Jpeg.h"
#include "PixelMemory.h"
#include "PngImage.h"
#include "SetRecord.h"
#include "IniFiles.h"
#include "StyleManager.h"
#include "SysUtils.h"
#include "UndoRedo.h"

namespace {

enum Fmt { Bmp, Png, Jpg };

// Bytes of the bitmap's pixels, row padding left out.
std::vector<unsigned char> PixelsOf(const TBitmap& b)
{
    std::vector<unsigned char> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + 3 * b.Width());
    return out;
}

// A W x H picture with the test pattern of `layer`.
void Pattern(TBitmap& b, int layer, int W, int H)
{
    b.SetSize(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) PatternPixel(layer, x, y, b.ScanLine(y) + 3 * x);
}

void WritePicture(const TBitmap& b, const UnicodeString& file, Fmt fmt)
{
    if (fmt == Bmp) {
        b.SaveToFile(file);
    } else if (fmt == Png) {
        TPngImage png;
        png.Assign(&b);
        png.SaveToFile(file);
    } else {
        TJPEGImage jpeg;
        jpeg.Assign(&b);
        jpeg.SaveToFile(file);
    }
}

// The file decoded by the codec its magic bytes name.
bool ReadAny(const UnicodeString& file, TBitmap& out)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char m[2] = {};
    in.read(reinterpret_cast<char*>(m), 2);
    if (m[0] == 'B' && m[1] == 'M') {
        out.LoadFromFile(file);
    } else if (m[0] == 0x89 && m[1] == 'P') {
        TPngImage png;
        png.LoadFromFile(file);
        png.AssignTo(&out);
    } else if (m[0] == 0xFF && m[1] == 0xD8) {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(file);
        jpeg.AssignTo(&out);
    } else {
        return false;
    }
    return true;
}

// "jpg", "png", "bmp" by the file's first bytes; "" for anything else.
std::string MagicOf(const UnicodeString& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char m[8] = {};
    in.read(reinterpret_cast<char*>(m), 8);
    if (in.gcount() < 8) return "";
    if (m[0] == 0xFF && m[1] == 0xD8 && m[2] == 0xFF) return "jpg";
    if (m[0] == 0x89 && m[1] == 'P' && m[2] == 'N' && m[3] == 'G') return "png";
    if (m[0] == 'B' && m[1] == 'M') return "bmp";
    return "";
}

}  // namespace

class Files : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        oldMessage_ = SetShowMessageHandler([this](const UnicodeString& text) { messages.push_back(text); });
        oldBeep_ = SetMessageBeepHandler([this](unsigned) { ++beeps; });
        oldExecute_ = TPictureDialog::SetExecuteHandler([this](TPictureDialog& d) {
            ++dialogsShown;
            if (answers.empty()) return false;
            auto answer = answers.front();
            answers.pop_front();
            return answer(d);
        });
        SetParamsForTesting({"Halvorin"});
        MakeForm();
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        SetParamsForTesting({});
        TPictureDialog::SetExecuteHandler(oldExecute_);
        SetMessageBeepHandler(oldBeep_);
        SetShowMessageHandler(oldMessage_);
    }

    UnicodeString Path(const UnicodeString& name) const { return folder.path().toStdString() + "/" + name; }

    // Writes base + ext, base + "_foreground" + ext and base + "_background"
    // + ext (those `which` names) with the three test patterns.
    void WriteSet(const UnicodeString& base, const UnicodeString& ext, Fmt fmt, int W = 23, int H = 7,
                  const char* which = "RSB")
    {
        const char* suffix[3] = {"", "_foreground", "_background"};
        for (int i = 0; i < 3; ++i) {
            if (!std::strchr(which, "RSB"[i])) continue;
            TBitmap b;
            Pattern(b, i, W, H);
            WritePicture(b, Path(base + suffix[i] + ext), fmt);
        }
    }

    // Answers the next dialog with `name` and `filterIndex` (0: keep it).
    void Choose(const UnicodeString& name, int filterIndex = 0)
    {
        answers.push_back([name, filterIndex](TPictureDialog& d) {
            d.SetFileName(name);
            if (filterIndex) d.SetFilterIndex(filterIndex);
            return true;
        });
    }
    void Cancel()
    {
        answers.push_back([](TPictureDialog&) { return false; });
    }

    void Open(const UnicodeString& name)
    {
        TPictureDialog(form->OpenPictureDialog1).SetFileName(name);
        form->N32Click(form.get());
    }

    TBitmap& Layer(int i) const
    {
        TImage* views[3] = {form->Image1, form->Image2, form->Image3};
        return *views[i]->Picture();
    }
    std::vector<unsigned char> LayerPixels(int i) const { return PixelsOf(Layer(i)); }
    std::vector<unsigned char> FilePixels(const UnicodeString& file) const
    {
        TBitmap b;
        EXPECT_TRUE(ReadAny(file, b)) << file;
        return PixelsOf(b);
    }
    std::vector<unsigned char> PatternPixels(int layer, int W = 23, int H = 7) const
    {
        TBitmap b;
        Pattern(b, layer, W, H);
        return PixelsOf(b);
    }

    std::vector<UnicodeString> History() const
    {
        std::vector<UnicodeString> lines;
        for (int i = 0; i < Undo->undoList->Count(); ++i) lines.push_back(Undo->undoList->Strings(i));
        return lines;
    }
    int FilterIndex(QFileDialog* d) const { return TPictureDialog(d).FilterIndex(); }
    UnicodeString SaveName() const { return TPictureDialog(form->SavePictureDialog1).FileName(); }

    // What a refused open must leave as it was: the layers, the history,
    // the save target and both filter indexes.
    struct OpenSet {
        std::vector<std::vector<unsigned char>> layers;
        std::vector<UnicodeString> history;
        UnicodeString saveName;
        int saveIndex, openIndex;
    };
    OpenSet Current() const
    {
        return {{LayerPixels(0), LayerPixels(1), LayerPixels(2)}, History(), SaveName(),
                FilterIndex(form->SavePictureDialog1), FilterIndex(form->OpenPictureDialog1)};
    }
    void ExpectUnchanged(const OpenSet& before) const
    {
        const OpenSet now = Current();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(now.layers[i], before.layers[i]) << "layer " << i;
        EXPECT_EQ(now.history, before.history);
        EXPECT_EQ(now.saveName, before.saveName);
        EXPECT_EQ(now.saveIndex, before.saveIndex);
        EXPECT_EQ(now.openIndex, before.openIndex);
    }

    std::set<std::string> FolderFiles() const
    {
        std::set<std::string> names;
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files)) names.insert(n.toStdString());
        return names;
    }
    // Every entry of `dir` under its name's own bytes, links and folders
    // included: Qt would show a name that is not UTF-8 otherwise.
    static std::set<std::string> Entries(const UnicodeString& dir)
    {
        std::set<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    void EmptyFolder()
    {
        for (const std::string& n : Entries(folder.path().toStdString())) {
            const UnicodeString path = Path(n);
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                QDir(QString::fromStdString(path)).removeRecursively();
            else
                ::unlink(path.c_str());
        }
    }
    // `name` in the test folder as messages give absolute paths: the
    // folder's links resolved.
    UnicodeString RealPath(const UnicodeString& name) const
    {
        char* real = ::realpath(folder.path().toLocal8Bit().constData(), nullptr);
        const UnicodeString path = real ? UnicodeString(real) + "/" + name : UnicodeString();
        std::free(real);
        return path;
    }

    std::vector<UnicodeString> messages;
    int beeps = 0;
    int dialogsShown = 0;
    std::deque<std::function<bool(TPictureDialog&)>> answers;

private:
    ShowMessageHandler oldMessage_;
    std::function<void(unsigned)> oldBeep_;
    TPictureDialog::ExecuteHandler oldExecute_;
};

// ---- names and companions ----------------------------------------------------

TEST_F(Files, DialogsCarryThePictureFilter)
{
    for (QFileDialog* d : {form->OpenPictureDialog1, form->SavePictureDialog1}) {
        EXPECT_EQ(d->nameFilters(), QStringList({"JPEG Image File (*.jpg)", "Portable Network Graphics (*.png)",
                                                 "Bitmaps (*.bmp)"}));
        EXPECT_EQ(FilterIndex(d), 1);
        EXPECT_EQ(TPictureDialog(d).FileName(), "");
    }
}

// What happens to each layer in the table below.
enum LayerFrom { FromFile, CopyOfResult, FlatResult };

TEST_F(Files, NameAndCompanionRules)
{
    struct Case {
        const char* label;
        const char* base;  // the set written: base + suffix + ext
        const char* ext;
        Fmt fmt;
        const char* which;
        const char* open;  // the name opened
        std::vector<const char*> missing;  // reported, in order
        LayerFrom source, background;
        int filterIndex;
    } cases[] = {
        {"bmp set", "pano", ".bmp", Bmp, "RSB", "pano.bmp", {}, FromFile, FromFile, 3},
        {"png set", "pano", ".png", Png, "RSB", "pano.png", {}, FromFile, FromFile, 2},
        {"upper-case extension, lower-case companions", "PANO", ".png", Png, "RSB", "PANO.PNG", {}, FromFile,
         FromFile, 2},
        {"source missing", "pano", ".bmp", Bmp, "RB", "pano.bmp", {"pano_foreground.bmp"}, CopyOfResult, FromFile,
         3},
        {"background missing", "pano", ".png", Png, "RS", "pano.png", {"pano_background.png"}, FromFile, FlatResult,
         2},
        {"both missing", "pano", ".bmp", Bmp, "R", "pano.bmp", {"pano_foreground.bmp", "pano_background.bmp"},
         CopyOfResult, FlatResult, 3},
        {"companion chosen as the Result", "pano", ".png", Png, "RSB", "pano_foreground.png",
         {"pano_foreground_foreground.png", "pano_foreground_background.png"}, CopyOfResult, FlatResult, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MakeForm();
        messages.clear();
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files)) QFile::remove(folder.filePath(n));
        WriteSet(c.base, c.ext, c.fmt, 23, 7, c.which);
        // The Result stored under an upper-case extension.
        if (std::string(c.open) == "PANO.PNG") {
            ASSERT_TRUE(QFile::rename(folder.filePath("PANO.png"), folder.filePath("PANO.PNG")));
        }
        // Twice: into empty layers, then into layers of the same size.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            messages.clear();
            const int counter = Undo->counter;
            Open(Path(c.open));

            std::vector<UnicodeString> expected;
            for (const char* m : c.missing) expected.push_back("File not found: (" + Path(m) + ")");
            EXPECT_EQ(messages, expected);
            ASSERT_TRUE(LOADED);
            // The Result is the opened file; a companion chosen as the Result
            // holds the Source's pattern.
            const int resultLayer = std::strstr(c.open, "_foreground") ? 1 : 0;
            const auto result = PatternPixels(resultLayer);
            EXPECT_EQ(LayerPixels(0), result);
            EXPECT_EQ(LayerPixels(1), c.source == FromFile ? PatternPixels(1) : result);
            if (c.background == FromFile) {
                EXPECT_EQ(LayerPixels(2), PatternPixels(2));
            } else {
                TBitmap flat;
                Pattern(flat, resultLayer, 23, 7);
                for (int y = 0; y < 7; ++y)
                    for (int x = 1; x < 23; ++x) std::memcpy(flat.ScanLine(y) + 3 * x, flat.ScanLine(y), 3);
                EXPECT_EQ(LayerPixels(2), PixelsOf(flat));
            }
            EXPECT_EQ(FilterIndex(form->OpenPictureDialog1), c.filterIndex);
            EXPECT_EQ(FilterIndex(form->SavePictureDialog1), c.filterIndex);
            EXPECT_EQ(SaveName(), Path(c.open));
            // A new history whose one step holds the three layers as loaded.
            EXPECT_EQ(History(), std::vector<UnicodeString>({Format("del_row\t%i", counter + 1)}));
            EXPECT_EQ(Undo->redoList->Count(), 0);
            const UnicodeString step = Undo->dir + Format("%i", counter + 1);
            QTRY_VERIFY_WITH_TIMEOUT(FileExists(step + "-3.tmp"), 5000);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(FilePixels(step + Format("-%i.tmp", i + 1)), LayerPixels(i)) << i;
        }
    }
}

TEST_F(Files, MissingResultReportsAndChangesNothing)
{
    WriteSet("pano", ".bmp", Bmp);
    Open(Path("pano.bmp"));
    ASSERT_TRUE(messages.empty());
    const auto before = LayerPixels(0);
    const auto history = History();
    form->N1001Click(form.get());

    // From the menu: the message, and the shown set switches to Fit to height.
    Choose(Path("nothing.png"));
    form->N22Click(form.get());
    EXPECT_EQ(messages, std::vector<UnicodeString>({"File not found: (" + Path("nothing.png") + ")"}));
    EXPECT_EQ(LayerPixels(0), before);
    EXPECT_EQ(History(), history);
    EXPECT_EQ(SaveName(), Path("pano.bmp"));
    EXPECT_EQ(FilterIndex(form->SavePictureDialog1), 3);
    EXPECT_TRUE(form->N12->isChecked());
}

TEST_F(Files, MissingResultBeforeAnySetLeavesNothingLoaded)
{
    Open(Path("pano.jpg"));
    EXPECT_EQ(messages, std::vector<UnicodeString>({"File not found: (" + Path("pano.jpg") + ")"}));
    EXPECT_FALSE(LOADED);
    EXPECT_EQ(Undo->undoList->Count(), 0);
    EXPECT_EQ(SaveName(), "");
}

TEST_F(Files, OtherExtensionWithoutASetIsRefused)
{
    // "ab": fewer than four characters, the whole name is the extension and
    // the base is empty; relative names stay relative.
    struct {
        const char* name;
        std::vector<const char*> missing;
    } cases[] = {
        {"pano.gif", {"pano_foreground.gif", "pano_background.gif"}},
        {"ab", {"_foregroundab", "_backgroundab"}},
    };
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        std::ofstream(Path(c.name)) << "not a picture";
        Open(c.name);
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_EQ(messages[0], UnicodeString("File not found: (") + c.missing[0] + ")");
        EXPECT_EQ(messages[1], UnicodeString("File not found: (") + c.missing[1] + ")");
        EXPECT_NE(messages[2].find(c.name), std::string::npos) << messages[2];
        EXPECT_FALSE(LOADED);
        EXPECT_EQ(Undo->undoList->Count(), 0);
        EXPECT_EQ(SaveName(), "");
        EXPECT_EQ(Layer(0).Width(), 0);
    }
    QDir::setCurrent(cwd);
}

TEST_F(Files, OtherExtensionWithASetKeepsItUnderTheNewName)
{
    WriteSet("pano", ".png", Png);
    Open(Path("pano.png"));
    std::ofstream(Path("pano.gif")) << "GIF89a";
    const int counter = Undo->counter;

    Open(Path("pano.gif"));
    EXPECT_EQ(messages, std::vector<UnicodeString>({"File not found: (" + Path("pano_foreground.gif") + ")",
                                                    "File not found: (" + Path("pano_background.gif") + ")"}));
    EXPECT_TRUE(LOADED);
    EXPECT_EQ(LayerPixels(0), PatternPixels(0));
    EXPECT_EQ(LayerPixels(1), PatternPixels(1));
    // The Background's rows are flattened in its own first colours.
    TBitmap flat;
    Pattern(flat, 2, 23, 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 1; x < 23; ++x) std::memcpy(flat.ScanLine(y) + 3 * x, flat.ScanLine(y), 3);
    EXPECT_EQ(LayerPixels(2), PixelsOf(flat));
    EXPECT_EQ(History(), std::vector<UnicodeString>({Format("del_row\t%i", counter + 1)}));
    EXPECT_EQ(SaveName(), Path("pano.gif"));
    EXPECT_EQ(FilterIndex(form->SavePictureDialog1), 2);

    form->N2Click(form.get());
    for (const char* f : {"pano.gif.png", "pano.gif_foreground.png", "pano.gif_background.png"})
        EXPECT_EQ(MagicOf(Path(f)), "png") << f;
    EXPECT_EQ(FilePixels(Path("pano.gif_background.png")), PixelsOf(flat));
}

// ---- refusals: nothing changes -------------------------------------------------

TEST_F(Files, UnreadableFileChangesNothing)
{
    struct {
        const char* label;
        const char* bad;  // the file spoilt in the second set
        const char* bytes;
        size_t size;
    } cases[] = {
        {"result not a picture", "two.png", "hello", 5},
        {"source truncated", "two_foreground.png", nullptr, 60},
        {"background empty", "two_background.png", "", 0},
    };
    WriteSet("one", ".bmp", Bmp, 11, 5);
    Open(Path("one.bmp"));
    const OpenSet before = Current();
    ASSERT_EQ(before.saveName, Path("one.bmp"));
    ASSERT_EQ(before.saveIndex, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        WriteSet("two", ".png", Png);
        const UnicodeString bad = Path(c.bad);
        if (c.bytes) {
            std::ofstream(bad, std::ios::binary | std::ios::trunc).write(c.bytes, static_cast<std::streamsize>(c.size));
        } else {
            QFile f(QString::fromStdString(bad));
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            ASSERT_TRUE(f.resize(static_cast<qint64>(c.size)));
        }
        Open(Path("two.png"));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(bad), std::string::npos) << messages[0];
        ExpectUnchanged(before);
    }
}

TEST_F(Files, SetOfUnequalSizesIsRefused)
{
    WriteSet("pano", ".bmp", Bmp, 23, 7, "RS");
    TBitmap b;
    Pattern(b, 2, 20, 7);
    b.SaveToFile(Path("pano_background.bmp"));
    Open(Path("pano.bmp"));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("23x7"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("20x7"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find(Path("pano_background.bmp")), std::string::npos) << messages[0];
    EXPECT_FALSE(LOADED);
    EXPECT_EQ(Layer(0).Width(), 0);
    EXPECT_EQ(Undo->undoList->Count(), 0);
}

// ---- the memory a set needs --------------------------------------------------------

// The start of a PNG file of a W x H picture in one flat colour: its header
// and the compressed first rows, as much as the file's headers tell.  The
// whole file would be about 10 MB for 60000 x 60000.
void WritePngStart(const UnicodeString& file, uint32_t W, uint32_t H)
{
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&out](const char* type, const std::vector<unsigned char>& data) {
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(data.size() >> (8 * i)));
        const size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        const uLong crc = crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    };
    std::vector<unsigned char> ihdr;
    for (uint32_t v : {W, H})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<unsigned char>(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, not interlaced
    chunk("IHDR", ihdr);
    std::vector<unsigned char> rows;
    for (int r = 0; r < 4; ++r) {
        rows.push_back(0);  // no filter
        for (uint32_t x = 0; x < W; ++x) rows.insert(rows.end(), {200, 120, 40});
    }
    z_stream z{};
    deflateInit(&z, 6);
    std::vector<unsigned char> idat(deflateBound(&z, static_cast<uLong>(rows.size())) + 64);
    z.next_in = rows.data();
    z.avail_in = static_cast<uInt>(rows.size());
    z.next_out = idat.data();
    z.avail_out = static_cast<uInt>(idat.size());
    deflate(&z, Z_SYNC_FLUSH);
    idat.resize(static_cast<size_t>(z.total_out));
    deflateEnd(&z);
    chunk("IDAT", idat);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// Lowers the memory the editor's check compares with, for one test.
class MemoryLimit {
public:
    explicit MemoryLimit(uint64_t bytes) { SetAvailableMemoryForTesting(bytes); }
    ~MemoryLimit() { ClearAvailableMemoryForTesting(); }
};

// Three 60000 x 60000 pictures of a flat colour are a few megabytes as PNG,
// and each passes the check of a single picture against the machine's
// memory; together they need more than a machine of 20 GiB can give.  The
// set is refused from the files' headers, before any pixel is decoded, and
// the set that was open stays as it was.
TEST_F(Files, SetLargerThanTheMemoryIsRefusedBeforeDecoding)
{
    WriteSet("small", ".bmp", Bmp);
    Open(Path("small.bmp"));
    const OpenSet before = Current();
    for (const char* n : {"huge.png", "huge_foreground.png", "huge_background.png"}) WritePngStart(Path(n), 60000, 60000);

    {
        MemoryLimit machine(uint64_t(20) << 30);
        Open(Path("huge.png"));
    }
    ASSERT_EQ(messages.size(), 1u);
    const UnicodeString head = "Cannot open '" + Path("huge.png") + "': the set needs ";
    const UnicodeString tail = " MiB of memory, and the machine can give 20480 MiB.";
    ASSERT_EQ(messages[0].substr(0, head.size()), head) << messages[0];
    ASSERT_GT(messages[0].size(), head.size() + tail.size()) << messages[0];
    ASSERT_EQ(messages[0].substr(messages[0].size() - tail.size()), tail) << messages[0];
    const long long need = std::stoll(messages[0].substr(head.size()));
    RecordProperty("message", messages[0]);
    // At the least, the three layers themselves.
    EXPECT_GE(need, 3LL * 60000 * 180000 / (1 << 20)) << messages[0];

    EXPECT_TRUE(LOADED);
    ExpectUnchanged(before);
}

// What a set needs counts its three layers, the decoders' buffers and the
// first step's snapshot copies: a small set opens where a few megabytes are
// left, and is refused where not even its decoders would fit.
TEST_F(Files, SetIsOpenedOnlyWhereItFits)
{
    struct {
        const char* ext;
        Fmt fmt;
    } formats[] = {{".bmp", Bmp}, {".png", Png}, {".jpg", Jpg}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.ext);
        WriteSet("pano", f.ext, f.fmt, 64, 48);
        const UnicodeString name = Path(UnicodeString("pano") + f.ext);
        messages.clear();
        {
            MemoryLimit machine(4 << 10);
            Open(name);
        }
        ASSERT_EQ(messages.size(), 1u);
        const UnicodeString head = "Cannot open '" + name + "': the set needs ";
        EXPECT_EQ(messages[0].substr(0, head.size()), head) << messages[0];
        EXPECT_NE(messages[0].find(" MiB of memory, and the machine can give 0 MiB."), std::string::npos) << messages[0];
        EXPECT_NE(Layer(0).Width(), 64);
        messages.clear();
        {
            MemoryLimit machine(uint64_t(16) << 20);
            Open(name);
        }
        EXPECT_TRUE(messages.empty()) << messages[0];
        EXPECT_EQ(Layer(0).Width(), 64);
        LoadSet(5, 5);  // a set of another size again
    }
}

// A machine (or a control group at its limit) with nothing left gives 0:
// that is a figure, and even the smallest set is refused, the set that was
// open staying as it was.
TEST_F(Files, SetIsRefusedWhereNoMemoryIsLeft)
{
    WriteSet("small", ".bmp", Bmp);
    Open(Path("small.bmp"));
    const OpenSet before = Current();
    WriteSet("tiny", ".png", Png, 2, 2);
    messages.clear();
    {
        MemoryLimit machine(0);
        Open(Path("tiny.png"));
    }
    ASSERT_EQ(messages.size(), 1u);
    const UnicodeString head = "Cannot open '" + Path("tiny.png") + "': the set needs ";
    EXPECT_EQ(messages[0].substr(0, head.size()), head) << messages[0];
    EXPECT_NE(messages[0].find(" MiB of memory, and the machine can give 0 MiB."), std::string::npos) << messages[0];
    EXPECT_TRUE(LOADED);
    ExpectUnchanged(before);
}

// ---- Open from the menu and the command line -----------------------------------

TEST_F(Files, OpenFromTheMenu)
{
    WriteSet("pano", ".png", Png);
    form->N1001Click(form.get());

    Cancel();
    form->N22->trigger();
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_FALSE(LOADED);
    EXPECT_TRUE(form->N1001->isChecked());

    Choose(Path("pano.png"));
    form->ToolButton11->click();
    EXPECT_EQ(dialogsShown, 2);
    EXPECT_TRUE(LOADED);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(form->N12->isChecked());
    EXPECT_EQ(LayerPixels(2), PatternPixels(2));
}

TEST_F(Files, CommandLineOpen)
{
    WriteSet("pano", ".bmp", Bmp);
    form->N2001Click(form.get());

    SetParamsForTesting({"Halvorin", Path("pano.bmp"), "ignored.bmp"});
    form->Timer4Timer(form.get());
    EXPECT_TRUE(LOADED);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(form->Timer4->isActive());
    EXPECT_TRUE(form->N2001->isChecked());  // the zoom stays
    EXPECT_EQ(LayerPixels(1), PatternPixels(1));
    EXPECT_EQ(TPictureDialog(form->OpenPictureDialog1).FileName(), Path("pano.bmp"));
}

TEST_F(Files, CommandLineWithoutArgumentDoesNothing)
{
    form->Timer4Timer(form.get());
    EXPECT_FALSE(form->Timer4->isActive());
    EXPECT_FALSE(LOADED);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(TPictureDialog(form->OpenPictureDialog1).FileName(), "");
}

TEST_F(Files, Timer4OpensTheCommandLineFileOnce)
{
    WriteSet("pano", ".bmp", Bmp);
    SetParamsForTesting({"Halvorin", Path("pano.bmp")});
    MakeForm();
    ASSERT_TRUE(form->Timer4->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(LOADED, 5000);
    EXPECT_FALSE(form->Timer4->isActive());
    EXPECT_EQ(History().size(), 1u);
}

// A style error box at start-up that the user takes a while to close: the
// command line's set, opened meanwhile by the one-shot timer, is still laid
// out for the window as it is shown.
TEST_F(Files, CommandLineSetIsLaidOutForTheShownWindowAfterAStyleError)
{
    WriteSet("pano", ".bmp", Bmp, 1200, 600);
    SetParamsForTesting({"Halvorin", Path("pano.bmp")});
    int boxes = 0;
    TStyleManager::SetMessageHandler([&boxes](const QString&) {
        ++boxes;
        // The box is modal: events, the timers' among them, go on while the
        // user reads it.
        QTest::qWait(2500);
    });
    MakeForm("[FORM]\nSTYLE=Nope\n");
    TStyleManager::SetMessageHandler({});
    ASSERT_EQ(boxes, 1);
    ShowForm();
    QTRY_VERIFY_WITH_TIMEOUT(LOADED, 5000);
    QApplication::processEvents();
    const int h = form->ScrollBox1->height() - 23;
    ASSERT_GT(h, 100);
    EXPECT_EQ(form->Image1->Height(), h);
    EXPECT_EQ(form->Image1->Width(), 1200 * h / 600);
    EXPECT_EQ(Panel(1), Format("Scale: %g", static_cast<double>(1200 * h / 600) / 1200));
}

// A message box at start-up that the user leaves up past the command line's
// timer: the set opens only once start-up is over, as the first step of the
// history, so that the first edit on it can be undone.
TEST_F(Files, CommandLineSetWaitsForAMessageBoxAtStartUp)
{
    WriteSet("pano", ".bmp", Bmp);
    SetParamsForTesting({"Halvorin", Path("pano.bmp")});
    const struct {
        const char* name;
        std::string settings;
    } cases[] = {
        {"unknown style", "[FORM]\nSTYLE=Nope\n"},
        {"settings file over 1 MiB", "; " + std::string(TIniFile::kMaxSize, '-') + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LOADED = false;
        int boxes = 0;
        // The boxes are modal: events, the timers' among them, go on while
        // the user reads them.
        auto readSlowly = [&boxes] {
            ++boxes;
            QTest::qWait(1600);
        };
        TStyleManager::SetMessageHandler([&](const QString&) { readSlowly(); });
        const ShowMessageHandler old = SetShowMessageHandler([&](const UnicodeString&) { readSlowly(); });
        MakeForm(c.settings.c_str());
        TStyleManager::SetMessageHandler({});
        SetShowMessageHandler(old);
        ASSERT_EQ(boxes, 1);
        EXPECT_FALSE(LOADED);

        QTRY_VERIFY_WITH_TIMEOUT(LOADED, 5000);
        ASSERT_EQ(History().size(), 1u);
        EXPECT_EQ(History()[0], Format("del_row\t%i", Undo->counter));
        Layer(0).ScanLine(3)[5] ^= 0xFF;
        form->N14Click(form.get());  // the pixel window's Save: a step
        ASSERT_EQ(History().size(), 2u);
        form->N17Click(form.get());
        EXPECT_EQ(beeps, 0);
        EXPECT_TRUE(messages.empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(LayerPixels(i), PatternPixels(i)) << "layer " << i;
    }
}

// ---- saving --------------------------------------------------------------------

TEST_F(Files, SaveBeforeAnyOpenWritesNothing)
{
    const auto before = FolderFiles();
    form->N2->trigger();
    EXPECT_EQ(dialogsShown, 0);
    Choose(Path("pano"), 2);
    form->N7->trigger();
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_EQ(FolderFiles(), before);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Files, SaveRightAfterOpenWritesOverTheOpenedFiles)
{
    struct {
        const char* ext;
        Fmt fmt;
        const char* magic;
    } cases[] = {{".bmp", Bmp, "bmp"}, {".png", Png, "png"}, {".jpg", Jpg, "jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files)) QFile::remove(folder.filePath(n));
        WriteSet("pano", c.ext, c.fmt);
        const auto files = FolderFiles();
        Open(Path(UnicodeString("pano") + c.ext));
        // An edit, so that the files must change.
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 40 * i + 20, 3 * 10);
        const auto layers = std::vector<std::vector<unsigned char>>{LayerPixels(0), LayerPixels(1), LayerPixels(2)};

        form->ToolButton12->click();
        EXPECT_EQ(dialogsShown, 0);
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(FolderFiles(), files);
        const char* suffix[3] = {"", "_foreground", "_background"};
        for (int i = 0; i < 3; ++i) {
            const UnicodeString file = Path(UnicodeString("pano") + suffix[i] + c.ext);
            EXPECT_EQ(MagicOf(file), c.magic) << file;
            const auto written = FilePixels(file);
            if (c.fmt != Jpg) {
                EXPECT_EQ(written, layers[i]) << file;
            } else {
                // JPEG is lossy: close to the layer, and the edit shows.
                ASSERT_EQ(written.size(), layers[i].size());
                int worst = 0;
                for (size_t k = 0; k < written.size(); ++k)
                    worst = std::max(worst, std::abs(int(written[k]) - int(layers[i][k])));
                EXPECT_LT(worst, 80) << file;
                EXPECT_NEAR(written[3 * 5], 40 * i + 20, 12) << file;
            }
        }
    }
}

TEST_F(Files, SaveAsWithEachFilter)
{
    struct {
        const char* typed;
        int filterIndex;
        std::vector<const char*> written;
        const char* magic;
    } cases[] = {
        {"out.png", 1, {"out.png.jpg", "out.png_foreground.jpg", "out.png_background.jpg"}, "jpg"},
        {"out.PNG", 2, {"out.png", "out_foreground.png", "out_background.png"}, "png"},
        {"out", 2, {"out.png", "out_foreground.png", "out_background.png"}, "png"},
        {"out.Bmp", 3, {"out.bmp", "out_foreground.bmp", "out_background.bmp"}, "bmp"},
        {"out.jpg", 1, {"out.jpg", "out_foreground.jpg", "out_background.jpg"}, "jpg"},
        {"out", 7, {"out.bmp", "out_foreground.bmp", "out_background.bmp"}, "bmp"},
        {"ab", 2, {"ab.png", "ab_foreground.png", "ab_background.png"}, "png"},
    };
    WriteSet("in", ".bmp", Bmp);
    Open(Path("in.bmp"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files))
            if (!n.startsWith("in")) QFile::remove(folder.filePath(n));
        Choose(Path(c.typed), c.filterIndex);
        form->N7->trigger();
        EXPECT_TRUE(messages.empty());
        std::set<std::string> expected = {"in.bmp", "in_foreground.bmp", "in_background.bmp"};
        for (const char* f : c.written) expected.insert(f);
        EXPECT_EQ(FolderFiles(), expected);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(MagicOf(Path(c.written[i])), c.magic) << c.written[i];
            if (std::string(c.magic) != "jpg") {
                EXPECT_EQ(FilePixels(Path(c.written[i])), PatternPixels(i));
            }
        }
        // The confirmed choice is the new save target.
        EXPECT_EQ(SaveName(), Path(c.typed));
        EXPECT_EQ(FilterIndex(form->SavePictureDialog1), c.filterIndex);
    }
    // Cancelling Save as writes nothing and keeps the target.
    const auto files = FolderFiles();
    Cancel();
    form->N7Click(form.get());
    EXPECT_EQ(FolderFiles(), files);
    EXPECT_EQ(SaveName(), Path("ab"));
}

TEST_F(Files, RoundTripsThroughEveryFormat)
{
    WriteSet("in", ".bmp", Bmp, 31, 9);
    Open(Path("in.bmp"));
    const auto layers = std::vector<std::vector<unsigned char>>{LayerPixels(0), LayerPixels(1), LayerPixels(2)};
    for (int index : {2, 3, 1}) {
        SCOPED_TRACE(index);
        Choose(Path("trip"), index);
        form->N7Click(form.get());
        const char* ext = index == 1 ? ".jpg" : index == 2 ? ".png" : ".bmp";
        Open(Path(UnicodeString("trip") + ext));
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(FilterIndex(form->SavePictureDialog1), index);
        for (int i = 0; i < 3; ++i) {
            if (index != 1) {
                EXPECT_EQ(LayerPixels(i), layers[i]);
            } else {
                // The encoder is deterministic: the layer is what encoding
                // the original layer and decoding it again gives.
                TBitmap original;
                Pattern(original, i, 31, 9);
                WritePicture(original, Path("reference.jpg"), Jpg);
                EXPECT_EQ(LayerPixels(i), FilePixels(Path("reference.jpg")));
            }
        }
    }
}

TEST_F(Files, SaveIntoAMissingFolderNamesEveryFileAndMakesNothing)
{
    WriteSet("in", ".png", Png);
    Open(Path("in.png"));
    Choose(Path("nowhere/out"), 2);
    form->N7Click(form.get());
    ASSERT_EQ(messages.size(), 1u);
    UnicodeString expected;
    for (const char* f : {"nowhere/out.png", "nowhere/out_foreground.png", "nowhere/out_background.png"})
        expected += "Cannot create file '" + Path(f) + "': No such file or directory\n";
    EXPECT_EQ(messages[0], expected + "Nothing was saved: the three files are as they were.");
    EXPECT_FALSE(QDir(folder.filePath("nowhere")).exists());
}

// A save that cannot complete one of the three files replaces none of them:
// the message names the file and its fault and says that nothing was saved,
// and the folder holds the three old files, byte for byte and with their
// permissions, and nothing else.
TEST_F(Files, FailedSaveChangesNoneOfTheThreeFiles)
{
    const char* names[3] = {"out.png", "out_foreground.png", "out_background.png"};
    struct Case {
        const char* label;
        int file;  // the one that fails
        const char* fault;
        int mode;  // of that file, -1: a folder in its place
        rlim_t sizeLimit;  // 0: none
    } cases[] = {
        {"a folder in the Source's place", 1, "Cannot create file '%s': Is a directory", -1, 0},
        {"the disk full for the Background", 2, "Cannot write file '%s': File too large", 0644, 40000},
        // The bits decide, also for root when no write bit is set at all.
        {"a read-only Result", 0, "Cannot write file '%s': the file is read-only", 0444, 0},
        // Root may write it: for others only.
        {"a Background only its owner may not write", 2, "Cannot write file '%s': the file is read-only", 0466, 0},
    };
    WriteSet("in", ".png", Png);
    Open(Path("in.png"));
    // New content, so that a replaced file shows: the Background becomes
    // noise, which compresses badly, the others a flat colour.
    LoadSet(300, 200);
    unsigned seed = 1;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 3 * 300; ++x) Layer(2).ScanLine(y)[x] = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 16);
    for (int i = 0; i < 2; ++i)
        for (int y = 0; y < 200; ++y) std::memset(Layer(i).ScanLine(y), 90 + i, 3 * 300);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (::geteuid() == 0 && c.mode == 0466) continue;
        messages.clear();
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files))
            if (n.startsWith("out")) QFile::remove(folder.filePath(n));
        QDir(folder.path()).rmdir(names[1]);
        WriteSet("out", ".png", Png);
        const UnicodeString spoilt = Path(names[c.file]);
        if (c.mode < 0) {
            QFile::remove(QString::fromStdString(spoilt));
            ASSERT_TRUE(QDir(folder.path()).mkdir(names[c.file]));
        } else {
            ASSERT_EQ(::chmod(spoilt.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        std::map<std::string, std::vector<unsigned char>> before;
        for (const char* n : names)
            if (FileExists(Path(n))) before[n] = FilePixels(Path(n));
        const auto files = FolderFiles();

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        if (c.sizeLimit) {
            rlimit small = saved;
            small.rlim_cur = c.sizeLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        Choose(Path("out"), 2);
        form->N7Click(form.get());
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], Format(c.fault, spoilt.c_str()) + "\nNothing was saved: the three files are as they were.");
        EXPECT_EQ(FolderFiles(), files);  // no temporary file either
        for (const auto& [n, pixels] : before) EXPECT_EQ(FilePixels(Path(n)), pixels) << n;
        if (c.mode >= 0) {
            struct stat st {};
            ASSERT_EQ(::stat(spoilt.c_str(), &st), 0);
            EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.mode);
        }
    }
}

// A set in which two names are one file opens, but Save refuses it before
// writing anything: saving would leave that file holding whichever layer
// went in last.  The message names both; every file keeps its bytes, links
// stay links, and no leftover is swept.
TEST_F(Files, SaveOfASetWithOneFileUnderTwoNamesIsRefused)
{
    const struct {
        const char* label;
        int name, file;  // names[name] becomes another name of names[file]
        bool hard;       // a hard link, else a symbolic one
        bool absolute;   // the link's text
        int first, second;
    } cases[] = {
        {"the Source a link to the Result", 1, 0, false, false, 0, 1},
        {"the Result a link to the Background", 0, 2, false, true, 0, 2},
        {"the Background a second hard link of the Result", 2, 0, true, false, 0, 2},
        {"the Background a second hard link of the Source", 2, 1, true, false, 1, 2},
    };
    const char* names[3] = {"pano.bmp", "pano_foreground.bmp", "pano_background.bmp"};
    auto bytesOf = [](const UnicodeString& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files | QDir::System))
            QFile::remove(folder.filePath(n));
        WriteSet("pano", ".bmp", Bmp);
        ASSERT_EQ(::unlink(Path(names[c.name]).c_str()), 0);
        const UnicodeString target = c.absolute ? Path(names[c.file]) : UnicodeString(names[c.file]);
        if (c.hard) {
            ASSERT_EQ(::link(Path(names[c.file]).c_str(), Path(names[c.name]).c_str()), 0);
        } else {
            ASSERT_EQ(::symlink(target.c_str(), Path(names[c.name]).c_str()), 0);
        }
        std::ofstream(Path("pano.bmp.part-0a1b2c")) << "cut short";

        Open(Path("pano.bmp"));
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(LayerPixels(c.name), PatternPixels(c.file));
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 50 + 40 * i, 3 * 23);
        const auto files = FolderFiles();
        std::map<std::string, std::string> before;
        for (const std::string& n : files) before[n] = bytesOf(Path(n));

        form->N2Click(form.get());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Cannot save the set: '" + Path(names[c.first]) + "' and '" + Path(names[c.second]) +
                                   "' are the same file.\nNothing was saved: the three files are as they were.");
        EXPECT_EQ(FolderFiles(), files);
        for (const auto& [n, bytes] : before) EXPECT_EQ(bytesOf(Path(n)), bytes) << n;
        EXPECT_EQ(QFileInfo(QString::fromStdString(Path(names[c.name]))).isSymLink(), !c.hard);
    }
}

// When the Background cannot be put in place and the Source, put in place
// before it, cannot be taken back, the Source's old file is kept beside it,
// and the message says so and where: set aside as "<name>.old-XXXXXX", or
// under its temporary name where even that rename fails.  The Result was
// taken back.  The next save leaves the kept file.
TEST_F(Files, SaveThatCannotTakeAFileBackKeepsItsOldFileAndSaysWhere)
{
    const struct {
        const char* label;
        bool noKeep;  // renaming the old file aside fails too
        const char* kind;
    } cases[] = {{"set aside", false, ".old-"}, {"under its temporary name", true, ".part-"}};
    WriteSet("in", ".png", Png);
    Open(Path("in.png"));
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 60 + 30 * i, 3 * 23);
    const UnicodeString names[3] = {Path("out.png"), Path("out_foreground.png"), Path("out_background.png")};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        for (const QString& n : QDir(folder.path()).entryList(QDir::Files))
            if (n.startsWith("out")) QFile::remove(folder.filePath(n));
        WriteSet("out", ".png", Png);
        std::vector<std::vector<unsigned char>> before;
        for (const UnicodeString& n : names) before.push_back(FilePixels(n));

        const NameChangeCheck previous = SetNameChangeCheckForTesting([&](NameChange change, const PictureFileWriter& w) {
            if (change == NameChange::Place && w.FileName() == names[2]) return EIO;
            if (change == NameChange::TakeBack && w.FileName() == names[1]) return EACCES;
            if (change == NameChange::KeepOld && c.noKeep) return EROFS;
            return 0;
        });
        Choose(Path("out"), 2);
        form->N7Click(form.get());
        SetNameChangeCheckForTesting(previous);

        std::vector<std::string> kept;
        for (const std::string& n : FolderFiles())
            if (n.rfind(std::string("out_foreground.png") + c.kind, 0) == 0) kept.push_back(n);
        ASSERT_EQ(kept.size(), 1u);
        const UnicodeString keptPath = Path(kept[0]);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Cannot write file '" + names[2] + "': Input/output error\n" +
                                   "Only part of the set was saved; replaced: '" + names[1] + "'.\n" + "The old '" +
                                   names[1] + "' could not be put back (Permission denied) and is kept as '" + keptPath +
                                   "'.");
        EXPECT_EQ(FilePixels(names[0]), before[0]);
        EXPECT_EQ(FilePixels(names[1]), LayerPixels(1));
        EXPECT_EQ(FilePixels(names[2]), before[2]);
        EXPECT_EQ(FilePixels(keptPath), before[1]);
        EXPECT_EQ(FolderFiles(), (std::set<std::string>{"in.png", "in_foreground.png", "in_background.png", "out.png",
                                                        "out_foreground.png", "out_background.png", kept[0]}));

        // The next save puts the set in place and leaves the kept file.
        messages.clear();
        form->N2Click(form.get());
        EXPECT_TRUE(messages.empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(FilePixels(names[i]), LayerPixels(i)) << names[i];
        EXPECT_EQ(FilePixels(keptPath), before[1]);
    }
}

// A killed save leaves "<name>.part-XXXXXX" beside the target; the next save
// of that set removes those of its own three names, and nothing else.
TEST_F(Files, SaveRemovesTheTemporariesKilledSavesLeft)
{
    WriteSet("pano", ".png", Png);
    Open(Path("pano.png"));
    const char* leftovers[] = {"pano.png.part-0a1b2c", "pano_foreground.png.part-ffffff",
                               "pano_background.png.part-123456", "pano.png.part-000000"};
    const char* others[] = {
        "pano.png.part-0A1B2C",   // not what the writer names
        "pano.png.part-0a1b2",    // five digits
        "pano.png.part-0a1b2c7",  // seven
        "pano.png.part-0a1b2g",   // not hex
        "pano.png.bak-0a1b2c",
        "pano.jpg.part-0a1b2c",   // another set's
        "other.png.part-0a1b2c",
        "xpano.png.part-0a1b2c",
    };
    for (const char* n : leftovers) std::ofstream(Path(n)) << "cut short";
    for (const char* n : others) std::ofstream(Path(n)) << "the user's";
    // A link of that name is no temporary of ours: it stays, and so does
    // what it points to.
    std::ofstream(Path("target.txt")) << "the user's";
    ASSERT_EQ(::symlink(Path("target.txt").c_str(), Path("pano_background.png.part-abcdef").c_str()), 0);
    // Neither does a file of another user (only root can make one here).
    const bool root = ::geteuid() == 0;
    if (root) {
        std::ofstream(Path("pano_foreground.png.part-aaaaaa")) << "theirs";
        ASSERT_EQ(::chown(Path("pano_foreground.png.part-aaaaaa").c_str(), 65534, 65534), 0);
    }

    form->N2Click(form.get());
    EXPECT_TRUE(messages.empty());
    for (const char* n : leftovers) EXPECT_FALSE(QFile::exists(QString::fromStdString(Path(n)))) << n;
    for (const char* n : others) EXPECT_TRUE(FileExists(Path(n))) << n;
    EXPECT_TRUE(QFileInfo(QString::fromStdString(Path("pano_background.png.part-abcdef"))).isSymLink());
    EXPECT_TRUE(FileExists(Path("target.txt")));
    if (root) {
        EXPECT_TRUE(FileExists(Path("pano_foreground.png.part-aaaaaa")));
    }
}

// Another copy of the editor saving the same set at that moment holds its
// temporary files: Save leaves them, and that save completes.
TEST_F(Files, SaveLeavesTheTemporariesOfASaveUnderWay)
{
    WriteSet("pano", ".png", Png);
    Open(Path("pano.png"));
    PictureFileWriter other(Path("pano_foreground.png"));
    ASSERT_TRUE(other.Write("theirs", 6));

    form->N2Click(form.get());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(FolderFiles().size(), 4u);  // the set and the other save's file
    other.Commit();
    std::ifstream in(Path("pano_foreground.png"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_EQ(FolderFiles(), (std::set<std::string>{"pano.png", "pano_foreground.png", "pano_background.png"}));
}

// ---- saves cut short, other users' files, long names, two copies ---------------

namespace {

// Writes `picture` in the format its file's name ends in: PNG or BMP.
void WriteInto(PictureFileWriter& out, const TBitmap& picture)
{
    const UnicodeString& name = out.FileName();
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        TPngImage png;
        png.Assign(&picture);
        png.SaveToWriter(out);
    } else {
        WriteBmp(out, picture);
    }
}

// Another copy of the editor saving `pictures` under `names`: a child
// process that saves through the platform alone (the window is the test's),
// asking `check` at each change of names it makes.  With `commit` false it
// dies once its files are written, before any goes in place.  What it said
// (the save's message), or nothing when it was killed.
std::optional<std::string> SaveInChild(const UnicodeString names[3], const TBitmap pictures[3],
                                       const NameChangeCheck& check, bool commit = true)
{
    return RunInChild([&]() -> std::string {
        SetNameChangeCheckForTesting(check);  // the child's copy: the test's own stays as it was
        FileSetWriter set(names, 3);
        if (set.Writable()) {
            for (int i = 0; i < 3; ++i) {
                WriteInto(set.File(i), pictures[i]);
                set.File(i).Finish();
            }
        }
        if (!commit) std::raise(SIGKILL);
        set.Commit();
        return set.Message();
    });
}

// Kills the process that asks it before `at` of the file `name`.
NameChangeCheck KillBefore(NameChange at, const UnicodeString& name)
{
    return [at, name](NameChange change, const PictureFileWriter& w) {
        if (change == at && w.FileName() == name) std::raise(SIGKILL);
        return 0;
    };
}

// A base name whose set's longest name, "<base>_background<ext>", is
// `longest` bytes.
std::string BaseForLongest(size_t longest, const char* ext = ".png")
{
    const size_t tail = std::strlen("_background") + std::strlen(ext);
    std::string base;
    for (size_t i = 0; base.size() + tail < longest; ++i) base += static_cast<char>('a' + i % 26);
    return base;
}

bool IsUtf8(const std::string& bytes)
{
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toUtf8().toStdString() == bytes;
}

std::string BytesOf(const UnicodeString& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Why a test of other users' files cannot run here ("" when it can): only
// root makes files of another user, and not every root may (a user
// namespace without that user).
std::string CannotGiveFilesAway(const UnicodeString& scratch)
{
    if (::geteuid() != 0) return "only root can make files and links of another user";
    std::ofstream(scratch) << "x";
    const bool given = ::chown(scratch.c_str(), 65534, 65534) == 0;
    ::unlink(scratch.c_str());
    return given ? "" : "this root may not give files to user 65534";
}

// Waits for a byte on `fd` until `gone` turns true; a minute at the most,
// so that a child that never gets there fails the test instead of hanging it.
bool ByteArrives(int fd, const std::atomic<bool>& gone)
{
    for (int waited = 0; waited < 60000 && !gone; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) == 1) {
            char b = 0;
            return ::read(fd, &b, 1) == 1;
        }
    }
    return false;
}

// Another copy of the editor saving `pictures` under `names` (SaveInChild),
// held just before it puts the Source in place until Release(); that
// placing then fails with `then`, or goes ahead when `then` is 0.
class OtherCopyHeldHalfWay {
public:
    OtherCopyHeldHalfWay(const UnicodeString (&names)[3], const TBitmap (&pictures)[3], int then)
    {
        if (::pipe(halfway_) != 0 || ::pipe(release_) != 0) return;
        thread_ = std::thread([this, &names, &pictures, then] {
            said_ = SaveInChild(names, pictures, [this, &names, then](NameChange change, const PictureFileWriter& w) {
                if (change != NameChange::Place || w.FileName() != names[1]) return 0;
                char b = 1;
                if (::write(halfway_[1], &b, 1) != 1 || ::read(release_[0], &b, 1) != 1) return EPIPE;
                return then;
            });
            ended_ = true;
        });
        reached_ = ByteArrives(halfway_[0], ended_);
    }
    ~OtherCopyHeldHalfWay()
    {
        Said();
        for (int fd : {halfway_[0], halfway_[1], release_[0], release_[1]})
            if (fd >= 0) ::close(fd);
    }
    // True once it had put its Result in place and stopped.
    bool Reached() const { return reached_; }
    void Release()
    {
        if (released_ || release_[1] < 0) return;
        char go = 1;
        (void)!::write(release_[1], &go, 1);
        released_ = true;
    }
    // Lets it go if it still waits, and returns its save's message once it
    // ended (nothing when it did not end by itself).
    const std::optional<std::string>& Said()
    {
        Release();
        if (thread_.joinable()) thread_.join();
        return said_;
    }

private:
    int halfway_[2] = {-1, -1}, release_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> ended_{false};
    bool reached_ = false, released_ = false;
    std::optional<std::string> said_;
};

}  // namespace

// A save killed while it put its set in place leaves the names holding part
// of the new set and part of the old, a mix that no open accepts (the new
// pictures are of another size), and a record of the set beside them.  The
// next open of the set, or the next save into its folder, first puts the
// rest of the new set in place and says so, before anything else it says;
// a save killed once all its files were in place is only tidied, without a
// word.  Either way the folder holds the three files alone afterwards.
TEST_F(Files, SaveKilledPartWayIsFinishedByTheNextOpenOrSave)
{
    enum Next { OpenIt, SaveOver, SaveThatFails };
    const struct {
        const char* label;
        NameChange at;  // the save was killed before this change ...
        int file;       // ... of this file
        std::string base;
        Next next;
    } cases[] = {
        {"killed before the Source went in place; opened", NameChange::Place, 1, "pano", OpenIt},
        {"killed before the Background went in place; opened", NameChange::Place, 2, "pano", OpenIt},
        {"killed once all were in place; opened", NameChange::Settle, 0, "pano", OpenIt},
        {"names of 255 bytes, killed before the Source went in place; opened", NameChange::Place, 1,
         BaseForLongest(255, ".bmp"), OpenIt},
        {"killed before the Background went in place; saved over", NameChange::Place, 2, "pano", SaveOver},
        {"killed once all were in place; saved over", NameChange::Settle, 0, "pano", SaveOver},
        // The finished set stays: the failed save takes back only its own.
        {"killed before the Source went in place; a save that fails", NameChange::Place, 1, "pano", SaveThatFails},
    };
    const char* suffix[3] = {"", "_foreground", "_background"};
    TBitmap fresh[3];
    std::vector<std::vector<unsigned char>> freshPixels;
    for (int i = 0; i < 3; ++i) {
        Pattern(fresh[i], i, 17, 5);
        freshPixels.push_back(PixelsOf(fresh[i]));
    }
    const UnicodeString here = folder.path().toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EmptyFolder();
        messages.clear();
        WriteSet(c.base, ".bmp", Bmp);
        UnicodeString names[3];
        std::set<std::string> three;
        for (int i = 0; i < 3; ++i) {
            names[i] = Path(c.base + suffix[i] + ".bmp");
            three.insert(c.base + suffix[i] + ".bmp");
        }
        Open(names[0]);
        ASSERT_EQ(messages, std::vector<UnicodeString>());
        // Layers unlike either set, so that the window's own save shows.
        for (int i = 0; i < 3; ++i)
            for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 30 + 70 * i, 3 * 23);

        ASSERT_EQ(SaveInChild(names, fresh, KillBefore(c.at, names[c.file])), std::nullopt);
        const int placed = c.at == NameChange::Settle ? 3 : c.file;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(FilePixels(names[i]), i < placed ? freshPixels[i] : PatternPixels(i)) << names[i];
        int records = 0;
        for (const std::string& n : Entries(here)) records += !SaveNameStemOf(n, "set").empty();
        ASSERT_EQ(records, 1);

        std::vector<UnicodeString> expected;
        if (placed < 3)
            expected.push_back("A save that was cut short has been finished: '" + RealPath(c.base + ".bmp") + "', '" +
                               RealPath(c.base + "_foreground.bmp") + "' and '" + RealPath(c.base + "_background.bmp") +
                               "' now hold the set it saved.");
        std::vector<std::vector<unsigned char>> after = freshPixels;
        if (c.next == OpenIt) {
            Open(names[0]);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(LayerPixels(i), freshPixels[i]) << "layer " << i;
        } else if (c.next == SaveOver) {
            after = {LayerPixels(0), LayerPixels(1), LayerPixels(2)};
            form->N2Click(form.get());
        } else {
            const NameChangeCheck previous = SetNameChangeCheckForTesting(
                [&](NameChange change, const PictureFileWriter& w) {
                    return change == NameChange::Place && w.FileName() == names[0] ? EIO : 0;
                });
            form->N2Click(form.get());
            SetNameChangeCheckForTesting(previous);
            expected.push_back("Cannot write file '" + names[0] +
                               "': Input/output error\nNothing was saved: the three files are as they were.");
        }
        EXPECT_EQ(messages, expected);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(FilePixels(names[i]), after[i]) << names[i];
        EXPECT_EQ(Entries(here), three);
    }
}

// In a folder that everyone may write to and that is sticky (as /tmp), a
// link that neither the saver nor the folder's owner made may have been put
// there to lead the save onto a file of the saver's: Save refuses it before
// anything is written, and leaves the link and that file alone.  A link the
// system would follow for any program is followed: the file it points to
// is saved, and the link stays.
TEST_F(Files, SaveFollowsNoLinkAnotherUserPlantedInASharedFolder)
{
    const std::string cannot = CannotGiveFilesAway(Path("scratch"));
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    const struct {
        const char* label;
        mode_t mode;  // of the folder
        uid_t folderOwner, linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in root's sticky folder everyone may write", 01777, 0, 65534, false},
        {"another user's link in a third user's sticky folder everyone may write", 01777, 65533, 65534, false},
        {"the folder's owner's link", 01777, 65534, 65534, true},
        {"the saver's own link", 01777, 65534, 0, true},
        {"a folder everyone may write that is not sticky", 0777, 0, 65534, true},
        {"a sticky folder only its owner may write", 01755, 0, 65534, true},
    };
    WriteSet("in", ".png", Png);
    Open(Path("in.png"));
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 40 + 60 * i, 3 * 23);
    const UnicodeString victim = Path("victim.png");
    const std::string victimBytes = "the user's own file";
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        messages.clear();
        const UnicodeString shared = Path(Format("shared%i", row++));
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);  // after the owner: a change of owner may clear bits
        std::ofstream(victim, std::ios::binary | std::ios::trunc) << victimBytes;
        const UnicodeString link = shared + "/x_foreground.png";
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        Choose(shared + "/x", 2);
        form->N7Click(form.get());
        if (c.followed) {
            EXPECT_EQ(messages, std::vector<UnicodeString>());
            EXPECT_EQ(FilePixels(shared + "/x.png"), LayerPixels(0));
            EXPECT_EQ(FilePixels(victim), LayerPixels(1));
            EXPECT_EQ(FilePixels(shared + "/x_background.png"), LayerPixels(2));
            EXPECT_EQ(Entries(shared), (std::set<std::string>{"x.png", "x_foreground.png", "x_background.png"}));
        } else {
            EXPECT_EQ(messages, std::vector<UnicodeString>({"Cannot write file '" + link + "': '" + link +
                                                            "' is a link that another user made in a folder everyone "
                                                            "may write to; it is not followed.\nNothing was saved: "
                                                            "the three files are as they were."}));
            EXPECT_EQ(BytesOf(victim), victimBytes);
            EXPECT_EQ(Entries(shared), std::set<std::string>{"x_foreground.png"});
        }
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(st.st_uid, c.linkOwner);
        char text[PATH_MAX] = {};
        const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
        EXPECT_EQ(std::string(text, static_cast<size_t>(std::max<ssize_t>(length, 0))), victim);
        // No temporary is left beside the file the link points to either.
        EXPECT_EQ(FolderFiles(),
                  (std::set<std::string>{"in.png", "in_foreground.png", "in_background.png", "victim.png"}));
    }
}

// Root saving a set of another user's keeps it that user's: the new files
// get the old ones' owner, group and bits, whatever root's own are.  A set
// with no write bit at all is read-only to root too.
TEST_F(Files, RootSavingAnotherUsersSetLeavesItTheirs)
{
    const std::string cannot = CannotGiveFilesAway(Path("scratch"));
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    const mode_t modes[] = {0664, 0644, 0444};
    const char* files[3] = {"theirs.png", "theirs_foreground.png", "theirs_background.png"};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(Format("%o", static_cast<unsigned>(mode)));
        EmptyFolder();
        messages.clear();
        WriteSet("theirs", ".png", Png);
        UnicodeString names[3];
        for (int i = 0; i < 3; ++i) {
            names[i] = Path(files[i]);
            ASSERT_EQ(::chown(names[i].c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(names[i].c_str(), mode), 0);
        }
        Open(names[0]);
        ASSERT_EQ(messages, std::vector<UnicodeString>());
        for (int y = 0; y < 7; ++y) std::memset(Layer(1).ScanLine(y), 77, 3 * 11);

        form->N2Click(form.get());
        const bool readOnly = (mode & 0222) == 0;
        if (readOnly) {
            UnicodeString refused;
            for (const UnicodeString& n : names) refused += "Cannot write file '" + n + "': the file is read-only\n";
            EXPECT_EQ(messages,
                      std::vector<UnicodeString>({refused + "Nothing was saved: the three files are as they were."}));
        } else {
            EXPECT_EQ(messages, std::vector<UnicodeString>());
        }
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(files[i]);
            EXPECT_EQ(FilePixels(names[i]), readOnly ? PatternPixels(i) : LayerPixels(i));
            struct stat st {};
            ASSERT_EQ(::lstat(names[i].c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
            EXPECT_EQ(st.st_mode & 07777, mode);
        }
        EXPECT_EQ(Entries(folder.path().toStdString()), (std::set<std::string>(files, files + 3)));
    }
}

// Names up to the longest the file system takes are saved like any other:
// the temporary files and the record that a save makes beside them get
// names that fit, and what a save killed after writing its files left
// under such names is swept by the next save.  The names of one set are
// two-byte characters, one of them across the byte where a shortened name
// is cut: every name made stays UTF-8.
TEST_F(Files, EveryNameTheFileSystemTakesCanBeSaved)
{
    if (::pathconf(folder.path().toLocal8Bit().constData(), _PC_NAME_MAX) < 255)
        GTEST_SKIP() << "the test folder's file system takes names of fewer than 255 bytes";
    std::string twoByte = "x";
    for (int i = 0; i < 117; ++i) twoByte += "\xC3\xB8";
    twoByte += "abcde";
    const struct {
        const char* label;
        std::string base;
        size_t longest;
    } cases[] = {
        {"the longest whose temporaries need no shortening", BaseForLongest(243), 243},
        {"one byte more", BaseForLongest(244), 244},
        {"250 bytes", BaseForLongest(250), 250},
        {"the longest the file system takes", BaseForLongest(255), 255},
        {"the longest, of two-byte characters", twoByte, 255},
    };
    WriteSet("in", ".png", Png);
    Open(Path("in.png"));
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 50 + 50 * i, 3 * 23);
    const std::set<std::string> opened = {"in.png", "in_foreground.png", "in_background.png"};
    const char* suffix[3] = {"", "_foreground", "_background"};
    const UnicodeString here = folder.path().toStdString();
    TBitmap other[3];
    for (int i = 0; i < 3; ++i) Pattern(other[i], i, 17, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ((c.base + "_background.png").size(), c.longest);
        for (const std::string& n : Entries(here))
            if (!opened.count(n)) ::unlink(Path(n).c_str());
        messages.clear();
        UnicodeString names[3];
        std::set<std::string> files = opened;
        for (int i = 0; i < 3; ++i) {
            names[i] = Path(c.base + suffix[i] + ".png");
            files.insert(c.base + suffix[i] + ".png");
        }

        Choose(Path(c.base), 2);
        form->N7Click(form.get());
        EXPECT_EQ(messages, std::vector<UnicodeString>());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(FilePixels(names[i]), LayerPixels(i)) << i;
        EXPECT_EQ(Entries(here), files);

        ASSERT_EQ(SaveInChild(names, other, {}, false), std::nullopt);
        int leftovers = 0;
        for (const std::string& n : Entries(here)) {
            if (files.count(n)) continue;
            ++leftovers;
            EXPECT_FALSE(SaveNameStemOf(n, "part").empty()) << n;
            EXPECT_TRUE(IsUtf8(n)) << n;
        }
        EXPECT_EQ(leftovers, 3);
        form->N2Click(form.get());
        EXPECT_EQ(messages, std::vector<UnicodeString>());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(FilePixels(names[i]), LayerPixels(i)) << i;
        EXPECT_EQ(Entries(here), files);
    }
}

// Two copies of the editor saving one set at once: the one that comes
// second waits until the first is done with the folder, so the names never
// hold a mix of the two.  Here the first copy (a child process) has put its
// Result in place when the window saves, and then fails and takes it back;
// the window's save then goes in whole.
TEST_F(Files, TwoCopiesSavingOneSetTakeTurns)
{
    WriteSet("pano", ".bmp", Bmp);
    Open(Path("pano.bmp"));
    for (int i = 0; i < 3; ++i)
        for (int y = 0; y < 7; ++y) std::memset(Layer(i).ScanLine(y), 20 + 80 * i, 3 * 23);
    const UnicodeString names[3] = {Path("pano.bmp"), Path("pano_foreground.bmp"), Path("pano_background.bmp")};
    TBitmap theirs[3];
    for (int i = 0; i < 3; ++i) Pattern(theirs[i], i, 17, 5);

    OtherCopyHeldHalfWay other(names, theirs, EIO);
    const bool reached = other.Reached();
    std::vector<std::vector<unsigned char>> seen(3);
    std::thread watcher([&] {
        // Only an order of events: the window's save is meant to have
        // started, and be waiting, when the names are looked at.
        if (reached) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; i < 3; ++i) {
            TBitmap b;
            if (ReadAny(names[i], b)) seen[i] = PixelsOf(b);
        }
        other.Release();
    });
    if (reached) form->N2Click(form.get());
    watcher.join();
    const std::optional<std::string> said = other.Said();
    ASSERT_TRUE(reached) << "the other copy never put its Result in place";

    ASSERT_NE(said, std::nullopt) << "the other copy did not end by itself";
    EXPECT_EQ(*said, "Cannot write file '" + names[1] +
                         "': Input/output error\nNothing was saved: the three files are as they were.");
    // While the other copy held the folder: its Result, the old companions.
    EXPECT_EQ(seen[0], PixelsOf(theirs[0]));
    EXPECT_EQ(seen[1], PatternPixels(1));
    EXPECT_EQ(seen[2], PatternPixels(2));
    EXPECT_EQ(messages, std::vector<UnicodeString>());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FilePixels(names[i]), LayerPixels(i)) << names[i];
    EXPECT_EQ(Entries(folder.path().toStdString()),
              (std::set<std::string>{"pano.bmp", "pano_foreground.bmp", "pano_background.bmp"}));
}

// An open while another copy of the editor puts a set of the same size in
// place under its names would read part of the new set and part of the old,
// and nothing would show it.  It waits for that copy to finish and then
// reads the whole new set; when the other copy takes too long, it is
// refused and changes nothing.
TEST_F(Files, OpenWaitsForAnotherCopySavingTheSet)
{
    const UnicodeString names[3] = {Path("pano.bmp"), Path("pano_foreground.bmp"), Path("pano_background.bmp")};
    TBitmap theirs[3];
    for (int i = 0; i < 3; ++i) {
        theirs[i].SetSize(23, 7);
        for (int y = 0; y < 7; ++y) std::memset(theirs[i].ScanLine(y), 40 + 70 * i, 3 * 23);
    }
    for (bool outwaited : {true, false}) {
        SCOPED_TRACE(outwaited ? "the other copy takes too long" : "the other copy finishes");
        EmptyFolder();
        messages.clear();
        WriteSet("pano", ".bmp", Bmp);
        OtherCopyHeldHalfWay other(names, theirs, 0);
        const bool reached = other.Reached();
        const std::chrono::milliseconds wait = SetSetLockWaitForTesting(std::chrono::milliseconds(300));
        if (outwaited) {
            if (reached) Open(names[0]);
            other.Release();
        } else {
            SetSetLockWaitForTesting(wait);
            // Only an order of events: the open is meant to be waiting.
            std::thread watcher([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                other.Release();
            });
            if (reached) Open(names[0]);
            watcher.join();
        }
        SetSetLockWaitForTesting(wait);
        const std::optional<std::string> said = other.Said();
        ASSERT_TRUE(reached) << "the other copy never put its Result in place";
        ASSERT_NE(said, std::nullopt);
        EXPECT_EQ(*said, "");

        if (outwaited) {
            EXPECT_EQ(messages, std::vector<UnicodeString>{"Cannot open '" + names[0] +
                                                           "': another copy of the editor is saving into its folder "
                                                           "and has not finished."});
            EXPECT_FALSE(LOADED);
            messages.clear();
            Open(names[0]);
        }
        EXPECT_EQ(messages, std::vector<UnicodeString>());
        ASSERT_TRUE(LOADED);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(LayerPixels(i), PixelsOf(theirs[i])) << i;
    }
}

// ---- undo and redo ---------------------------------------------------------------

TEST_F(Files, UndoAndRedoThroughTheMenu)
{
    // Before any set: nothing, not even a beep.
    form->N17->trigger();
    form->N18->trigger();
    EXPECT_EQ(beeps, 0);

    WriteSet("pano", ".png", Png);
    Open(Path("pano.png"));
    const auto opened = LayerPixels(0);
    const UnicodeString first = Undo->undoList->Strings(0).substr(8);  // "del_row\t"
    // The first step's snapshot holds the three layers.
    for (const char* suffix : {"-1.tmp", "-2.tmp", "-3.tmp"}) {
        const UnicodeString snap = Undo->dir + first + suffix;
        QTRY_VERIFY_WITH_TIMEOUT(FileExists(snap), 5000);
    }

    // Right after an open: beeps, refreshes.
    form->N17->trigger();
    form->N18->trigger();
    EXPECT_EQ(beeps, 2);

    // An edit of the Result recorded as an "eraser" step.
    for (int y = 0; y < 7; ++y) std::memset(Layer(0).ScanLine(y), 9, 3 * 23);
    const auto edited = LayerPixels(0);
    Undo->Save("eraser", &Layer(0), &Layer(1), &Layer(2));

    form->ToolButton13->click();
    EXPECT_EQ(LayerPixels(0), opened);
    EXPECT_EQ(LayerPixels(1), PatternPixels(1));
    form->N18->trigger();
    EXPECT_EQ(LayerPixels(0), edited);
    form->N17Click(form.get());
    EXPECT_EQ(LayerPixels(0), opened);
    form->ToolButton14->click();
    EXPECT_EQ(LayerPixels(0), edited);
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Files, UndoFailureIsShownAndChangesNothing)
{
    WriteSet("pano", ".bmp", Bmp);
    Open(Path("pano.bmp"));
    for (int y = 0; y < 7; ++y) std::memset(Layer(0).ScanLine(y), 9, 3 * 23);
    const auto edited = LayerPixels(0);
    Undo->Save("eraser", &Layer(0), &Layer(1), &Layer(2));
    const auto history = History();
    ASSERT_EQ(history.size(), 2u);
    // Once the writer has written the newest step, spoil the opening step's
    // Result snapshot, which the undo needs.
    QTRY_VERIFY_WITH_TIMEOUT(FileExists(Undo->dir + history[1].substr(7) + "-1.tmp"), 5000);
    const UnicodeString snap = Undo->dir + history[0].substr(8) + "-1.tmp";
    ASSERT_TRUE(FileExists(snap));
    std::ofstream(snap, std::ios::trunc) << "BMnot a bitmap";

    form->N17->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("tmp"), std::string::npos) << messages[0];
    EXPECT_EQ(LayerPixels(0), edited);
    EXPECT_EQ(History(), history);
    EXPECT_EQ(Undo->redoList->Count(), 0);
}

// Opening, saving, undo and redo block the window while they work: the busy
// cursor shows meanwhile (seen here at the messages and beeps they give on
// the way), never over the dialog that asks for a name; a message box that
// waits for a click shows the arrow over it; and the arrow is back after
// every path, failures included.
TEST_F(Files, LongCommandsShowTheBusyCursorWhileTheyWork)
{
    // The pointer at each dialog, message and beep, in order: none of the
    // program's own, the busy cursor, or the arrow that a message box waiting
    // for a click shows over the busy cursor.
    enum Pointer { Plain, Busy, ArrowOverBusy };
    const auto pointer = [] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        if (!cursor) return Plain;
        return cursor->shape() == Qt::ArrowCursor ? ArrowOverBusy : BusyCursorShown() ? Busy : Plain;
    };
    std::vector<Pointer> busyAt;
    SetShowMessageHandler([&](const UnicodeString& text) {
        messages.push_back(text);
        busyAt.push_back(pointer());
    });
    SetMessageBeepHandler([&](unsigned) {
        ++beeps;
        busyAt.push_back(pointer());
    });
    const auto answer = [&](const UnicodeString& name, int filterIndex) {
        answers.push_back([&busyAt, &pointer, name, filterIndex](TPictureDialog& d) {
            busyAt.push_back(pointer());
            d.SetFileName(name);
            d.SetFilterIndex(filterIndex);
            return true;
        });
    };
    WriteSet("pano", ".bmp", Bmp, 23, 7, "R");  // both companions missing
    WriteSet("bad", ".png", Png);
    std::ofstream(Path("bad.png"), std::ios::binary | std::ios::trunc) << "hello";

    const struct {
        const char* name;
        std::function<void()> run;
        std::vector<Pointer> busy;
    } cases[] = {
        {"open from the menu, two companions reported missing",
         [&] {
             answer(Path("pano.bmp"), 3);
             form->N22->trigger();
         },
         {Plain, ArrowOverBusy, ArrowOverBusy}},
        {"open of an unreadable file", [&] { Open(Path("bad.png")); }, {ArrowOverBusy}},
        {"open from the command line of a missing file",
         [&] {
             SetParamsForTesting({"Halvorin", Path("none.bmp")});
             form->Timer4Timer(form.get());
         },
         {ArrowOverBusy}},
        {"save into a folder that does not exist",
         [&] {
             answer(Path("nowhere/out"), 2);
             form->N7->trigger();
         },
         {Plain, ArrowOverBusy}},
        {"undo with nothing to undo", [&] { form->N17->trigger(); }, {Busy}},
        {"redo with nothing to redo", [&] { form->N18->trigger(); }, {Busy}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        busyAt.clear();
        c.run();
        EXPECT_EQ(busyAt, c.busy);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    EXPECT_TRUE(LOADED);
}

TEST_F(Files, OpeningAnotherSetStartsANewHistory)
{
    WriteSet("one", ".bmp", Bmp);
    WriteSet("two", ".png", Png, 12, 4);
    Open(Path("one.bmp"));
    Undo->Save("eraser", &Layer(0), &Layer(1), &Layer(2));
    Undo->Save("add_row", &Layer(0), &Layer(1), &Layer(2));
    const int counter = Undo->counter;
    const UnicodeString stray = Undo->dir + "999-1.tmp";
    std::ofstream(stray) << "x";

    Open(Path("two.png"));
    EXPECT_EQ(History(), std::vector<UnicodeString>({Format("del_row\t%i", counter + 1)}));
    EXPECT_FALSE(FileExists(stray));
    for (int n = 1; n <= counter; ++n) EXPECT_FALSE(FileExists(Undo->dir + Format("%i-1.tmp", n))) << n;
    EXPECT_EQ(Layer(2).Width(), 12);
    form->N17Click(form.get());
    EXPECT_EQ(LayerPixels(0), PatternPixels(0, 12, 4));
}

// ---- the eraser worker's lock ----------------------------------------------------

// While another thread holds the layers (as the eraser worker does while it
// applies a point), `command` runs on this thread; `whileHeld` runs on that
// thread a little later, still holding them.
void RunWhileLayersHeld(const std::function<void()>& command, const std::function<void()>& whileHeld)
{
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    std::thread worker([&] {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        {
            std::lock_guard<std::mutex> g(m);
            held = true;
        }
        cv.notify_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        whileHeld();
    });
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return held; });
    }
    command();
    worker.join();
}

TEST_F(Files, CommandsWaitForTheLayerLock)
{
    WriteSet("one", ".bmp", Bmp);
    WriteSet("two", ".bmp", Bmp, 5, 3);
    Open(Path("one.bmp"));

    // Open: the old set stays while the worker holds the layers.
    TPictureDialog(form->OpenPictureDialog1).SetFileName(Path("two.bmp"));
    int widthSeen = -1;
    RunWhileLayersHeld([&] { form->N32Click(form.get()); }, [&] { widthSeen = Layer(0).Width(); });
    EXPECT_EQ(widthSeen, 23);
    EXPECT_EQ(Layer(0).Width(), 5);

    // Save: what the worker writes before it lets go is saved.
    RunWhileLayersHeld([&] { form->N2Click(form.get()); }, [&] { Layer(0).ScanLine(0)[0] = 201; });
    EXPECT_EQ(FilePixels(Path("two.bmp"))[0], 201);

    // Undo: the layers change only after the worker lets go.
    for (int y = 0; y < 3; ++y) std::memset(Layer(0).ScanLine(y), 9, 15);
    Undo->Save("eraser", &Layer(0), &Layer(1), &Layer(2));
    int firstSeen = -1;
    RunWhileLayersHeld([&] { form->N17Click(form.get()); }, [&] { firstSeen = Layer(0).ScanLine(0)[0]; });
    EXPECT_EQ(firstSeen, 9);
    EXPECT_EQ(LayerPixels(0), PatternPixels(0, 5, 3));
    EXPECT_TRUE(messages.empty());
}

// ---- the dialogs themselves --------------------------------------------------------

TEST_F(Files, SaveWithoutATargetAsksForOne)
{
    LoadSet(6, 4);  // loaded without an open: no save target yet
    Cancel();
    form->N2Click(form.get());
    EXPECT_EQ(dialogsShown, 1);
    EXPECT_FALSE(FileExists(Path("first.bmp")));

    Choose(Path("first"), 3);
    form->N2Click(form.get());
    EXPECT_EQ(dialogsShown, 2);
    for (const char* f : {"first.bmp", "first_foreground.bmp", "first_background.bmp"})
        EXPECT_EQ(MagicOf(Path(f)), "bmp") << f;
    EXPECT_EQ(FilePixels(Path("first_background.bmp")), PatternPixels(2, 6, 4));
}

// The real dialog offers the current entry and reports the one chosen, by
// its 1-based index.
TEST_F(Files, RealDialogReportsTheChosenFileAndEntry)
{
    TPictureDialog::SetExecuteHandler(nullptr);
    TPictureDialog save(form->SavePictureDialog1);
    save.SetFilterIndex(3);
    save.SetFileName(Path("offered.bmp"));
    QString offered;
    QTimer::singleShot(0, form.get(), [&] {
        QFileDialog* d = form->SavePictureDialog1;
        offered = d->selectedNameFilter();
        d->selectNameFilter(d->nameFilters()[1]);
        d->selectFile(folder.filePath("chosen.png"));
        static_cast<QDialog*>(d)->accept();  // QFileDialog's own, through the public base
    });
    ASSERT_TRUE(save.Execute());
    EXPECT_EQ(offered, "Bitmaps (*.bmp)");
    EXPECT_EQ(save.FilterIndex(), 2);
    EXPECT_EQ(save.FileName(), Path("chosen.png"));

    QTimer::singleShot(0, form.get(), [&] { form->SavePictureDialog1->reject(); });
    EXPECT_FALSE(save.Execute());
    EXPECT_EQ(save.FileName(), Path("chosen.png"));
    EXPECT_EQ(save.FilterIndex(), 2);
}
