// Random sequences of Save, Undo, Redo, Clear and edits without a step,
// checked after every operation against a plain in-memory model of the
// history: which step is current, what the three layers must hold, what the
// lists say and which snapshot files the folder keeps.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "HistoryFixture.h"

namespace {

struct State {
    Picture r, s, b;
};

const char* const kCommands[] = {"eraser", "v_back_fill", "h_back_fill", "gradient", "add_column", "del_column",
                                 "add_row", "del_row", "acceleration", "Add_Row", "mirror"};

class Model {
public:
    // What a Save records: the step's layers and the all-layer step whose
    // Source and Background it goes back to (0: none since the last clearing).
    void Save(const std::string& command, const State& layers) {
        while (log_.size() >= 10) log_.erase(log_.begin());
        redo_.clear();
        const int n = ++counter_;
        const bool all = UndoRedo::IsAllLayer(command);
        anchor_[n] = all ? n : (log_.empty() ? 0 : anchor_[log_.back().second]);
        recorded_[n] = layers;
        log_.push_back({command, n});
        all_[n] = all;
    }
    void Clear() {
        log_.clear();
        redo_.clear();
    }
    bool CanUndo() const { return log_.size() > 1; }
    bool CanRedo() const { return !redo_.empty(); }
    void Undo(State& layers) {
        redo_.insert(redo_.begin(), log_.back());
        log_.pop_back();
        Restore(log_.back().second, layers);
    }
    void Redo(State& layers) {
        log_.push_back(redo_.front());
        redo_.erase(redo_.begin());
        Restore(log_.back().second, layers);
    }

    std::vector<std::string> Lines(bool redo) const {
        std::vector<std::string> out;
        for (const auto& [command, n] : redo ? redo_ : log_) out.push_back(command + "\t" + std::to_string(n));
        return out;
    }
    // The files a history in this state still needs.
    std::vector<std::string> Files() const {
        std::set<std::string> files;
        auto add = [&](int n, bool all) {
            files.insert(std::to_string(n) + "-1.tmp");
            if (all) files.insert({std::to_string(n) + "-2.tmp", std::to_string(n) + "-3.tmp"});
        };
        for (const auto* list : {&log_, &redo_})
            for (const auto& step : *list) add(step.second, all_.at(step.second));
        if (!log_.empty()) {
            const int a = anchor_.at(log_.front().second);
            if (a != 0) files.insert({std::to_string(a) + "-2.tmp", std::to_string(a) + "-3.tmp"});
        }
        return {files.begin(), files.end()};
    }

private:
    void Restore(int n, State& layers) const {
        layers.r = recorded_.at(n).r;
        if (const int a = anchor_.at(n)) {
            layers.s = recorded_.at(a).s;
            layers.b = recorded_.at(a).b;
        }
    }

    std::vector<std::pair<std::string, int>> log_, redo_;
    std::map<int, State> recorded_;
    std::map<int, int> anchor_;
    std::map<int, bool> all_;
    int counter_ = 0;
};

// Every snapshot write costs far more under the sanitizers; there the
// sequences mainly look for races, which fewer of them find as well.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kSequences = 30;
#else
constexpr int kSequences = 300;
#endif

class HistoryModelTest : public HistoryTest {
protected:
    void Apply(const State& s) {
        Put(r_, s.r);
        Put(s_, s.s);
        Put(b_, s.b);
    }
    State Now() const { return {Grab(r_), Grab(s_), Grab(b_)}; }
};

}  // namespace

TEST_F(HistoryModelTest, RandomSequencesMatchTheModel) {
    std::mt19937 rng(20240611);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    unsigned seed = 0;
    Model model;  // step numbers run on across sequences, as across openings
    for (int sequence = 0; sequence < kSequences; ++sequence) {
        SCOPED_TRACE("sequence " + std::to_string(sequence));
        Undo->Clear();
        model.Clear();
        int w = pick(1, 6), h = pick(1, 4);
        State expected{Pattern(w, h, ++seed), Pattern(w, h, ++seed), Pattern(w, h, ++seed)};
        Apply(expected);
        const int ops = pick(5, 30);
        for (int op = 0; op < ops; ++op) {
            const int kind = pick(0, 9);
            std::string what;
            if (kind <= 3) {  // a tool's edit recorded as a step
                const std::string command = op == 0 && pick(0, 3) > 0 ? "del_row" : kCommands[pick(0, 10)];
                what = "Save " + command;
                if (UndoRedo::IsAllLayer(command)) {
                    if (pick(0, 1)) w = pick(1, 6), h = pick(1, 4);
                    expected = {Pattern(w, h, ++seed), Pattern(w, h, ++seed), Pattern(w, h, ++seed)};
                } else {
                    expected.r = Pattern(w, h, ++seed);
                    if (pick(0, 3) == 0) expected.s = Pattern(w, h, ++seed);  // as a gradient does
                }
                Apply(expected);
                Undo->Save(command, &r_, &s_, &b_);
                model.Save(command, expected);
            } else if (kind <= 6) {
                what = "Undo";
                const int beeps = beeps_;
                const bool can = model.CanUndo();
                if (can) model.Undo(expected);
                ASSERT_EQ(UndoStep(), can ? 0 : -1) << what;
                ASSERT_EQ(beeps_, beeps + (can ? 0 : 1));
            } else if (kind <= 8) {
                what = "Redo";
                const int beeps = beeps_;
                const bool can = model.CanRedo();
                if (can) model.Redo(expected);
                ASSERT_EQ(RedoStep(), can ? 0 : -1) << what;
                ASSERT_EQ(beeps_, beeps + (can ? 0 : 1));
            } else if (pick(0, 2) == 0) {
                what = "Clear";
                Undo->Clear();
                model.Clear();
            } else {  // an edit that records no step, as the mirror
                what = "edit";
                expected = {Pattern(w, h, ++seed), Pattern(w, h, ++seed), Pattern(w, h, ++seed)};
                Apply(expected);
            }
            w = expected.r.w;  // undo and redo may have resized the layers
            h = expected.r.h;
            SCOPED_TRACE("op " + std::to_string(op) + ": " + what);
            const State now = Now();
            ASSERT_EQ(now.r, expected.r);
            ASSERT_EQ(now.s, expected.s);
            ASSERT_EQ(now.b, expected.b);
            ASSERT_EQ(Lines(Undo->undoList), model.Lines(false));
            ASSERT_EQ(Lines(Undo->redoList), model.Lines(true));
        }
        saveBitmaps->WaitIdle();
        ASSERT_EQ(TmpFiles(), model.Files());
    }
}
