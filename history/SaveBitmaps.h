// The snapshot writer: a background thread that writes the snapshot files of
// history steps, so that recording a step costs the GUI thread no more than
// an in-memory copy of the layers.
//
// Hand-off.  Three pending slots (Result, Source, Background), each a bitmap
// and a file name (an empty name is a free slot), guarded by SAVE_BUSY.
// While SAVE_BUSY is clear the slots belong to the history store; from the
// hand-over until the writer clears the flag they belong to the writer.
//
//   store (GUI thread)                      writer
//   WaitIdle()             ...  SAVE_BUSY clear
//   fill SAVE_BMPn / SAVE_NAMEn
//   HandOver(): SAVE_BUSY set, wake  --->   writes slots 1, 2, 3 that are
//                                           filled, empties their names,
//                                  <---     clears SAVE_BUSY, sleeps
//
// The wake-up is remembered (a flag beside a condition variable, under the
// same lock as SAVE_BUSY): a hand-over that arrives while the writer is still
// awake starts its next pass at once, so no hand-over is ever lost and
// WaitIdle() never waits for a pass that will not come.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "UnicodeString.h"

class SaveBitmaps : public TThread {
public:
    // A snapshot file that could not be written, with the platform's message
    // (it names the file and the fault).
    struct Failure {
        UnicodeString fileName;
        UnicodeString message;
    };

    // The thread does not run before the first HandOver() whatever
    // `CreateSuspended` says (TThread never runs before its first Resume).
    explicit SaveBitmaps(bool CreateSuspended);
    // Lets a pass that was handed over finish, then ends and joins the thread.
    ~SaveBitmaps() override;

    // GUI side.  HandOver(): the slots are filled; sets SAVE_BUSY (release)
    // and wakes the writer, starting it on the first call.
    void HandOver();
    // Blocks until SAVE_BUSY is clear; afterwards the slots and every file the
    // writer was given are settled and visible to the caller.
    void WaitIdle();
    // The files that failed since the last call, oldest first.
    std::vector<Failure> TakeFailures();

    // Test seam, unused by the editor: called on the writer thread with no
    // lock held, with 1, 2 or 3 before that slot is written, and with 0 after
    // a pass has cleared SAVE_BUSY and before the writer sleeps.  Once it
    // returns, the previous hook is not running and is never called again.
    void SetTestHook(std::function<void(int)> hook);

protected:
    void Execute() override;

private:
    void WritePass();
    void CallHook(int at);

    std::mutex mutex_;
    std::condition_variable wakeCv_;  // writer waits: wakePending_ or stop_
    std::condition_variable idleCv_;  // store waits: SAVE_BUSY clear
    bool wakePending_ = false;
    bool stop_ = false;
    std::vector<Failure> failures_;
    std::mutex hookMutex_;
    std::function<void(int)> hook_;
};

// ---- hand-off state --------------------------------------------------------
// Created by CreateHistory() (UndoRedo.h), in this order: the writer
// (suspended), the flag (clear), the three empty slot bitmaps with empty
// names.  Touched only through UndoRedo and SaveBitmaps.

extern SaveBitmaps* saveBitmaps;
extern TBitmap* SAVE_BMP1;  // pending copy of the Result layer
extern TBitmap* SAVE_BMP2;  // pending copy of the Source layer
extern TBitmap* SAVE_BMP3;  // pending copy of the Background layer
extern UnicodeString SAVE_NAME1;
extern UnicodeString SAVE_NAME2;
extern UnicodeString SAVE_NAME3;
// Set from a hand-over until the writer has finished the pass that writes
// it.  Changed only under the writer's lock, stored with release and loaded
// with acquire, so the filled or emptied slots are visible to the side that
// sees the new value.
extern std::atomic<bool> SAVE_BUSY;
