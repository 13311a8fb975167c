// The history store on the real writer thread and real files.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "HistoryFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Line(const char* command, int n) { return std::string(command) + "\t" + std::to_string(n); }

}  // namespace

// ---- snapshot files --------------------------------------------------------

TEST_F(HistoryTest, SnapshotFilesAreOwnerOnly) {
    // A stale file with open permissions under the name of the next step.
    std::ofstream(Undo->dir + "1-1.tmp") << "stale";
    fs::permissions(Undo->dir + "1-1.tmp", fs::perms::all);
    Record("del_row", 5, 2, 1);
    saveBitmaps->WaitIdle();
    for (int layer = 1; layer <= 3; ++layer) {
        struct stat st {};
        ASSERT_EQ(::stat(File(1, layer).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << layer;
    }
    EXPECT_EQ(ReadPicture(File(1, 1)), Grab(r_));
}

// In a folder that others may enter (one the user chose), a snapshot is
// never open to them, not even while the writer writes it.  The folder is
// watched: each file is looked at as soon as it is created, and no file's
// permissions change afterwards (which is how a file made with the usual
// bits would be closed too late).
TEST_F(HistoryTest, SnapshotFilesAreOwnerOnlyWhileWritten) {
    const std::string dir = Undo->dir;
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const mode_t oldMask = ::umask(022);
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO), 0);

    std::vector<std::string> created, changed, completed;
    auto readEvents = [&] {
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(watch, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                const std::string name = e->len ? e->name : "";
                if (e->mask & IN_ATTRIB) changed.push_back(name);
                if (e->mask & IN_MOVED_TO) completed.push_back(name);
                if (!(e->mask & IN_CREATE) || name.find(".part-") == std::string::npos) continue;
                created.push_back(name);
                struct stat st {};
                if (::stat((dir + name).c_str(), &st) == 0) {
                    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
                }
            }
        }
    };
    Record("del_row", 2000, 1500, 1);  // 9 MB a layer
    while (completed.size() < 3) {
        pollfd p{watch, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the writer wrote " << completed.size() << " files";
        readEvents();
    }
    saveBitmaps->WaitIdle();
    readEvents();
    ::close(watch);
    ::umask(oldMask);

    EXPECT_EQ(created.size(), 3u);
    EXPECT_EQ(completed, (std::vector<std::string>{"1-1.tmp", "1-2.tmp", "1-3.tmp"}));
    EXPECT_TRUE(changed.empty()) << changed.front();
    for (int layer = 1; layer <= 3; ++layer) {
        struct stat st {};
        ASSERT_EQ(::stat(File(1, layer).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << layer;
    }
}

// ---- recording -------------------------------------------------------------

TEST_F(HistoryTest, SnapshotHoldsTheLayersTheCommandMarks) {
    struct Case {
        const char* command;
        bool allLayers;
    };
    const Case cases[] = {
        {"add_column", true}, {"del_column", true}, {"add_row", true}, {"del_row", true},
        {"acceleration", true}, {"eraser", false}, {"v_back_fill", false}, {"h_back_fill", false},
        {"gradient", false}, {"Del_row", false}, {"del_row ", false}, {"", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        SetLayers(3, 2, ++n);
        Undo->Save(c.command, &r_, &s_, &b_);
        saveBitmaps->WaitIdle();
        EXPECT_EQ(Lines(Undo->undoList).back(), Line(c.command, n));
        EXPECT_EQ(ReadPicture(File(n, 1)), Grab(r_));
        EXPECT_EQ(Exists(n, 2), c.allLayers);
        EXPECT_EQ(Exists(n, 3), c.allLayers);
        if (c.allLayers) {
            EXPECT_EQ(ReadPicture(File(n, 2)), Grab(s_));
            EXPECT_EQ(ReadPicture(File(n, 3)), Grab(b_));
        }
        EXPECT_TRUE(SAVE_NAME1.empty() && SAVE_NAME2.empty() && SAVE_NAME3.empty());
    }
}

// Later changes to the layers never reach a snapshot already handed over.
TEST_F(HistoryTest, SnapshotIsACopyOfTheLayersAtSave) {
    Record("del_row", 6, 4, 1);
    const std::vector<Picture> recorded = Layers();
    SetLayers(6, 4, 99);
    saveBitmaps->WaitIdle();
    for (int layer = 1; layer <= 3; ++layer) EXPECT_EQ(ReadPicture(File(1, layer)), recorded[layer - 1]);
}

TEST_F(HistoryTest, NumbersRunOnAcrossOpenings) {
    Record("del_row", 2, 2, 1);
    for (int i = 2; i <= 12; ++i) Record("eraser", 2, 2, i);
    EXPECT_EQ(Undo->counter, 12);
    Undo->Clear();
    EXPECT_EQ(Undo->undoList->Count(), 0);
    EXPECT_EQ(Undo->redoList->Count(), 0);
    EXPECT_TRUE(TmpFiles().empty());
    Record("del_row", 2, 2, 13);
    saveBitmaps->WaitIdle();
    EXPECT_EQ(Lines(Undo->undoList), std::vector<std::string>{Line("del_row", 13)});
    for (int layer = 1; layer <= 3; ++layer) EXPECT_TRUE(Exists(13, layer));
}

TEST_F(HistoryTest, TrimmingKeepsTenStepsAndDeletesTheOldest) {
    for (int i = 1; i <= 10; ++i) Record("del_column", 3, 2, i);
    std::ofstream(File(1, 4)) << "x";  // the store removes suffix 4 as well
    Record("del_column", 3, 2, 11);
    saveBitmaps->WaitIdle();
    ASSERT_EQ(Undo->undoList->Count(), 10);
    EXPECT_EQ((*Undo->undoList)[0], Line("del_column", 2));
    EXPECT_EQ((*Undo->undoList)[9], Line("del_column", 11));
    for (int layer = 1; layer <= 4; ++layer) EXPECT_FALSE(Exists(1, layer)) << layer;
    for (int layer = 1; layer <= 3; ++layer) EXPECT_TRUE(Exists(2, layer) && Exists(11, layer)) << layer;
}

// The opening step's Source and Background outlive its trimming while the
// Result-only steps after it still need them, and go once a newer all-layer
// step leads the log.
TEST_F(HistoryTest, TrimmedAllLayerSnapshotStaysWhileStepsNeedIt) {
    Record("del_row", 4, 3, 1);
    const std::vector<Picture> opened = Layers();
    for (int i = 2; i <= 12; ++i) Record("eraser", 4, 3, i);
    saveBitmaps->WaitIdle();
    EXPECT_FALSE(Exists(1, 1));
    EXPECT_TRUE(Exists(1, 2) && Exists(1, 3));
    EXPECT_FALSE(Exists(2, 1));

    for (int i = 0; i < 9; ++i) ASSERT_EQ(UndoStep(), 0);
    EXPECT_EQ(Grab(s_), opened[1]);
    EXPECT_EQ(Grab(b_), opened[2]);
    EXPECT_EQ(Grab(r_), Pattern(4, 3, 3 * 3));  // step 3's Result
    EXPECT_EQ(UndoStep(), -1);

    for (int i = 0; i < 9; ++i) ASSERT_EQ(RedoStep(), 0);
    Record("add_row", 4, 4, 13);  // leads the log after ten more steps
    for (int i = 14; i <= 22; ++i) Record("eraser", 4, 4, i);
    saveBitmaps->WaitIdle();
    ASSERT_EQ((*Undo->undoList)[0], Line("add_row", 13));
    EXPECT_FALSE(Exists(1, 2) || Exists(1, 3));
}

// ---- undo and redo ---------------------------------------------------------

TEST_F(HistoryTest, NineUndosFromAFullLogThenABeep) {
    std::vector<std::vector<Picture>> states;
    int w = 5;
    Record("del_row", w, 3, 1);
    states.push_back(Layers());
    for (int i = 2; i <= 10; ++i) {
        if (i % 3 == 0)
            Record("add_column", ++w, 3, i);
        else
            Record("eraser", w, 3, i);
        states.push_back(Layers());
    }
    ASSERT_EQ(Undo->undoList->Count(), 10);
    for (int i = 9; i >= 1; --i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(UndoStep(), 0);
        EXPECT_EQ(Layers(), states[i - 1]);
    }
    EXPECT_EQ(beeps_, 0);
    EXPECT_EQ(UndoStep(), -1);
    EXPECT_EQ(beeps_, 1);
    EXPECT_EQ(Layers(), states[0]);
    EXPECT_EQ(Undo->undoList->Count(), 1);
    EXPECT_EQ(Undo->redoList->Count(), 9);
}

TEST_F(HistoryTest, NothingToUndoOrRedoBeepsAndChangesNothing) {
    EXPECT_EQ(UndoStep(), -1);
    EXPECT_EQ(RedoStep(), -1);
    Record("del_row", 3, 3, 1);
    const std::vector<Picture> before = Layers();
    EXPECT_EQ(UndoStep(), -1);
    EXPECT_EQ(RedoStep(), -1);
    EXPECT_EQ(beeps_, 4);
    EXPECT_EQ(Layers(), before);
    EXPECT_EQ(Lines(Undo->undoList), std::vector<std::string>{Line("del_row", 1)});
}

TEST_F(HistoryTest, RedoBringsBackTheStepUndoneLast) {
    Record("del_row", 4, 2, 1);
    std::vector<std::vector<Picture>> states{Layers()};
    Record("eraser", 4, 2, 2);
    states.push_back(Layers());
    Record("add_column", 6, 2, 3);
    states.push_back(Layers());
    const auto log = Lines(Undo->undoList);

    ASSERT_EQ(UndoStep(), 0);
    ASSERT_EQ(UndoStep(), 0);
    EXPECT_EQ(Lines(Undo->redoList), (std::vector<std::string>{Line("eraser", 2), Line("add_column", 3)}));
    ASSERT_EQ(RedoStep(), 0);
    EXPECT_EQ(Layers(), states[1]);
    EXPECT_EQ(Lines(Undo->redoList), std::vector<std::string>{Line("add_column", 3)});
    ASSERT_EQ(RedoStep(), 0);
    EXPECT_EQ(Layers(), states[2]);
    EXPECT_EQ(Lines(Undo->undoList), log);
    EXPECT_EQ(Undo->redoList->Count(), 0);
}

TEST_F(HistoryTest, NewStepDropsTheRedoList) {
    Record("del_row", 3, 3, 1);
    Record("add_row", 3, 4, 2);
    Record("eraser", 3, 4, 3);
    ASSERT_EQ(UndoStep(), 0);
    ASSERT_EQ(UndoStep(), 0);
    Record("eraser", 3, 3, 4);
    saveBitmaps->WaitIdle();
    EXPECT_EQ(Undo->redoList->Count(), 0);
    EXPECT_EQ(Lines(Undo->undoList), (std::vector<std::string>{Line("del_row", 1), Line("eraser", 4)}));
    for (int layer = 1; layer <= 3; ++layer) EXPECT_FALSE(Exists(2, layer) || Exists(3, layer)) << layer;
    EXPECT_EQ(RedoStep(), -1);
    EXPECT_EQ(beeps_, 1);
}

// The Result comes from the step's own snapshot; the Source and Background
// from the newest all-layer snapshot at or before it, so the three layers
// always return to one recorded state, at equal sizes.
TEST_F(HistoryTest, ResultOnlyStepsTakeSourceAndBackgroundFromTheirAllLayerStep) {
    Record("del_row", 8, 5, 1);
    const std::vector<Picture> opened = Layers();
    Record("eraser", 8, 5, 2);
    const Picture erased = Grab(r_);
    Record("add_column", 11, 5, 3);  // resizes all three layers
    const std::vector<Picture> widened = Layers();
    Record("gradient", 11, 5, 4);
    Put(s_, Pattern(11, 5, 77));  // changes the Source without a step

    ASSERT_EQ(UndoStep(), 0);  // to step 3, all-layer
    EXPECT_EQ(Layers(), widened);
    ASSERT_EQ(UndoStep(), 0);  // to step 2: the Result of step 2, the rest of step 1
    EXPECT_EQ(Layers(), (std::vector<Picture>{erased, opened[1], opened[2]}));
    ASSERT_EQ(UndoStep(), 0);
    EXPECT_EQ(Layers(), opened);
    ASSERT_EQ(RedoStep(), 0);
    EXPECT_EQ(Layers(), (std::vector<Picture>{erased, opened[1], opened[2]}));
    ASSERT_EQ(RedoStep(), 0);
    EXPECT_EQ(Layers(), widened);
    ASSERT_EQ(RedoStep(), 0);  // gradient: its Result; Source, Background of step 3
    EXPECT_EQ(Layers(), (std::vector<Picture>{Pattern(11, 5, 12), widened[1], widened[2]}));
}

// Without an all-layer step since the last clearing the first step holds
// the Source and Background as well, so undoing back to it brings back all
// three as they were.
TEST_F(HistoryTest, FirstStepWithoutAnAllLayerStepHoldsAllThree) {
    SetLayers(4, 4, 50);
    Record("eraser", 4, 4, 1);
    const std::vector<Picture> first = Layers();
    Record("eraser", 4, 4, 2);
    Put(s_, Pattern(4, 4, 60));
    Put(b_, Pattern(4, 4, 61));
    ASSERT_EQ(UndoStep(), 0);
    EXPECT_EQ(Layers(), first);
}

// A snapshot that is missing or damaged when undo or redo needs it: a
// message naming the file, and neither the layers nor the lists change.
TEST_F(HistoryTest, UnreadableSnapshotChangesNothing) {
    struct Case {
        const char* name;
        int step, layer;
        bool redo;
        std::function<void(const std::string&)> damage;
    };
    const Case cases[] = {
        {"missing Result", 2, 1, false, [](const std::string& f) { fs::remove(f); }},
        {"missing Background", 1, 3, false, [](const std::string& f) { fs::remove(f); }},
        {"truncated Source", 1, 2, false, [](const std::string& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
        {"not a BMP", 2, 1, false, [](const std::string& f) { std::ofstream(f, std::ios::trunc) << "garbage"; }},
        {"missing on redo", 3, 1, true, [](const std::string& f) { fs::remove(f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHistory(folder_);
        Record("del_row", 5, 3, 1);
        Record("eraser", 5, 3, 2);
        Record("eraser", 5, 3, 3);
        if (c.redo) {
            ASSERT_EQ(UndoStep(), 0);
        }
        saveBitmaps->WaitIdle();
        const std::string file = File(c.step, c.layer);
        c.damage(file);
        const std::vector<Picture> before = Layers();
        const auto log = Lines(Undo->undoList), redo = Lines(Undo->redoList);
        try {
            (void)(c.redo ? RedoStep() : UndoStep());
            ADD_FAILURE() << "no error";
        } catch (const EFileError& e) {
            EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
            EXPECT_EQ(e.Message().rfind(c.redo ? "Redo failed: " : "Undo failed: ", 0), 0u) << e.Message();
        }
        EXPECT_EQ(Layers(), before);
        EXPECT_EQ(Lines(Undo->undoList), log);
        EXPECT_EQ(Lines(Undo->redoList), redo);
    }
}

// Layers large enough that Save copies them on several threads.
TEST_F(HistoryTest, LargeLayersRoundTripExactly) {
    constexpr int w = 1100, h = 900;  // 3 MB a layer, 8.9 MB in all
    TBitmap* layers[3] = {&r_, &s_, &b_};
    auto fill = [&](unsigned salt) {
        for (int i = 0; i < 3; ++i) {
            layers[i]->SetSize(w, h);
            for (int y = 0; y < h; ++y) {
                unsigned char* row = layers[i]->ScanLine(y);
                for (int x = 0; x < 3 * w; ++x) row[x] = static_cast<unsigned char>(x * 31 + y * 7 + i * 50 + salt);
            }
        }
    };
    fill(0);
    Undo->Save("del_row", &r_, &s_, &b_);
    const std::vector<Picture> first = Layers();
    fill(1);
    Undo->Save("add_row", &r_, &s_, &b_);
    const std::vector<Picture> second = Layers();
    ASSERT_EQ(UndoStep(), 0);
    EXPECT_TRUE(Layers() == first);
    ASSERT_EQ(RedoStep(), 0);
    EXPECT_TRUE(Layers() == second);

    // A damaged file among those read side by side: nothing changes.
    fs::resize_file(File(1, 3), fs::file_size(File(1, 3)) - 1000);
    EXPECT_THROW(UndoStep(), EFileError);
    EXPECT_TRUE(Layers() == second);
    EXPECT_EQ(Undo->undoList->Count(), 2);
}
