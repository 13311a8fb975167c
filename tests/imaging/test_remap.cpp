#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ColumnsRows.h"
#include "GradientAccel.h"
#include "Remap.h"
#include "TestBitmaps.h"

namespace {

using imaging::Remap;
using imaging_test::fillNoise;
using imaging_test::packed;

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool operator==(const Picture&) const = default;
};

Picture pictureOf(const TBitmap& b) { return {b.Width(), b.Height(), packed(b)}; }

// An operation as its plan and as the public function that applies it to
// one bitmap: the plan through applyRemaps must give what the function does.
struct Operation {
    const char* name;
    std::function<Remap(const TBitmap&)> plan;
    std::function<void(TBitmap*)> apply;
};

// One factor for each column of the widest bitmap below.
std::vector<float> kFactors = {1.5f, 0.5f, 2.0f, 1.0f, 0.0f, 3.0f, 1.0f, 0.25f, 0.75f, 1.0f, 2.0f, 1.0f, 1.5f};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> ops = {
        {"insert columns", [](const TBitmap& b) { return imaging::planInsertCols(b, 3, 4); },
         [](TBitmap* b) { bitmapInsertCols(b, 3, 4); }},
        {"delete columns", [](const TBitmap& b) { return imaging::planDeleteCols(b, 2, 5); },
         [](TBitmap* b) { bitmapDeleteCols(b, 2, 5); }},
        {"insert rows", [](const TBitmap& b) { return imaging::planInsertRows(b, 1, 3); },
         [](TBitmap* b) { bitmapInsertRows(b, 1, 3); }},
        {"delete rows", [](const TBitmap& b) { return imaging::planDeleteRows(b, 2, 4); },
         [](TBitmap* b) { bitmapDeleteRows(b, 2, 4); }},
        {"acceleration", [](const TBitmap& b) { return imaging::planAcceleration(b, kFactors.data()); },
         [](TBitmap* b) { bitmapAcceleration(b, kFactors.data()); }},
        {"nothing to change", [](const TBitmap& b) { return imaging::planInsertCols(b, 3, 0); },
         [](TBitmap* b) { bitmapInsertCols(b, 3, 0); }},
    };
    return ops;
}

// Each operation on three bitmaps of their own sizes at once gives each the
// picture the public function gives it alone.
TEST(ApplyRemaps, ThreeBitmapsAsEachAlone) {
    const int sizes[3][2] = {{12, 9}, {12, 7}, {13, 9}};
    for (const Operation& op : operations()) {
        TBitmap bitmaps[3], alone[3];
        Remap plans[3];
        for (int i = 0; i < 3; ++i) {
            fillNoise(bitmaps[i], sizes[i][0], sizes[i][1], 7 + i);
            alone[i].Assign(&bitmaps[i]);
            plans[i] = op.plan(bitmaps[i]);
            op.apply(&alone[i]);
        }
        TBitmap* const targets[3] = {&bitmaps[0], &bitmaps[1], &bitmaps[2]};
        imaging::applyRemaps(targets, plans, 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pictureOf(bitmaps[i]), pictureOf(alone[i])) << op.name << " " << i;
    }
}

// When the new picture of any one bitmap cannot be allocated, none of them
// changes, also those before it in the list.
TEST(ApplyRemaps, NoBitmapChangesWhenOneNewPictureCannotBeHad) {
    // A result 2.1e9 columns wide and 100000 rows tall cannot be mapped.
    std::vector<float> huge = {2.1e9f, 0, 0, 1};
    struct Case {
        const char* name;
        int failing;  // the bitmap whose new picture is too large
    } cases[] = {{"first", 0}, {"second", 1}, {"last", 2}};
    for (const Case& c : cases) {
        TBitmap bitmaps[3];
        Remap plans[3];
        for (int i = 0; i < 3; ++i) {
            if (i == c.failing) {
                fillNoise(bitmaps[i], 4, 100000, 3);
                plans[i] = imaging::planAcceleration(bitmaps[i], huge.data());
            } else {
                fillNoise(bitmaps[i], 20, 10, 11 + i);
                plans[i] = imaging::planInsertCols(bitmaps[i], 5, 30);
            }
        }
        const Picture before[3] = {pictureOf(bitmaps[0]), pictureOf(bitmaps[1]), pictureOf(bitmaps[2])};
        TBitmap* const targets[3] = {&bitmaps[0], &bitmaps[1], &bitmaps[2]};
        EXPECT_THROW(imaging::applyRemaps(targets, plans, 3), EOutOfMemory) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pictureOf(bitmaps[i]), before[i]) << c.name << " " << i;
    }
}

// Planning reads the bitmap's size alone: a plan leaves its bitmap as it is,
// and arguments that a guard refuses give a plan that changes nothing.
TEST(Plans, ChangeNothingThemselves) {
    TBitmap b;
    fillNoise(b, 10, 6, 5);
    const Picture before = pictureOf(b);
    for (const Operation& op : operations()) {
        const Remap plan = op.plan(b);
        EXPECT_EQ(plan.changes, std::string(op.name) != "nothing to change") << op.name;
        EXPECT_EQ(pictureOf(b), before) << op.name;
    }
    struct Refused {
        const char* name;
        Remap plan;
    } refused[] = {
        {"rows at a negative position", imaging::planInsertRows(b, -1, 2)},
        {"rows past the bottom", imaging::planDeleteRows(b, 6, 2)},
        {"columns wider than int", imaging::planInsertCols(b, 0, INT_MAX)},
        {"no factors", imaging::planAcceleration(b, nullptr)},
    };
    for (const Refused& r : refused) EXPECT_FALSE(r.plan.changes) << r.name;
}

}  // namespace
