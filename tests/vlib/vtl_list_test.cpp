/*
 * Tests VTL::fixedlist, a list whose node count is fixed by its first template argument, against
 * std::list and against its own error reports. A seeded random run of pushes, pops and middle
 * erases must match std::list in size after every step, and in order both ways at the end. The
 * other cases check that overflow and misuse of an empty list report and leave the list unchanged,
 * that clear makes nodes reusable, and that copies hold their own values.
 */
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

#include "common/DebugCapture.h"
#include "vlib/vtl/fixedlist.h"

namespace {

template <class List>
std::vector<typename List::value_type> Items(const List& list) {
    return std::vector<typename List::value_type>(list.begin(), list.end());
}

TEST(FixedList, PushPopAndEraseFollowStdList) {
    VTL::fixedlist<int, 16, 8> list;
    std::list<int> reference;
    // A fixed seed makes every run take the same steps.
    std::mt19937 rng(11);
    for (int step = 0; step < 2000; ++step) {
        const unsigned op = rng() % 5;
        // Pushes stay under the capacity of 16; an op whose condition fails falls through to the
        // middle erase, or does nothing when the list is empty.
        if (op <= 1 && reference.size() < 16) {
            if (op == 0) {
                list.push_back(step);
                reference.push_back(step);
            } else {
                list.push_front(step);
                reference.push_front(step);
            }
        } else if (op == 2 && !reference.empty()) {
            list.pop_back();
            reference.pop_back();
        } else if (op == 3 && !reference.empty()) {
            list.pop_front();
            reference.pop_front();
        } else if (!reference.empty()) {
            // erase the middle element
            auto it = list.begin();
            auto ref = reference.begin();
            // Advances both iterators to index size / 2, e.g. index 2 of 5.
            for (size_t i = 0; i < reference.size() / 2; ++i, ++it, ++ref) {}
            list.erase(it);
            reference.erase(ref);
        }
        ASSERT_EQ(list.size(), reference.size());
    }
    EXPECT_EQ(Items(list), std::vector<int>(reference.begin(), reference.end()));
    // Walking backwards from end gives the reverse order: the ring is linked both ways.
    std::vector<int> backwards;
    // Predecrementing end() reaches the last element first.
    for (auto it = list.end(); it != list.begin();) backwards.push_back(*--it);
    EXPECT_EQ(backwards, std::vector<int>(reference.rbegin(), reference.rend()));
}

TEST(FixedList, FullListReportsBothMessagesAndKeepsItsElements) {
    testutil::DebugCapture capture;
    auto* list = new VTL::fixedlist<int, 1024, 8>();
    // Filling all 1024 nodes produces no report.
    for (int i = 0; i < 1024; ++i) list->push_back(i);
    EXPECT_TRUE(capture.lines.empty());
    // The extra push returns end() and logs both the push message and the insert message.
    auto it = list->push_back(1024);
    EXPECT_TRUE(it == list->end());
    EXPECT_EQ(capture.Count("Fixedlist is full: cannot push new entry."), 1);
    EXPECT_EQ(capture.Count("Overflow error: argument to fixedlist::insert() would exceed initial "
                            "capacity."),
              1);
    EXPECT_EQ(list->size(), 1024u);
    EXPECT_EQ(list->front(), 0);
    EXPECT_EQ(list->back(), 1023);
    capture.Reset();
    // The front push is refused the same way, and 0 stays at the front.
    list->push_front(-1);
    EXPECT_EQ(capture.Count("Fixedlist is full"), 1);
    EXPECT_EQ(list->front(), 0);
    delete list;
}

TEST(FixedList, EmptyListMisuseReportsAndChangesNothing) {
    testutil::DebugCapture capture;
    VTL::fixedlist<std::string, 4, 8> list;
    // A single pop on an empty list produces all three messages below.
    list.pop_front();
    EXPECT_EQ(capture.Count("Fixedlist is empty: nothing to pop."), 1);
    EXPECT_EQ(capture.Count("Fixedlist is empty: nothing to erase."), 1);
    EXPECT_EQ(capture.Count("Iterator out of bounds for fixedlist::erase()"), 1);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.begin() == list.end());

    capture.Reset();
    // front() on an empty list returns a default value and reports.
    EXPECT_EQ(list.front(), "") << "a default value stands in";
    EXPECT_EQ(capture.Count("Fixedlist is empty: nothing to return."), 1);

    list.push_back("a");
    capture.Reset();
    // Erasing end() of a non-empty list reports only the bad iterator and keeps the element.
    EXPECT_TRUE(list.erase(list.end()) == list.end());
    EXPECT_EQ(capture.Count("Iterator out of bounds for fixedlist::erase()"), 1);
    EXPECT_EQ(capture.Count("nothing to erase"), 0);
    EXPECT_EQ(Items(list), std::vector<std::string>{"a"});
}

TEST(FixedList, ClearPutsTheFormerLastNodeAtTheHeadOfTheFreeList) {
    VTL::fixedlist<int, 8, 8> list;
    for (int i = 0; i < 3; ++i) list.push_back(i);
    const int* lastNode = &list.back();
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.begin() == list.end());
    list.push_back(42);
    // The first push after clear gets the node that held the last element, 2.
    EXPECT_EQ(&list.front(), lastNode);
    for (int i = 0; i < 7; ++i) list.push_back(i);
    // Seven more pushes fill all 8 nodes.
    EXPECT_EQ(list.size(), 8u) << "every node is usable again";
}

TEST(FixedList, OwnsNonTrivialValues) {
    VTL::fixedlist<std::string, 4, 8> list;
    list.push_back(std::string(100, 'x'));
    list.push_front(std::string(100, 'y'));
    // The copy holds its own strings, so popping from the original leaves both of its elements.
    auto copy = list;
    list.pop_back();
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.back(), std::string(100, 'x'));
    // insert at begin places the value before the current front.
    list.insert(list.begin(), "z");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"z", std::string(100, 'y')}));
}

}  // namespace
