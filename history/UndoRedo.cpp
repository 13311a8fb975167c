#include "UndoRedo.h"

#include <cstdlib>

#include <exception>
#include <filesystem>
#include <string>

#include "BmpFormat.h"
#include "Parallel.h"
#include "SaveBitmaps.h"
#include "Utilities.h"

UndoRedo* Undo = nullptr;

namespace {

// Below this many bytes in all, a second thread costs more than it saves.
constexpr size_t kParallelBytes = size_t(8) << 20;

UnicodeString NumberOf(const UnicodeString& line) { return getFieldFromString(1, line, "\t"); }

UnicodeString SnapshotName(const UnicodeString& dir, const UnicodeString& number, int layer) {
    return dir + number + "-" + Format("%i", layer) + ".tmp";
}

// Gives each slot its layer's size, so that running out of memory throws
// before anything else changes and the copies themselves cannot fail.
void SizeSlots(TBitmap* const* slots, TBitmap* const* layers, int count) {
    for (int i = 0; i < count; ++i) slots[i]->SetSize(layers[i]->Width(), layers[i]->Height());
}

// Runs job(i) for each of `count` layers moving `bytes` in all: big ones
// side by side, as one core does not use all of the memory bandwidth.
template <class Job>
void ForEachLayer(int count, size_t bytes, const Job& job) {
    if (bytes >= kParallelBytes) {
        imaging::runSideBySide(count, job);
        return;
    }
    for (int i = 0; i < count; ++i) job(i);
}

// Copies each layer into its slot, sized by SizeSlots().
void CopyLayers(TBitmap* const* slots, TBitmap* const* layers, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += slots[i]->Stride() * static_cast<size_t>(slots[i]->Height());
    ForEachLayer(count, total, [slots, layers](int i) { slots[i]->Assign(layers[i]); });
}

}  // namespace

UndoRedo::UndoRedo() : undoList(new TStringList), redoList(new TStringList) {}

UndoRedo::~UndoRedo() {
    delete undoList;
    delete redoList;
}

bool UndoRedo::IsAllLayer(const UnicodeString& command) {
    return command == "add_column" || command == "del_column" || command == "add_row" || command == "del_row" ||
           command == "acceleration";
}

void UndoRedo::SetDir(const UnicodeString& folder) {
    folder_.Claim(folder);
    dir = folder_.Path();
}

void UndoRedo::Clear() {
    // Waiting first means no snapshot of the old history can land in the
    // folder after it has been cleared.
    if (saveBitmaps) saveBitmaps->WaitIdle();
    CollectFailures();
    undoList->Clear();
    redoList->Clear();
    baseStep_.clear();
    failed_.clear();
    folder_.DeleteSnapshots();
}

void UndoRedo::Save(const UnicodeString& command, TBitmap* result, TBitmap* source, TBitmap* background) {
    if (!saveBitmaps || !SAVE_BMP1 || !SAVE_BMP2 || !SAVE_BMP3) throw Exception("The history has no snapshot writer");
    // The previous step's files are settled first: had its Source or
    // Background been lost, this step must hold them again.
    saveBitmaps->WaitIdle();
    CollectFailures();
    const bool allLayers = NeedsAllLayers(command);
    if (!result || (allLayers && (!source || !background))) throw Exception("Save needs every layer it records");
    // The command changed all three layers before it came here: should this
    // step not be recorded, the next one must snapshot them.
    if (IsAllLayer(command)) sourceChanged_ = true;

    TBitmap* const slots[3] = {SAVE_BMP1, SAVE_BMP2, SAVE_BMP3};
    TBitmap* const layers[3] = {result, source, background};
    const int count = allLayers ? 3 : 1;
    SizeSlots(slots, layers, count);  // throws EOutOfMemory before any change
    if (saveFault_) saveFault_();

    while (undoList->Count() > 0 && undoList->Count() >= maxCount) TrimFirst();
    DelRedo();
    ForgetDropped();
    ++counter;
    const UnicodeString number = Format("%i", counter);
    CopyLayers(slots, layers, count);
    SAVE_NAME1 = SnapshotName(dir, number, 1);
    if (allLayers) {
        SAVE_NAME2 = SnapshotName(dir, number, 2);
        SAVE_NAME3 = SnapshotName(dir, number, 3);
        allLayerSteps_.insert(number);
        sourceChanged_ = false;
    }
    undoList->Add(command + "\t" + number);
    saveBitmaps->HandOver();
}

void UndoRedo::PrepareSave(const UnicodeString& command, const LayerSize (&sizes)[3], bool sourceBackgroundChange) {
    if (!saveBitmaps || !SAVE_BMP1 || !SAVE_BMP2 || !SAVE_BMP3) return;
    // As Save() will find the store: the writer idle, its failures taken.
    saveBitmaps->WaitIdle();
    CollectFailures();
    const bool allLayers = sourceBackgroundChange || NeedsAllLayers(command);
    TBitmap* const slots[3] = {SAVE_BMP1, SAVE_BMP2, SAVE_BMP3};
    // Each slot gives up its old block as soon as it has its new one.
    for (int i = 0; i < (allLayers ? 3 : 1); ++i) slots[i]->SetSize(sizes[i].width, sizes[i].height);
}

// Trimming keeps the Source and Background files that the current step goes
// back to, so the anchor found before it still serves the new step.
bool UndoRedo::NeedsAllLayers(const UnicodeString& command) const {
    return IsAllLayer(command) || sourceChanged_ || AnchorAtOrBefore(undoList->Count() - 1).IsEmpty();
}

int UndoRedo::Undo(TBitmap* result, TBitmap* source, TBitmap* background) {
    if (undoList->Count() <= 1) {
        MessageBeep(MB_ICONEXCLAMATION);
        return -1;
    }
    const int target = undoList->Count() - 2;
    LoadStep("Undo", NumberOf((*undoList)[target]), AnchorAtOrBefore(target), result, source, background);
    const int last = undoList->Count() - 1;
    redoList->Insert(0, (*undoList)[last]);
    undoList->Delete(last);
    return 0;
}

int UndoRedo::Redo(TBitmap* result, TBitmap* source, TBitmap* background) {
    if (redoList->Count() == 0) {
        MessageBeep(MB_ICONEXCLAMATION);
        return -1;
    }
    const UnicodeString line = (*redoList)[0];
    const UnicodeString number = NumberOf(line);
    const UnicodeString anchor = HoldsAllLayers(number) ? number : AnchorAtOrBefore(undoList->Count() - 1);
    LoadStep("Redo", number, anchor, result, source, background);
    undoList->Add(line);
    redoList->Delete(0);
    return 0;
}

void UndoRedo::DelCommand(const UnicodeString& number) {
    for (int i = 1; i <= 4; ++i) {
        const UnicodeString name = SnapshotName(dir, number, i);
        if (FileExists(name)) DeleteFile(name);
        failed_.erase(name);
    }
    allLayerSteps_.erase(number);
}

void UndoRedo::DelRedo() {
    for (int i = 0; i < redoList->Count(); ++i) DelCommand(NumberOf((*redoList)[i]));
    redoList->Clear();
}

// Removes the log's first line.  A step that holds all three layers keeps
// its Source and Background files while the Result-only steps after it rely
// on them.
void UndoRedo::TrimFirst() {
    const UnicodeString number = NumberOf((*undoList)[0]);
    if (HoldsAllLayers(number)) {
        DropBase();
        for (int i : {1, 4}) {
            const UnicodeString name = SnapshotName(dir, number, i);
            if (FileExists(name)) DeleteFile(name);
            failed_.erase(name);
        }
        baseStep_ = number;
    } else {
        DelCommand(number);
    }
    undoList->Delete(0);
    if (undoList->Count() > 0 && HoldsAllLayers(NumberOf((*undoList)[0]))) DropBase();
}

void UndoRedo::DropBase() {
    if (baseStep_.IsEmpty()) return;
    DelCommand(baseStep_);
    baseStep_.clear();
}

// Forgets the steps that a clearing dropped: their numbers never come back.
void UndoRedo::ForgetDropped() {
    std::erase_if(allLayerSteps_, [this](const UnicodeString& number) {
        if (number == baseStep_) return false;
        for (int i = 0; i < undoList->Count(); ++i)
            if (NumberOf((*undoList)[i]) == number) return false;
        return true;
    });
}

UnicodeString UndoRedo::AnchorAtOrBefore(int logIndex) const {
    for (int i = logIndex; i >= 0; --i) {
        const UnicodeString number = NumberOf((*undoList)[i]);
        if (HoldsAllLayers(number)) return number;
    }
    return baseStep_;
}

// A lost Source or Background leaves the current layers, which are those of
// that step or of a Result-only step that goes back to it, without a
// snapshot to return to: the next step must hold them again.  Undo to the
// steps that go back to the lost files still fails, as it must.
void UndoRedo::CollectFailures() {
    if (!saveBitmaps) return;
    for (auto& f : saveBitmaps->TakeFailures()) {
        if (IsSourceBackgroundFile(f.fileName)) sourceChanged_ = true;
        failed_[f.fileName] = f.message;
    }
}

bool UndoRedo::IsSourceBackgroundFile(const UnicodeString& file) const {
    for (const UnicodeString& number : allLayerSteps_)
        if (file == SnapshotName(dir, number, 2) || file == SnapshotName(dir, number, 3)) return true;
    return false;
}

// Reads every file the step needs into the writer's slots (idle, so they
// belong to the store and are scratch), and only when all reads succeeded
// swaps them with the layers.  The slots thereby keep memory of the layers'
// size for the next Save().
void UndoRedo::LoadStep(const char* what, const UnicodeString& number, const UnicodeString& anchor, TBitmap* result,
                        TBitmap* source, TBitmap* background) {
    if (!saveBitmaps || !SAVE_BMP1 || !SAVE_BMP2 || !SAVE_BMP3) throw Exception("The history has no snapshot writer");
    saveBitmaps->WaitIdle();
    CollectFailures();

    struct Part {
        TBitmap* slot;
        TBitmap* layer;
        UnicodeString file;
    };
    Part parts[3] = {{SAVE_BMP1, result, SnapshotName(dir, number, 1)}, {}, {}};
    int count = 1;
    if (!anchor.IsEmpty()) {
        parts[count++] = {SAVE_BMP2, source, SnapshotName(dir, anchor, 2)};
        parts[count++] = {SAVE_BMP3, background, SnapshotName(dir, anchor, 3)};
    }
    for (int i = 0; i < count; ++i) {
        if (!parts[i].layer) throw Exception(Format("%s needs every layer it restores", what));
        const auto failed = failed_.find(parts[i].file);
        if (failed != failed_.end())
            throw EFileError(Format("%s failed: the snapshot could not be saved (%s)", what, failed->second.c_str()));
    }
    // The files are independent: big ones are read side by side.
    std::exception_ptr errors[3];
    auto read = [&parts, &errors](int i) {
        try {
            ReadBmpFile(parts[i].file, *parts[i].slot);
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(std::string(parts[i].file), ec);
        if (!ec) total += static_cast<size_t>(size);
    }
    ForEachLayer(count, total, read);
    for (int i = 0; i < count; ++i) {
        if (!errors[i]) continue;
        try {
            std::rethrow_exception(errors[i]);
        } catch (const std::exception& e) {
            throw EFileError(Format("%s failed: %s", what, e.what()));
        }
    }
    for (int i = 0; i < count; ++i) parts[i].layer->Swap(*parts[i].slot);
    if (count == 3) sourceChanged_ = false;
}

void DestroyHistory() {
    if (saveBitmaps) saveBitmaps->WaitIdle();
    delete Undo;
    Undo = nullptr;
    delete saveBitmaps;
    saveBitmaps = nullptr;
    for (TBitmap** slot : {&SAVE_BMP1, &SAVE_BMP2, &SAVE_BMP3}) {
        delete *slot;
        *slot = nullptr;
    }
    SAVE_NAME1.clear();
    SAVE_NAME2.clear();
    SAVE_NAME3.clear();
    SAVE_BUSY.store(false, std::memory_order_release);
}

namespace {
// The writer runs until the process ends.  Letting it finish the pass in
// progress before the static objects it uses (the slot names) are destroyed
// keeps the exit from racing it; registered after those objects are built,
// this runs before their destructors.  Destroying the store then removes a
// private snapshot folder.
void FinishWriterAtExit() { DestroyHistory(); }
}  // namespace

void CreateHistory(const UnicodeString& snapshotDir) {
    static const bool atExitRegistered = std::atexit(FinishWriterAtExit) == 0;
    (void)atExitRegistered;
    DestroyHistory();
    saveBitmaps = new SaveBitmaps(true);
    SAVE_BUSY.store(false, std::memory_order_release);
    SAVE_BMP1 = new TBitmap;
    SAVE_NAME1 = "";
    SAVE_BMP2 = new TBitmap;
    SAVE_NAME2 = "";
    SAVE_BMP3 = new TBitmap;
    SAVE_NAME3 = "";
    Undo = new UndoRedo;
    Undo->SetDir(snapshotDir);
    Undo->Clear();
}
