/*
 * Checks the string helpers: UnicodeString's one-based SubString, strict ToIntDef parsing and
 * ASCII-only lowercasing, and how TStringList inserts, deletes, joins and splits lines.
 */
#include <gtest/gtest.h>

#include "Classes.h"
#include "UnicodeString.h"

// Start counts from one and the range is clipped: {0,3} covers positions 0 to 2, of which only 1
// and 2 exist, giving "pa"; {-3,5} reaches position 1, giving "p".
TEST(UnicodeString, SubStringCountsFromOneAndClipsToTheText) {
    const UnicodeString s("pano.JPG");
    struct Case {
        int start, count;
        const char* expected;
    } cases[] = {
        {1, 4, "pano"}, {5, 4, ".JPG"}, {5, 100, ".JPG"}, {0, 3, "pa"}, {-3, 5, "p"},
        {9, 1, ""},     {3, 0, ""},     {3, -1, ""},      {8, 1, "G"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.SubString(c.start, c.count), c.expected) << c.start << "," << c.count;
}

// Spaces and a sign are accepted; trailing text, a fraction or a value past the int range yields
// the default.
TEST(UnicodeString, ToIntDefTakesOnlyWholeNumbers) {
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"42", 42},   {" 7 ", 7},  {"-3", -3},          {"+5", 5},   {"", -1},
        {"12a", -1},  {"a", -1},   {"2147483647", 2147483647}, {"2147483648", -1}, {"-", -1},
        {"1.5", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(UnicodeString(c.text).ToIntDef(-1), c.expected) << c.text;
}

TEST(UnicodeString, LowerCaseLowersAsciiOnly) {
    EXPECT_EQ(UnicodeString("Pano_Foreground.JPG").LowerCase(), "pano_foreground.jpg");
    EXPECT_EQ(LowerCase(UnicodeString("\xC3\x89X")), "\xC3\x89x");
}

TEST(TStringList, InsertDeleteAndText) {
    TStringList l;
    EXPECT_EQ(l.Add("b"), 0);
    l.Insert(0, "a");
    l.Add("c");
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Text(), "a\nb\nc\n");
    l.Delete(1);
    EXPECT_EQ(l.Strings(1), "c");
    EXPECT_THROW(l.Delete(5), std::out_of_range);
    // CRLF ends a line like LF, the empty line between is kept, and the last line needs no
    // newline: four lines.
    l.SetText("1\t2\r\n3\t4\n\n5\t6");
    ASSERT_EQ(l.Count(), 4);
    EXPECT_EQ(l[0], "1\t2");
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3], "5\t6");
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Text(), "");
}
