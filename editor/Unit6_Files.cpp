// The main window's file and history commands: Open, the command-line open,
// Save, Save as, Undo and Redo.
//
// A panorama set is three files of one base name and one extension:
//   base + ext                   Result      Image1
//   base + "_foreground" + ext   Source      Image2
//   base + "_background" + ext   Background  Image3
// Opening and saving work on the three files at once, each on a thread of
// its own; the layers change only after all three were read, and the files
// only once all three were written.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include <QAction>
#include <QFileDialog>
#include <QTimer>
#include <QToolButton>

#include "BmpFormat.h"
#include "BusyCursor.h"
#include "CommandLine.h"
#include "Dialogs.h"
#include "FileSet.h"
#include "SetRecord.h"
#include "Graphics.h"
#include "Jpeg.h"
#include "Parallel.h"
#include "PixelMemory.h"
#include "PngImage.h"
#include "SysUtils.h"
#include "Unit6.h"
#include "UndoRedo.h"

namespace {

const char* const kPictureFilter =
    "JPEG Image File (*.jpg)|*.jpg|Portable Network Graphics (*.png)|*.png|Bitmaps (*.bmp)|*.bmp";

// Formats in filter-index order: index 1 JPEG, 2 PNG, 3 BMP.
enum class PictureFormat { None = 0, Jpeg = 1, Png = 2, Bmp = 3 };

// The names of a set opened under `name`: the extension is the last four
// characters lower-cased (the whole name when it has four or fewer), the
// base what precedes them.  The Result is read under `name` itself.
struct SetNames {
    UnicodeString ext;
    UnicodeString files[3];  // Result, Source, Background
};

SetNames NamesForOpening(const UnicodeString& name)
{
    SetNames set;
    UnicodeString base;
    if (name.Length() <= 4) {
        set.ext = LowerCase(name);
    } else {
        set.ext = LowerCase(name.SubString(name.Length() - 3, 4));
        base = name.SubString(1, name.Length() - 4);
    }
    set.files[0] = name;
    set.files[1] = base + "_foreground" + set.ext;
    set.files[2] = base + "_background" + set.ext;
    return set;
}

PictureFormat FormatOfExtension(const UnicodeString& ext)
{
    if (ext == ".jpg") return PictureFormat::Jpeg;
    if (ext == ".png") return PictureFormat::Png;
    if (ext == ".bmp") return PictureFormat::Bmp;
    return PictureFormat::None;
}

// Save: index 1 JPEG, 2 PNG, anything else BMP.
PictureFormat FormatOfFilterIndex(int index)
{
    return index == 1 ? PictureFormat::Jpeg : index == 2 ? PictureFormat::Png : PictureFormat::Bmp;
}

const char* ExtensionOf(PictureFormat format)
{
    return format == PictureFormat::Jpeg ? ".jpg" : format == PictureFormat::Png ? ".png" : ".bmp";
}

// The three files a save under `name` writes: the format's extension is
// appended, after dropping the name's last four characters when they are
// that extension in any letter case.
void NamesForSaving(const UnicodeString& name, PictureFormat format, UnicodeString files[3])
{
    const UnicodeString ext = ExtensionOf(format);
    UnicodeString base = name;
    if (name.Length() >= 4 && LowerCase(name.SubString(name.Length() - 3, 4)) == ext)
        base = name.SubString(1, name.Length() - 4);
    files[0] = base + ext;
    files[1] = base + "_foreground" + ext;
    files[2] = base + "_background" + ext;
}

// Runs job(0), job(1) and job(2) at once and waits for all three.  Each
// slot of the result holds the fault of that job, empty when it succeeded.
// `what` and `files` word a fault that is not the platform's own.
template <class Job>
std::vector<UnicodeString> RunThree(const Job& job, const char* what, const UnicodeString files[3])
{
    std::vector<UnicodeString> faults(3);
    auto run = [&](int i) {
        try {
            job(i);
        } catch (const Exception& e) {
            faults[i] = e.Message();  // names the file and the fault
        } catch (const std::exception& e) {
            faults[i] = Format("%s '%s': %s", what, files[i].c_str(), e.what());
        } catch (...) {
            faults[i] = Format("%s '%s': unknown fault", what, files[i].c_str());
        }
    };
    imaging::runSideBySide(3, run);
    return faults;
}

// One decoded file, held by its codec until it is copied into a layer.
class DecodedPicture {
public:
    void Read(const UnicodeString& file, PictureFormat format)
    {
        format_ = format;
        switch (format) {
            case PictureFormat::Jpeg: jpeg_.LoadFromFile(file); break;
            case PictureFormat::Png: png_.LoadFromFile(file); break;
            case PictureFormat::Bmp: bmp_.LoadFromFile(file); break;
            case PictureFormat::None: break;
        }
    }
    int Width() const
    {
        return format_ == PictureFormat::Jpeg ? jpeg_.Width() : format_ == PictureFormat::Png ? png_.Width() : bmp_.Width();
    }
    int Height() const
    {
        return format_ == PictureFormat::Jpeg ? jpeg_.Height()
               : format_ == PictureFormat::Png ? png_.Height()
                                               : bmp_.Height();
    }
    // `dest` becomes a copy; a bitmap of the same size keeps its memory, so
    // the copy then allocates nothing and cannot fail.
    void CopyTo(TBitmap& dest) const
    {
        switch (format_) {
            case PictureFormat::Jpeg: jpeg_.AssignTo(&dest); break;
            case PictureFormat::Png: png_.AssignTo(&dest); break;
            default: dest.Assign(&bmp_); break;
        }
    }

private:
    PictureFormat format_ = PictureFormat::None;
    TJPEGImage jpeg_;
    TPngImage png_;
    TBitmap bmp_;
};

// The size of the file's picture and its decoder's memory, from its headers.
TPictureInfo ReadInfo(const UnicodeString& file, PictureFormat format)
{
    switch (format) {
        case PictureFormat::Jpeg: return TJPEGImage::ReadInfo(file);
        case PictureFormat::Png: return TPngImage::ReadInfo(file);
        case PictureFormat::Bmp: return ReadBmpInfo(file);
        case PictureFormat::None: break;
    }
    return TPictureInfo{};
}

uint64_t LayerBytes(int width, int height)
{
    return uint64_t(TBitmap::StrideFor(std::max(width, 0))) * uint64_t(std::max(height, 0));
}

// The memory that opening the set takes beyond what the editor holds: each
// file's decoded picture with its decoder's own buffers (the three are
// decoded at once), a new layer for each layer whose size changes, and the
// first step's snapshot copies of the three layers.  A file whose headers
// cannot be read adds nothing here: decoding it reports the fault.
uint64_t MemoryToOpen(const SetNames& set, const bool missing[3], PictureFormat format, TImage* const views[3])
{
    TPictureInfo info[3];
    uint64_t need = 0;
    for (int i = 0; i < 3; ++i) {
        if (missing[i]) continue;
        try {
            info[i] = ReadInfo(set.files[i], format);
        } catch (const Exception&) {
            continue;
        }
        need += LayerBytes(info[i].Width, info[i].Height) + info[i].DecoderBytes;
    }
    const uint64_t layer = LayerBytes(info[0].Width, info[0].Height);
    for (int i = 0; i < 3; ++i) {
        const TBitmap* bmp = views[i]->Picture();
        if (bmp->Width() != info[0].Width || bmp->Height() != info[0].Height) need += layer;
    }
    return need + 3 * layer;
}

// A copy of one layer, taken for saving and written in its format.
class PictureToSave {
public:
    void Take(const TBitmap& layer, PictureFormat format)
    {
        format_ = format;
        switch (format) {
            case PictureFormat::Jpeg: jpeg_.Assign(&layer); break;
            case PictureFormat::Png: png_.Assign(&layer); break;
            default: bmp_.Assign(&layer); break;
        }
    }
    void Write(PictureFileWriter& out) const
    {
        switch (format_) {
            case PictureFormat::Jpeg: jpeg_.SaveToWriter(out); break;
            case PictureFormat::Png: png_.SaveToWriter(out); break;
            default: WriteBmp(out, bmp_); break;
        }
    }

private:
    PictureFormat format_ = PictureFormat::Bmp;
    TJPEGImage jpeg_;
    TPngImage png_;
    TBitmap bmp_;
};

// Every pixel of a row takes the colour of the row's first pixel.
void FlattenRows(TBitmap& bmp)
{
    const int W = bmp.Width();
    if (W <= 1) return;
    for (int y = 0; y < bmp.Height(); ++y) {
        unsigned char* row = bmp.ScanLine(y);
        for (int x = 1; x < W; ++x) {
            row[3 * x] = row[0];
            row[3 * x + 1] = row[1];
            row[3 * x + 2] = row[2];
        }
    }
}

}  // namespace

void TForm6::WireFiles()
{
    for (QFileDialog* dialog : {OpenPictureDialog1, SavePictureDialog1}) {
        TPictureDialog picture(dialog);
        picture.SetFilter(kPictureFilter);
        picture.SetFilterIndex(1);
        dialog->setDefaultSuffix(QString());
    }
    // A typed name of a file that does not exist is accepted (loading
    // reports it), and saving replaces files without asking.
    OpenPictureDialog1->setFileMode(QFileDialog::AnyFile);
    SavePictureDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);

    connect(N22, &QAction::triggered, this, [this] { N22Click(this); });
    connect(N2, &QAction::triggered, this, [this] { N2Click(this); });
    connect(N7, &QAction::triggered, this, [this] { N7Click(this); });
    connect(N17, &QAction::triggered, this, [this] { N17Click(this); });
    connect(N18, &QAction::triggered, this, [this] { N18Click(this); });
    connect(ToolButton11, &QToolButton::clicked, this, [this] { N22Click(this); });
    connect(ToolButton12, &QToolButton::clicked, this, [this] { N2Click(this); });
    connect(ToolButton13, &QToolButton::clicked, this, [this] { N17Click(this); });
    connect(ToolButton14, &QToolButton::clicked, this, [this] { N18Click(this); });
    connect(Timer4, &QTimer::timeout, this, [this] { Timer4Timer(this); });
}

// ---- opening -----------------------------------------------------------------

void TForm6::N22Click(TObject*)
{
    // The dialog takes the release of a stroke under way (Ctrl+O with the
    // button held): the stroke ends here, on the layers it was drawn on.
    if (ERASER_MODE != -1) EraserStrokeEnd();
    if (!TPictureDialog(OpenPictureDialog1).Execute()) return;
    TBusyCursor busy;
    N32Click(this);
    N12->setChecked(true);
    N13Click(this);
}

// Loads the set whose Result file OpenPictureDialog1 names.  The three files
// are decoded into bitmaps of their own first; the layers, LOADED, the
// history and the save target change only when all of them were read and
// are of one size.
void TForm6::N32Click(TObject*)
{
    TBusyCursor busy;
    const UnicodeString name = TPictureDialog(OpenPictureDialog1).FileName();
    const SetNames set = NamesForOpening(name);

    // A save of this set that was cut short (the editor killed, the power
    // gone) is finished first: the names may hold a mix of two sets.
    const UnicodeString finished = FinishInterruptedSetOf(set.files, 3);
    if (!finished.empty()) ShowMessage(finished);

    if (!FileExists(name)) {
        ShowMessage("File not found: (" + name + ")");
        return;
    }
    bool missing[3] = {false, false, false};
    for (int i = 1; i < 3; ++i) {
        missing[i] = !FileExists(set.files[i]);
        if (missing[i]) ShowMessage("File not found: (" + set.files[i] + ")");
    }

    const PictureFormat format = FormatOfExtension(set.ext);
    TImage* const views[3] = {Image1, Image2, Image3};
    if (format != PictureFormat::None) {
        // A set too large for the machine would get the editor killed part
        // way through decoding, with no word said: refuse it first.
        const uint64_t need = MemoryToOpen(set, missing, format, views);
        const std::optional<uint64_t> known = AvailableMemory();
        const uint64_t available = known.value_or(0);
        if (known && need > available) {
            constexpr uint64_t MiB = uint64_t(1) << 20;
            ShowMessage(Format("Cannot open '%s': the set needs %llu MiB of memory, and the machine can give %llu MiB.",
                               name.c_str(), static_cast<unsigned long long>((need + MiB - 1) / MiB),
                               static_cast<unsigned long long>(available / MiB)));
            return;
        }
    }
    DecodedPicture decoded[3];
    int from[3] = {0, 1, 2};  // the decoded picture each layer takes
    TBitmap resized[3];  // ready copies for layers whose size changes
    bool swapIn[3] = {false, false, false};
    if (format != PictureFormat::None) {
        // Read between two saves of another copy of the editor, never
        // across one: its files change names one by one.
        std::vector<FileStamp> stamps;
        if (!StampSet(set.files, 3, stamps)) {
            ShowMessage(Format("Cannot open '%s': another copy of the editor is saving into its folder and has not "
                               "finished.",
                               name.c_str()));
            return;
        }
        const std::vector<UnicodeString> faults = RunThree(
            [&](int i) {
                if (!missing[i]) decoded[i].Read(set.files[i], format);
            },
            "Cannot read file", set.files);
        if (!StampsHold(set.files, 3, stamps)) {
            ShowMessage(Format("Cannot open '%s': its files were saved anew while they were read. Open it again.",
                               name.c_str()));
            return;
        }
        for (const UnicodeString& fault : faults) {
            if (!fault.empty()) {
                ShowMessage(fault);
                return;
            }
        }
        for (int i = 1; i < 3; ++i)
            if (missing[i]) from[i] = 0;
        const DecodedPicture& result = decoded[0];
        for (int i = 1; i < 3; ++i) {
            const DecodedPicture& p = decoded[from[i]];
            if (p.Width() != result.Width() || p.Height() != result.Height()) {
                ShowMessage(Format("The pictures of the set differ in size: %s is %ix%i, %s is %ix%i, %s is %ix%i.",
                                   set.files[0].c_str(), result.Width(), result.Height(), set.files[1].c_str(),
                                   decoded[from[1]].Width(), decoded[from[1]].Height(), set.files[2].c_str(),
                                   decoded[from[2]].Width(), decoded[from[2]].Height()));
                return;
            }
        }
        // A layer that changes size needs new memory: that copy is made
        // before any layer changes, so that running out of memory changes
        // nothing.  (Only this thread changes the layers' sizes.)
        for (int i = 0; i < 3; ++i) {
            const TBitmap* layer = views[i]->Picture();
            swapIn[i] = layer->Width() != result.Width() || layer->Height() != result.Height();
        }
        const std::vector<UnicodeString> copyFaults = RunThree(
            [&](int i) {
                if (swapIn[i]) decoded[from[i]].CopyTo(resized[i]);
            },
            "Cannot open file", set.files);
        for (const UnicodeString& fault : copyFaults) {
            if (!fault.empty()) {
                ShowMessage(fault);
                return;
            }
        }
    } else if (!LOADED) {
        // Without a set there is nothing to keep: empty layers are never
        // marked loaded.
        ShowMessage(Format("Cannot open '%s': only .jpg, .png and .bmp files can be opened.", name.c_str()));
        return;
    }

    UnicodeString historyFault;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        ++layersReplaced;
        if (format != PictureFormat::None) {
            RunThree(
                [&](int i) {
                    TBitmap* layer = views[i]->Picture();
                    if (swapIn[i])
                        layer->Swap(resized[i]);
                    else
                        decoded[from[i]].CopyTo(*layer);
                },
                "Cannot open file", set.files);
        }
        if (missing[2]) FlattenRows(*Image3->Picture());
        LOADED = true;
        N13Click(this);
        if (::Undo) {
            try {
                ::Undo->Clear();
                ::Undo->Save("del_row", Image1->Picture(), Image2->Picture(), Image3->Picture());
            } catch (const Exception& e) {
                historyFault = e.Message();
            }
        }
    }

    TPictureDialog save(SavePictureDialog1);
    save.SetFileName(name);
    if (format != PictureFormat::None) {
        save.SetFilterIndex(static_cast<int>(format));
        TPictureDialog(OpenPictureDialog1).SetFilterIndex(static_cast<int>(format));
    }
    if (!historyFault.empty()) ShowMessage(historyFault);
}

void TForm6::Timer4Timer(TObject*)
{
    Timer4->stop();
    if (ParamCount() < 1) return;
    TPictureDialog(OpenPictureDialog1).SetFileName(ParamStr(1));
    N32Click(this);
}

// ---- saving ------------------------------------------------------------------

// Writes the three layers under the save dialog's name in the format of its
// filter index, all three at once, as one set (FileSet.h): all or nothing,
// refused when two of its names are one file.  On any failure the message
// says why and what the three names hold.
void TForm6::N2Click(TObject*)
{
    if (!LOADED) return;
    TPictureDialog save(SavePictureDialog1);
    if (save.FileName().empty() && !save.Execute()) return;
    const UnicodeString name = save.FileName();
    if (name.empty()) return;
    TBusyCursor busy;

    const PictureFormat format = FormatOfFilterIndex(save.FilterIndex());
    UnicodeString files[3];
    NamesForSaving(name, format, files);

    // Refusals (two names of one file, a read-only file, a folder in the
    // way) come before any work.
    FileSetWriter set(files, 3);
    if (set.Writable()) {
        // The three layers are copied as one state while the eraser worker
        // stays off them, and encoded after it may go on.
        PictureToSave pictures[3];
        std::vector<UnicodeString> faults;
        {
            std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
            const TBitmap* layers[3] = {Image1->Picture(), Image2->Picture(), Image3->Picture()};
            faults = RunThree([&](int i) { pictures[i].Take(*layers[i], format); }, "Cannot write file", files);
        }
        const std::vector<UnicodeString> writeFaults = RunThree(
            [&](int i) {
                if (!faults[i].empty()) return;
                pictures[i].Write(set.File(i));
                set.File(i).Finish();
            },
            "Cannot write file", files);
        for (int i = 0; i < 3; ++i) set.Fail(i, faults[i].empty() ? writeFaults[i] : faults[i]);
    }
    set.Commit();
    if (!set.Notice().empty()) ShowMessage(set.Notice());
    const UnicodeString text = set.Message();
    if (!text.empty()) ShowMessage(text);
}

void TForm6::N7Click(TObject*)
{
    if (TPictureDialog(SavePictureDialog1).Execute()) N2Click(this);
}

// ---- history -----------------------------------------------------------------

UnicodeString TForm6::RecordEdit(const UnicodeString& command)
{
    if (!::Undo) return "";
    UnicodeString fault;
    try {
        ::Undo->Save(command, Image1->Picture(), Image2->Picture(), Image3->Picture());
        return "";
    } catch (const std::bad_alloc&) {
        fault = "Out of memory";
    } catch (const std::exception& e) {
        fault = e.what();
    } catch (...) {
        fault = "Unknown fault";
    }
    return "The edit was made, but it could not be recorded in the history: it cannot be undone.\n" + fault;
}

void TForm6::N17Click(TObject*)
{
    if (!LOADED || !::Undo) return;
    TBusyCursor busy;
    UnicodeString fault;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        ++layersReplaced;
        try {
            ::Undo->Undo(Image1->Picture(), Image2->Picture(), Image3->Picture());
        } catch (const Exception& e) {
            fault = e.Message();
        }
    }
    if (!fault.empty()) ShowMessage(fault);
    N13Click(this);
}

void TForm6::N18Click(TObject*)
{
    if (!LOADED || !::Undo) return;
    TBusyCursor busy;
    UnicodeString fault;
    {
        std::lock_guard<std::recursive_mutex> hold(LAYER_LOCK);
        ++layersReplaced;
        try {
            ::Undo->Redo(Image1->Picture(), Image2->Picture(), Image3->Picture());
        } catch (const Exception& e) {
            fault = e.Message();
        }
    }
    if (!fault.empty()) ShowMessage(fault);
    N13Click(this);
}
