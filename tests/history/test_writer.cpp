// The hand-over between the store and the writer thread, and what the writer
// does when a snapshot cannot be written.
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "HistoryFixture.h"

namespace fs = std::filesystem;

namespace {

// Polls for a file for up to ten seconds, so that a lost wake-up fails the
// test instead of hanging it.
bool WaitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The store's folder without its trailing slash.
std::string Folder() { return Undo->dir.substr(0, Undo->dir.size() - 1); }

// Holds the writer inside its hook until Release().
class Gate {
public:
    // Blocks the caller (the writer) once: at `slot` of the first pass that
    // reaches it.
    void Hold(int slot) {
        saveBitmaps->SetTestHook([this, slot](int at) {
            if (at != slot) return;
            std::unique_lock<std::mutex> lock(m_);
            if (used_) return;
            used_ = true;
            reached_ = true;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
        });
    }
    void WaitReached() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return reached_; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_);
        released_ = true;
        cv_.notify_all();
    }
    // Releases after a pause, from another thread, while the caller goes on
    // into a call that must wait for the writer.
    std::thread ReleaseLater() {
        return std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            Release();
        });
    }
    ~Gate() {
        Release();
        if (saveBitmaps) {
            saveBitmaps->WaitIdle();
            saveBitmaps->SetTestHook(nullptr);
        }
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool used_ = false, reached_ = false, released_ = false;
};

}  // namespace

TEST_F(HistoryTest, HandOverJustAfterAPassIsWrittenAtOnce) {
    Gate gate;
    gate.Hold(0);  // the writer stops after clearing the flag, before it sleeps
    Record("del_row", 3, 2, 1);
    gate.WaitReached();
    EXPECT_FALSE(SAVE_BUSY.load());
    Record("eraser", 3, 2, 2);
    const Picture second = Grab(r_);
    gate.Release();
    ASSERT_TRUE(WaitForFile(File(2, 1)));
    Record("eraser", 3, 2, 3);  // must not wait for a pass that never comes
    saveBitmaps->WaitIdle();
    EXPECT_EQ(ReadPicture(File(2, 1)), second);
    EXPECT_EQ(ReadPicture(File(3, 1)), Grab(r_));
    EXPECT_EQ(TmpFiles(), (std::vector<std::string>{"1-1.tmp", "1-2.tmp", "1-3.tmp", "2-1.tmp", "3-1.tmp"}));
}

// A step recorded while the writer still writes the previous one waits for
// that pass: both steps' files are written, each under its own name.
TEST_F(HistoryTest, SaveWaitsForThePreviousPass) {
    Gate gate;
    gate.Hold(2);  // in the middle of the first pass
    Record("del_row", 4, 3, 1);
    const std::vector<Picture> first = Layers();
    gate.WaitReached();
    std::thread releaser = gate.ReleaseLater();
    Record("add_row", 4, 5, 2);
    releaser.join();
    saveBitmaps->WaitIdle();
    const std::vector<Picture> second = Layers();
    for (int layer = 1; layer <= 3; ++layer) {
        EXPECT_EQ(ReadPicture(File(1, layer)), first[layer - 1]) << layer;
        EXPECT_EQ(ReadPicture(File(2, layer)), second[layer - 1]) << layer;
    }
}

// Undo and redo wait until the writer is idle: a redo right after an undo
// reads the newest step's file only once it is complete.
TEST_F(HistoryTest, UndoAndRedoWaitForTheWriter) {
    Record("del_row", 5, 4, 1);
    const std::vector<Picture> first = Layers();
    saveBitmaps->WaitIdle();
    Gate gate;
    gate.Hold(1);
    Record("eraser", 5, 4, 2);
    const std::vector<Picture> second = Layers();
    gate.WaitReached();
    std::thread releaser = gate.ReleaseLater();
    EXPECT_EQ(UndoStep(), 0);
    EXPECT_EQ(Layers(), first);
    EXPECT_EQ(RedoStep(), 0);
    EXPECT_EQ(Layers(), second);
    releaser.join();
}

// A snapshot that cannot be written leaves no file behind, does not stop the
// writer, and makes the undo or redo that needs it fail with the writer's
// message while nothing changes.
TEST_F(HistoryTest, FailedWriteIsReportedAndTheWriterGoesOn) {
    struct Case {
        const char* name;
        std::function<void(HistoryTest&)> breakIt;
        std::function<void(HistoryTest&)> mendIt;
        const char* fault;  // part of the writer's message
    };
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const Case cases[] = {
        {"disk full",
         [](HistoryTest&) {
             std::signal(SIGXFSZ, SIG_IGN);
             const rlimit small{1024, RLIM_INFINITY};
             ::setrlimit(RLIMIT_FSIZE, &small);
         },
         [&](HistoryTest&) { ::setrlimit(RLIMIT_FSIZE, &saved); }, "File too large"},
        {"folder gone",
         [](HistoryTest&) { fs::rename(Folder(), Folder() + ".away"); },
         [](HistoryTest&) { fs::rename(Folder() + ".away", Folder()); }, "No such file or directory"},
        {"name taken by a folder", [](HistoryTest&) { fs::create_directory(Undo->dir + "2-1.tmp"); },
         [](HistoryTest&) {}, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CreateHistory(folder_);
        Record("del_row", 40, 30, 1);
        const std::vector<Picture> first = Layers();
        saveBitmaps->WaitIdle();
        c.breakIt(*this);
        Record("add_row", 40, 31, 2);
        const std::vector<Picture> second = Layers();
        saveBitmaps->WaitIdle();
        c.mendIt(*this);
        EXPECT_FALSE(SAVE_BUSY.load());
        for (const auto& e : fs::directory_iterator(Folder())) {  // no cut-short file
            const std::string name = e.path().filename().string();
            EXPECT_FALSE(e.is_regular_file() && name.rfind("2-1", 0) == 0) << name;
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }

        ASSERT_EQ(UndoStep(), 0);  // step 1's files are fine
        EXPECT_EQ(Layers(), first);
        const auto log = Lines(Undo->undoList), redo = Lines(Undo->redoList);
        try {
            (void)RedoStep();
            ADD_FAILURE() << "no error";
        } catch (const EFileError& e) {
            EXPECT_EQ(e.Message().rfind("Redo failed: ", 0), 0u) << e.Message();
            EXPECT_NE(e.Message().find(File(2, 1)), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(c.fault), std::string::npos) << e.Message();
        }
        EXPECT_EQ(Layers(), first);
        EXPECT_EQ(Lines(Undo->undoList), log);
        EXPECT_EQ(Lines(Undo->redoList), redo);

        // Later hand-overs are served as usual.
        Record("add_column", 42, 30, 3);
        const std::vector<Picture> third = Layers();
        saveBitmaps->WaitIdle();
        for (int layer = 1; layer <= 3; ++layer) EXPECT_EQ(ReadPicture(File(3, layer)), third[layer - 1]);
        ASSERT_EQ(UndoStep(), 0);
        EXPECT_EQ(Layers(), first);
        ASSERT_EQ(RedoStep(), 0);
        EXPECT_EQ(Layers(), third);
        (void)second;
    }
}

TEST_F(HistoryTest, FailedWriteBlocksUndoToThatStep) {
    Record("del_row", 6, 6, 1);
    fs::create_directory(File(2, 1));
    Record("eraser", 6, 6, 2);
    Record("eraser", 6, 6, 3);
    const std::vector<Picture> current = Layers();
    try {
        (void)UndoStep();
        ADD_FAILURE() << "no error";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Message().rfind("Undo failed: ", 0), 0u) << e.Message();
        EXPECT_NE(e.Message().find(File(2, 1)), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Layers(), current);
    EXPECT_EQ(Undo->undoList->Count(), 3);
    EXPECT_EQ(Undo->redoList->Count(), 0);
}

// Destroying the history lets a pass already handed over finish.
TEST_F(HistoryTest, PendingPassFinishesBeforeTheWriterEnds) {
    Record("del_row", 7, 7, 1);
    const std::string file = File(1, 3);
    const Picture background = Grab(b_);
    DestroyHistory();
    EXPECT_EQ(ReadPicture(file), background);
}
