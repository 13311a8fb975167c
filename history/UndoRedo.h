// The undo/redo history of the layer set.
//
// Every edit is recorded as a numbered step: one line "command<TAB>n" in a
// log of at most ten steps (undoList, oldest first, its last line the
// current step) and a snapshot of the layers written by the SaveBitmaps
// thread into the snapshot folder (SnapshotFolder.h) as BMP files:
//   dir + n + "-1.tmp"   Result       every step
//   dir + n + "-2.tmp"   Source       steps that hold all three layers
//   dir + n + "-3.tmp"   Background   steps that hold all three layers
// A step holds all three layers when its command is one of the all-layer
// commands "add_column", "del_column", "add_row", "del_row" and
// "acceleration" (exactly, case-sensitive), when the editor has said since
// the last snapshot of the Source and Background that they changed
// (SourceBackgroundChanged(): the mirror, which records no step, and the
// gradient, whose step is Result-only), since a step of an all-layer
// command that could not be recorded, or since the writer could not write
// the Source or Background of a step; and when no step of the history holds
// them yet.  Any other step holds the Result alone, so an eraser step
// copies one layer.  (A successful Undo or Redo of all three layers puts
// them back to a snapshot that was written, and with it the need.)
//
// Layers after an undo or redo.  The Result is the current step's own
// snapshot.  The Source and Background come from the newest step at or
// before it that holds them (its own, when it does).  As they change only
// by the steps that hold them, all three layers are then exactly what they
// were when the current step was recorded, at equal sizes also when the
// undone step resized them.  Snapshot files that such a step still needs
// survive trimming.
//
// Failures.  Undo() and Redo() first wait until the writer is idle, then
// read every file the step needs, and change the layers and the lists only
// when all reads succeeded.  A snapshot that is missing, unreadable or that
// the writer could not write makes them throw EFileError (an Exception from
// SysUtils.h) whose Message() names the file and the fault, e.g.
//   "Undo failed: Cannot open file '/tmp/Tolm/7-1.tmp': No such file or directory"
// after which neither the layers nor the lists have changed.  The GUI shows
// that message.  Nothing to undo or redo is no failure: a warning beep and -1.
// A lost Source or Background (the writer could not write it: a full disk)
// makes undo and redo fail so for its step and for the Result-only steps
// that go back to it; the next step holds all three layers again (above),
// so the steps from there on do not need the lost file.
//
// Recording an edit.  An edit and its step are made together.  For an edit
// made at once (the column, row, fill, gradient and acceleration tools) the
// editor calls PrepareSave() with the sizes the edit will give the layers
// before it changes any, and Save() once it has: memory that runs short
// shows in PrepareSave(), while the edit can still be left unmade and the
// history is as it was, and the Save() that follows allocates no pixel
// memory.  Painting recorded when it ends (an eraser stroke, the pixel
// window) calls Save() alone.  What still fails in a Save() after the layers
// changed (for painting, memory too; otherwise the log's own small
// allocations) leaves an edit that no step holds: the editor keeps it and
// tells the user that it cannot be undone.  The step after such an edit of
// all three layers snapshots all three (above).
//
// Threads.  Everything here runs on the GUI thread.  The caller must keep
// other threads (the eraser worker) off the three layers during Save(),
// Undo() and Redo(): Save() copies them, Undo() and Redo() replace their
// pixel memory (Width(), Height(), Bits() and ScanLine() change).
#pragma once

#include "Classes.h"
#include "Graphics.h"
#include "SnapshotFolder.h"
#include "SysUtils.h"
#include "UnicodeString.h"

#include <functional>
#include <map>
#include <set>

class UndoRedo {
public:
    UndoRedo();
    // Gives up the snapshot folder (SnapshotFolder); the editor keeps its
    // one store until the process exits.
    ~UndoRedo();
    UndoRedo(const UndoRedo&) = delete;
    UndoRedo& operator=(const UndoRedo&) = delete;

    // Claims `folder` for the life of this store, or a private folder when
    // it cannot be had (SnapshotFolder::Claim), and sets `dir` to the folder
    // taken.  With "/dev/null/", where no folder at all could be had, undo
    // and redo report the snapshots that could not be saved.
    void SetDir(const UnicodeString& folder);
    // Waits until the writer is idle, deletes the snapshot files of the
    // folder (SnapshotFolder::DeleteSnapshots) and empties both lists.
    // `counter` stays.
    void Clear();
    // Records the layers as a new step under `command`: waits until the
    // writer has finished its previous pass, sizes the writer's slots for
    // the Result (and, for a step that holds all three layers, the Source
    // and Background), trims the log to fewer than maxCount lines (deleting
    // the trimmed steps' snapshots), drops the redo list with its snapshots,
    // takes the next number, copies the layers into the slots and hands
    // them over.  Writes no file itself.  When the slots cannot be sized it
    // throws EOutOfMemory before anything changed: no step, and the lists
    // and their snapshot files stay as they were.  After PrepareSave() for
    // the layers' sizes the slots already have room and it allocates no
    // pixel memory.
    void Save(const UnicodeString& command, TBitmap* result, TBitmap* source, TBitmap* background);
    // The size a layer will have when its step is recorded.
    struct LayerSize {
        int width = 0, height = 0;
    };
    // Makes ready what the next Save(command, ...) needs for layers of
    // `sizes` (Result, Source, Background), before the edit changes them:
    // waits until the writer is idle, takes its failures, decides whether the
    // step will hold all three layers (also when `sourceBackgroundChange`
    // says that the edit will change the Source and Background and the
    // editor will call SourceBackgroundChanged() before that Save) and gives
    // the slots those sizes.  When memory runs short it throws EOutOfMemory
    // having changed no step, list or file, and without taking the announced
    // change as said.  What is made ready holds for that Save as long as no
    // other operation of the store comes between (Undo() and Redo() exchange
    // the slots' memory with the layers).  Without a writer it does nothing:
    // Save() reports that.
    // The cost: a slot already as large keeps its block; a larger one is
    // allocated before the edit and so is held together with the old layers
    // and the new pictures the edit then allocates.  An edit that grows all
    // three layers thus claims address space for the old set, the new set and
    // the three slots at once, where sizing them after the edit would claim
    // them only once the old set had gone; a kernel with strict overcommit
    // accounting counts that as memory, so such an edit needs room for a
    // third set.  The memory in use peaks no higher: the slots' pages are
    // written only by the copy in Save(), after the old pictures are
    // released, and a slot's old block, which held the previous snapshot,
    // goes at once.
    void PrepareSave(const UnicodeString& command, const LayerSize (&sizes)[3], bool sourceBackgroundChange = false);
    // The editor's word that the Source or Background changed other than by
    // a step of an all-layer command (the mirror, the gradient): the next
    // Save snapshots them too, whatever its command.  A successful Undo or
    // Redo, which puts them back to a snapshot, takes the word back.
    void SourceBackgroundChanged() { sourceChanged_ = true; }
    // Goes back one step.  0 when done; -1 after a warning beep when the log
    // holds one line or none.  Throws EFileError as described above.
    int Undo(TBitmap* result, TBitmap* source, TBitmap* background);
    // Brings back the step undone last.  0 when done; -1 after a warning
    // beep when there is nothing to redo.  Throws EFileError as above.
    int Redo(TBitmap* result, TBitmap* source, TBitmap* background);
    // Deletes the files dir + number + "-1.tmp" to "-4.tmp" where they exist.
    void DelCommand(const UnicodeString& number);
    // DelCommand for every step on the redo list, then empties it.
    void DelRedo();

    // True for the five commands whose steps snapshot all three layers.
    static bool IsAllLayer(const UnicodeString& command);

    // Test seam, unused by the editor: `fault` runs in every Save() once the
    // slots are sized and before anything else changes, standing for what
    // can still fail there after PrepareSave(); an empty one removes it.
    void SetSaveFaultForTesting(std::function<void()> fault) { saveFault_ = std::move(fault); }

    // The store's own state: read it freely, change it only through the
    // operations above.
    UnicodeString dir;                  // the snapshot folder, ending in '/'
    TStringList* undoList = nullptr;    // the log, oldest step first
    TStringList* redoList = nullptr;    // undone steps, the last undone first
    int maxCount = 10;
    int counter = 0;                    // the last step number handed out

private:
    bool HoldsAllLayers(const UnicodeString& number) const { return allLayerSteps_.count(number) > 0; }
    void TrimFirst();
    void DropBase();
    void ForgetDropped();
    UnicodeString AnchorAtOrBefore(int logIndex) const;
    void LoadStep(const char* what, const UnicodeString& number, const UnicodeString& anchor, TBitmap* result,
                  TBitmap* source, TBitmap* background);
    void CollectFailures();
    // Whether a step recorded now under `command` must hold all three layers.
    bool NeedsAllLayers(const UnicodeString& command) const;
    // True for the Source or Background file of a step holding all layers.
    bool IsSourceBackgroundFile(const UnicodeString& file) const;

    // Numbers of the steps whose snapshots hold all three layers.
    std::set<UnicodeString> allLayerSteps_;
    // The next step must snapshot the Source and Background: they changed
    // since their last snapshot, or the writer lost it.
    bool sourceChanged_ = false;
    // Number of a trimmed step holding all three layers whose Source and
    // Background files the log's leading Result-only steps still need;
    // empty when none.
    UnicodeString baseStep_;
    // Snapshot files the writer could not write, with its message.  Taken
    // from the writer before every Save, Undo, Redo and Clear.
    std::map<UnicodeString, UnicodeString> failed_;
    SnapshotFolder folder_;  // the folder `dir` names
    std::function<void()> saveFault_;
};

// The history store of the editor.
extern UndoRedo* Undo;

// Creates the history objects in start-up order: the writer `saveBitmaps`
// (suspended until the first hand-over), SAVE_BUSY cleared, the three empty
// slot bitmaps SAVE_BMP1..3 with empty names SAVE_NAME1..3, then the store
// `Undo`, which is pointed at `snapshotDir` (SetDir) and cleared (Clear).
// The main window's constructor calls it once.  Calling it again first
// destroys what an earlier call made.
void CreateHistory(const UnicodeString& snapshotDir);
// Waits for the writer to finish, then destroys everything CreateHistory()
// made and resets the globals.  Runs at the exit of a process that called
// CreateHistory(); tests also call it.
void DestroyHistory();
