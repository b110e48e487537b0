#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/vtl/fixedvector.h"

namespace {

TEST(FixedVector, FullVectorReportsAndDropsTheNewElement) {
    testutil::DebugCapture capture;
    VTL::fixedvector<void*, 20, 40, 0> frames;
    int dummy[21];
    for (int i = 0; i < 20; ++i) frames.push_back(&dummy[i]);
    EXPECT_TRUE(capture.lines.empty());
    frames.push_back(&dummy[20]);
    EXPECT_EQ(frames.size(), 20u);
    EXPECT_EQ(frames[19], &dummy[19]);
    EXPECT_EQ(capture.Count("fixedvector is full: cannot push new entry."), 1);
}

TEST(FixedVector, IndexBeyondTheSizeReportsAndTouchesNoElement) {
    testutil::DebugCapture capture;
    VTL::fixedvector<int, 4> values;
    values.push_back(1);
    values.push_back(2);
    values[2] = 99;  // beyond the size: goes to the spare slot, not to an element
    EXPECT_EQ(capture.Count("fixedvector index out of range."), 1);
    EXPECT_EQ(values.size(), 2u);
    values.push_back(3);
    EXPECT_EQ(values[2], 3);
    values.push_back(4);
    capture.Reset();
    values[4] = 7;  // beyond the capacity as well
    EXPECT_EQ(capture.Count("fixedvector index out of range."), 1);
    EXPECT_EQ(std::vector<int>(values.begin(), values.end()), (std::vector<int>{1, 2, 3, 4}));
}

TEST(FixedVector, ConstIndexBeyondTheSizeReportsAndWritesNothing) {
    testutil::DebugCapture capture;
    VTL::fixedvector<int, 4> values;
    values.push_back(1);
    values[4] = 7;  // beyond the size: lands in the spare slot just past the capacity
    ASSERT_EQ(values.data()[4], 7);
    capture.Reset();
    // A const table may be read by several threads at once: a bad index must not write anything.
    const VTL::fixedvector<int, 4>& table = values;
    EXPECT_EQ(table[4], 0);
    EXPECT_EQ(table[1], 0);
    EXPECT_EQ(capture.Count("fixedvector index out of range."), 1);  // once per site
    EXPECT_EQ(values.data()[4], 7) << "the const access wrote the spare slot";
    EXPECT_EQ(table[0], 1);
}

TEST(FixedVector, ResizeWithinAndBeyondTheCapacity) {
    testutil::DebugCapture capture;
    VTL::fixedvector<std::string, 3> names(3, "x");
    EXPECT_EQ(names.size(), 3u);
    names.resize(1);
    EXPECT_EQ(names.size(), 1u);
    names.resize(4, "y");
    EXPECT_EQ(capture.Count("Trying to increase capacity of non-extendable fixedvector, this should "
                            "not be possible at this point [Zarn]"),
              1);
    EXPECT_EQ(names.size(), 1u);
    names.resize(2, "z");
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), (std::vector<std::string>{"x", "z"}));
    names.clear();
    EXPECT_TRUE(names.empty());
}

}  // namespace
