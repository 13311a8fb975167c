// Random sequences of openings, tool steps, the mirror, the gradient, edits
// without a step, Undo, Redo and Clear, checked after every operation
// against a plain in-memory model of the history.  The model holds what
// must be true, not how the store gets there: after an undo or redo the
// three layers are, in size and every byte, what they held when the step
// that became current was recorded; the lists read as the steps were
// recorded, undone and redone; and the snapshot folder keeps files of the
// steps on the lists alone (besides the Source and Background of one
// trimmed step), each holding what its layer held at that step.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "HistoryFixture.h"

namespace {

struct State {
    Picture r, s, b;
};

const char* const kResultOnly[] = {"eraser", "v_back_fill", "h_back_fill", "Add_Row", "mirror"};
const char* const kAllLayer[] = {"add_column", "del_column", "add_row", "del_row", "acceleration"};

class Model {
public:
    void Save(const std::string& command, const State& layers) {
        while (log_.size() >= 10) log_.erase(log_.begin());
        redo_.clear();
        const int n = ++counter_;
        recorded_[n] = layers;
        log_.push_back({command, n});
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
        layers = recorded_.at(log_.back().second);
    }
    void Redo(State& layers) {
        log_.push_back(redo_.front());
        redo_.erase(redo_.begin());
        layers = recorded_.at(log_.back().second);
    }

    std::vector<std::string> Lines(bool redo) const {
        std::vector<std::string> out;
        for (const auto& [command, n] : redo ? redo_ : log_) out.push_back(command + "\t" + std::to_string(n));
        return out;
    }
    std::set<int> Listed() const {
        std::set<int> out;
        for (const auto* list : {&log_, &redo_})
            for (const auto& step : *list) out.insert(step.second);
        return out;
    }
    const State& Recorded(int n) const { return recorded_.at(n); }

private:
    std::vector<std::pair<std::string, int>> log_, redo_;
    std::map<int, State> recorded_;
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

    // The folder, once the writer is idle: the Result of every listed step;
    // a step's Source and Background together or not at all; no file of a
    // step that left the lists but the Source and Background of one step
    // older than all listed ones; every file what its layer held.
    void ExpectFolder(const Model& model) {
        saveBitmaps->WaitIdle();
        const std::set<int> listed = model.Listed();
        std::map<int, std::set<int>> layers;  // step -> layers it has files of
        for (const std::string& name : TmpFiles()) {
            int n = 0, layer = 0;
            char tail = 0;
            ASSERT_EQ(std::sscanf(name.c_str(), "%d-%d.tm%c", &n, &layer, &tail), 3) << name;
            ASSERT_TRUE(layer >= 1 && layer <= 3) << name;
            layers[n].insert(layer);
        }
        for (int n : listed) EXPECT_TRUE(layers[n].count(1)) << n;
        int unlisted = 0;
        for (const auto& [n, have] : layers) {
            SCOPED_TRACE("step " + std::to_string(n));
            EXPECT_EQ(have.count(2), have.count(3));
            if (!listed.count(n)) {
                ++unlisted;
                EXPECT_FALSE(have.count(1));
                EXPECT_TRUE(!listed.empty() && n < *listed.begin());
            }
            const State& at = model.Recorded(n);
            const Picture* want[3] = {&at.r, &at.s, &at.b};
            for (int layer : have) EXPECT_EQ(ReadPicture(File(n, layer)), *want[layer - 1]) << layer;
        }
        EXPECT_LE(unlisted, 1);
    }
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
        auto fresh = [&] { return Pattern(w, h, ++seed); };
        State expected{fresh(), fresh(), fresh()};
        Apply(expected);
        auto record = [&](const std::string& command) {
            Undo->Save(command, &r_, &s_, &b_);
            model.Save(command, expected);
            return "Save " + command;
        };
        const int ops = pick(5, 40);
        for (int op = 0; op < ops; ++op) {
            const int kind = pick(0, 31);
            std::string what;
            if (kind == 0 || (op == 0 && pick(0, 3) > 0)) {  // an opening: all three layers anew
                if (pick(0, 1)) w = pick(1, 6), h = pick(1, 4);
                expected = {fresh(), fresh(), fresh()};
                Apply(expected);
                Undo->Clear();
                model.Clear();
                what = record("del_row");
            } else if (kind == 1) {
                what = "Clear";
                Undo->Clear();
                model.Clear();
            } else if (kind <= 9) {  // a step that changes the Result alone
                expected.r = fresh();
                Apply(expected);
                what = record(kResultOnly[pick(0, 4)]);
            } else if (kind <= 13) {  // a step of all three layers, often resizing them
                if (pick(0, 1)) w = pick(1, 6), h = pick(1, 4);
                expected = {fresh(), fresh(), fresh()};
                Apply(expected);
                what = record(kAllLayer[pick(0, 4)]);
            } else if (kind <= 15) {  // the gradient: all three change, a Result-only step
                Undo->SourceBackgroundChanged();
                expected = {fresh(), fresh(), fresh()};
                Apply(expected);
                what = record("gradient");
            } else if (kind <= 17) {  // the mirror: all three change, no step
                Undo->SourceBackgroundChanged();
                expected = {fresh(), fresh(), fresh()};
                Apply(expected);
                what = "mirror";
            } else if (kind == 18) {  // pixels painted that are not yet a step
                expected.r = fresh();
                Apply(expected);
                what = "paint";
            } else if (kind <= 25) {
                what = "Undo";
                const int beeps = beeps_;
                const bool can = model.CanUndo();
                if (can) model.Undo(expected);
                ASSERT_EQ(UndoStep(), can ? 0 : -1) << what;
                ASSERT_EQ(beeps_, beeps + (can ? 0 : 1));
            } else {
                what = "Redo";
                const int beeps = beeps_;
                const bool can = model.CanRedo();
                if (can) model.Redo(expected);
                ASSERT_EQ(RedoStep(), can ? 0 : -1) << what;
                ASSERT_EQ(beeps_, beeps + (can ? 0 : 1));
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
        ExpectFolder(model);
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
}
