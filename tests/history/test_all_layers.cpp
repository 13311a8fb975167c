// Which steps snapshot the Source and Background: a step of an all-layer
// command, the first step the history holds, the step after the editor
// said they changed (the mirror, the gradient) and the step after the
// writer lost them; a Save that runs out of memory changes nothing; and a
// Save made ready before the edit decides alike and needs no pixel memory.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "AddressSpaceCap.h"
#include "HistoryFixture.h"
#include "WriterHold.h"

namespace fs = std::filesystem;

namespace {

// The Source and Background get new pictures, as a mirror or a gradient
// gives them, and the store is told.
class AllLayersTest : public HistoryTest {
protected:
    void ChangeSourceBackground(unsigned seed) {
        Undo->SourceBackgroundChanged();
        Put(s_, Pattern(r_.Width(), r_.Height(), seed));
        Put(b_, Pattern(r_.Width(), r_.Height(), seed + 1));
    }
    // Records a Result-only step over the layers as they are, with a new
    // Result.
    void Step(const char* command, unsigned seed) {
        Put(r_, Pattern(r_.Width(), r_.Height(), seed));
        Undo->Save(command, &r_, &s_, &b_);
    }
    // Whether a step's snapshot holds the Source and Background (both or
    // neither, once written).
    bool HasSourceBackground(int step) {
        saveBitmaps->WaitIdle();
        EXPECT_EQ(Exists(step, 2), Exists(step, 3)) << step;
        return Exists(step, 2);
    }
};

}  // namespace

// An eraser step copies the Result alone while nothing else changed; the
// step after a change of the Source and Background snapshots them, and an
// undo, which puts them back to a snapshot, takes the word back.
TEST_F(AllLayersTest, ResultOnlyStepsSnapshotTheOthersOnlyAfterTheyChanged) {
    Record("del_row", 5, 4, 1);
    Step("eraser", 20);
    EXPECT_FALSE(HasSourceBackground(2));

    ChangeSourceBackground(30);  // the mirror
    const std::vector<Picture> mirrored = {Pattern(5, 4, 40), Grab(s_), Grab(b_)};
    Step("eraser", 40);
    ASSERT_TRUE(HasSourceBackground(3));
    EXPECT_EQ(ReadPicture(File(3, 2)), mirrored[1]);
    EXPECT_EQ(ReadPicture(File(3, 3)), mirrored[2]);
    Step("eraser", 50);
    EXPECT_FALSE(HasSourceBackground(4));

    ChangeSourceBackground(60);
    ASSERT_EQ(UndoStep(), 0);  // to step 3: all three as recorded there
    EXPECT_EQ(Layers(), mirrored);
    Step("v_back_fill", 70);
    EXPECT_FALSE(HasSourceBackground(5));

    ChangeSourceBackground(80);  // the gradient changes all three
    Step("gradient", 90);
    EXPECT_TRUE(HasSourceBackground(6));
    Step("h_back_fill", 100);
    EXPECT_FALSE(HasSourceBackground(7));
}

// The two faults as filed, at the store: a mirror before two eraser steps,
// and a gradient step followed by a fill, each undone and redone.
TEST_F(AllLayersTest, UndoAndRedoBringBackTheLayersOfTheStep) {
    struct Case {
        const char* name;
        bool gradientStep;  // else the mirror, which records no step
    };
    for (const Case& c : {Case{"mirror", false}, Case{"gradient", true}}) {
        SCOPED_TRACE(c.name);
        Undo->Clear();
        Record("del_row", 6, 3, 1);
        ChangeSourceBackground(10);
        if (c.gradientStep) Step("gradient", 11);
        Step(c.gradientStep ? "h_back_fill" : "eraser", 12);
        const std::vector<Picture> first = Layers();
        Step(c.gradientStep ? "h_back_fill" : "eraser", 13);
        const std::vector<Picture> second = Layers();

        ASSERT_EQ(UndoStep(), 0);
        EXPECT_EQ(Layers(), first);
        ASSERT_EQ(RedoStep(), 0);
        EXPECT_EQ(Layers(), second);
        ASSERT_EQ(UndoStep(), 0);
        ASSERT_EQ(UndoStep(), 0);
        ASSERT_EQ(RedoStep(), 0);
        EXPECT_EQ(Layers(), first);
    }
}

// A step whose Source or Background the writer could not write (a folder
// in the way of the file, a full disk) cannot be undone to, nor can the
// Result-only steps that go back to it.  The next step snapshots all three
// layers again, so that it and the steps after it are undone and redone to
// exactly the layers they were recorded with.
TEST_F(AllLayersTest, LostSourceOrBackgroundIsSnapshottedAgain) {
    struct Case {
        const char* name;
        int failing;          // the step whose snapshot loses a layer
        const char* command;  // its command
        int layer;            // the layer lost: 2 Source, 3 Background
        bool diskFull;        // else a folder lies where the file goes
    };
    const Case cases[] = {
        {"opening step, Source in the way", 1, "del_row", 2, false},
        {"add_column, Background in the way", 2, "add_column", 3, false},
        {"gradient after the mirror, Source on a full disk", 2, "gradient", 2, true},
        {"del_column, Background on a full disk", 2, "del_column", 3, true},
    };
    // What the full disk changes, put back however the test ends.
    struct Restore {
        rlimit fileSize{};
        void (*xfsz)(int) = nullptr;
        ~Restore() {
            if (saveBitmaps) saveBitmaps->SetTestHook(nullptr);
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            std::signal(SIGXFSZ, xfsz);
        }
    } restore;
    ::getrlimit(RLIMIT_FSIZE, &restore.fileSize);
    restore.xfsz = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead

    constexpr int w = 40, h = 30;  // 3.6 kB a layer: more than the full disk leaves
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHistory(folder_);
        const std::string lost = File(c.failing, c.layer);
        const rlimit saved = restore.fileSize;
        auto breakIt = [&] {
            if (!c.diskFull) {
                fs::create_directory(lost);
                return;
            }
            const int layer = c.layer;
            saveBitmaps->SetTestHook([layer, saved](int at) {
                const rlimit full{1024, saved.rlim_max};
                if (at == layer) ::setrlimit(RLIMIT_FSIZE, &full);
                if (at == layer + 1 || at == 0) ::setrlimit(RLIMIT_FSIZE, &saved);
            });
        };
        if (c.failing == 1) breakIt();
        Record("del_row", w, h, 1);
        if (c.failing == 2) {
            saveBitmaps->WaitIdle();
            breakIt();
            if (std::strcmp(c.command, "gradient") == 0) {
                ChangeSourceBackground(20);
                Step("gradient", 21);
            } else {
                Record(c.command, w, h, 2);
            }
        }
        saveBitmaps->WaitIdle();
        saveBitmaps->SetTestHook(nullptr);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_FALSE(fs::is_regular_file(lost));
        const int other = c.layer == 2 ? 3 : 2;
        ASSERT_TRUE(Exists(c.failing, 1) && Exists(c.failing, other));

        const int next = c.failing + 1;
        Step("eraser", 30);
        const std::vector<Picture> atNext = Layers();
        ASSERT_TRUE(HasSourceBackground(next));
        for (int layer = 1; layer <= 3; ++layer) EXPECT_EQ(ReadPicture(File(next, layer)), atNext[layer - 1]) << layer;
        Step("eraser", 31);
        const std::vector<Picture> atLater = Layers();
        EXPECT_FALSE(HasSourceBackground(next + 1));  // once is enough

        ASSERT_EQ(UndoStep(), 0);
        EXPECT_EQ(Layers(), atNext);
        const auto log = Lines(Undo->undoList), redo = Lines(Undo->redoList);
        try {
            (void)UndoStep();
            ADD_FAILURE() << "undo to a step without its " << (c.layer == 2 ? "Source" : "Background");
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message().rfind("Undo failed: ", 0), 0u) << e.Message();
            EXPECT_NE(e.Message().find(lost), std::string::npos) << e.Message();
        }
        EXPECT_EQ(Layers(), atNext);
        EXPECT_EQ(Lines(Undo->undoList), log);
        EXPECT_EQ(Lines(Undo->redoList), redo);
        ASSERT_EQ(RedoStep(), 0);
        EXPECT_EQ(Layers(), atLater);
        ASSERT_EQ(UndoStep(), 0);
        EXPECT_EQ(Layers(), atNext);
        fs::remove(lost);  // the next case's numbers start again at 1
    }
}

// A Save whose copies cannot be had (the slots need more memory than there
// is) throws before anything changed: the log, the redo list, their files
// and the step number stay.  The layers the failed step changed are not
// its snapshot's: the next step snapshots all three, whether the change was
// one the editor told of (the mirror) or the failed step's own.
TEST_F(AllLayersTest, SaveOutOfMemoryChangesNothing) {
    struct Case {
        const char* name;
        int steps;  // recorded after the opening step
        int undos;
        const char* command;  // of the step that fails
    };
    const Case cases[] = {
        {"full log, eraser", 9, 0, "eraser"},
        {"full log, add_column", 9, 0, "add_column"},
        {"redo list, eraser", 4, 3, "eraser"},
        {"redo list, del_row", 4, 2, "del_row"},
    };
    constexpr int kBig = 3000;  // 27 MB a layer: more than the cap leaves
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHistory(folder_);  // slots as small as the steps below need
        Record("del_row", 8, 6, 1);
        for (int i = 0; i < c.steps; ++i) Step("eraser", 10 + i);
        for (int i = 0; i < c.undos; ++i) ASSERT_EQ(UndoStep(), 0);
        saveBitmaps->WaitIdle();
        const auto log = Lines(Undo->undoList), redo = Lines(Undo->redoList);
        const auto files = TmpFiles();
        const int counter = Undo->counter;

        // Pages never written cost no memory, only address space.  The layers
        // change as the tool changed them; the editor tells the store only
        // of changes that a Result-only step follows.
        for (TBitmap* layer : {&r_, &s_, &b_}) layer->SetSize(kBig, kBig);
        if (!UndoRedo::IsAllLayer(c.command)) Undo->SourceBackgroundChanged();
        {
            AddressSpaceCap cap(size_t(16) << 20);
            ASSERT_TRUE(cap.ok());
            EXPECT_THROW(Undo->Save(c.command, &r_, &s_, &b_), EOutOfMemory);
        }
        saveBitmaps->WaitIdle();
        EXPECT_EQ(Lines(Undo->undoList), log);
        EXPECT_EQ(Lines(Undo->redoList), redo);
        EXPECT_EQ(TmpFiles(), files);
        EXPECT_EQ(Undo->counter, counter);

        // With memory to be had the next step is recorded, Source and
        // Background included: they changed since their last snapshot, and
        // the failed step did not take their change with it.
        SetLayers(8, 6, 9);
        Undo->Save("eraser", &r_, &s_, &b_);
        EXPECT_EQ(Undo->counter, counter + 1);
        EXPECT_TRUE(HasSourceBackground(counter + 1));
    }
}

// PrepareSave() with the sizes an edit will give the layers, before the
// edit: the Save() that records it afterwards needs no pixel memory and
// records the step with less room left than one new layer takes, holding
// the layers the step must hold.  It readies the Source and Background slots
// only for a step that will hold them: a Result-only step fits where three
// new layers do not.  Short of memory it throws, and the history is as it
// was: lists, files, step number, and no word that the Source and
// Background changed (the next Result-only step snapshots the Result alone).
TEST_F(AllLayersTest, PreparedSaveNeedsNoPixelMemory) {
    struct Case {
        const char* name;
        const char* command;
        bool announced;     // the edit changes the Source and Background too (the gradient)
        double room;        // for PrepareSave(), in new layers; 0: no cap
        bool prepared;      // PrepareSave() succeeds
        bool allLayers;     // the step holds the Source and Background
    };
    const Case cases[] = {
        {"add_column", "add_column", false, 0, true, true},
        {"eraser", "eraser", false, 0, true, false},
        {"gradient", "gradient", true, 0, true, true},
        {"eraser, room for one slot", "eraser", false, 1.5, true, false},
        {"gradient, room for one slot", "gradient", true, 1.5, false, true},
        {"del_row, room for one slot", "del_row", false, 1.5, false, true},
    };
    // 2.4 MB a layer: the three copies stay below what Save() copies on
    // several threads, so that no thread starts under the cap.
    constexpr int kW = 1000, kH = 800;
    const size_t layerSpace = PixelBlockSpace(TBitmap::StrideFor(kW) * kH);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHistory(folder_);  // slots as small as the steps below need
        Record("del_row", 8, 6, 1);
        Step("eraser", 2);
        saveBitmaps->WaitIdle();
        const auto log = Lines(Undo->undoList);
        const auto files = TmpFiles();
        const int counter = Undo->counter;

        const UndoRedo::LayerSize sizes[3] = {{kW, kH}, {kW, kH}, {kW, kH}};
        if (c.room > 0) {
            AddressSpaceCap cap(static_cast<size_t>(c.room * static_cast<double>(layerSpace)));
            ASSERT_TRUE(cap.ok());
            if (c.prepared) {
                EXPECT_NO_THROW(Undo->PrepareSave(c.command, sizes, c.announced));
            } else {
                EXPECT_THROW(Undo->PrepareSave(c.command, sizes, c.announced), EOutOfMemory);
            }
        } else {
            Undo->PrepareSave(c.command, sizes, c.announced);
        }
        EXPECT_EQ(Lines(Undo->undoList), log);
        EXPECT_EQ(TmpFiles(), files);
        EXPECT_EQ(Undo->counter, counter);

        if (!c.prepared) {
            Step("eraser", 3);
            EXPECT_EQ(Undo->counter, counter + 1);
            EXPECT_FALSE(HasSourceBackground(counter + 1));
            continue;
        }
        // The edit, then its step with no room for a new layer.
        SetLayers(kW, kH, 4);
        if (c.announced) Undo->SourceBackgroundChanged();
        const std::vector<Picture> edited = Layers();
        {
            WriterHold writer;
            {
                AddressSpaceCap cap(layerSpace / 4);
                ASSERT_TRUE(cap.ok());
                EXPECT_NO_THROW(Undo->Save(c.command, &r_, &s_, &b_));
            }
        }
        EXPECT_EQ(Undo->counter, counter + 1);
        if (Undo->counter != counter + 1) continue;
        EXPECT_EQ(Lines(Undo->undoList).back(), std::string(c.command) + "\t" + std::to_string(counter + 1));
        EXPECT_EQ(HasSourceBackground(counter + 1), c.allLayers);
        for (int layer = 1; layer <= (c.allLayers ? 3 : 1); ++layer)
            EXPECT_EQ(ReadPicture(File(counter + 1, layer)), edited[layer - 1]) << layer;
    }
}
