// The wafer map: the order of the dies (reversed direction included), its text and its picture (an
// enhanced metafile), the test names, and the wafer names that would write outside the output folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "ombrel_test_support.h"
#include "uikit/tests/emf_reader.h"
#include "wafer_map.h"

using namespace probing;

TEST(WaferMap, DiesRowByRowFromTheTopInEitherDirection)
{
    struct Case {
        bool reversed;
        std::vector<std::pair<int, int>> order;
    } cases[] = {{false, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
                 {true, {{2, 0}, {1, 0}, {0, 0}, {2, 1}, {1, 1}, {0, 1}}}};
    for (const Case& c : cases) {
        WaferMap map(3, 2);
        std::vector<std::pair<int, int>> seen;
        int col = -1, row = -1;
        while (map.nextDie(c.reversed, &col, &row)) {
            seen.emplace_back(col, row);
            map.record(col, row, static_cast<int>(seen.size()) % 6, 150.0);
        }
        EXPECT_EQ(seen, c.order);
        EXPECT_EQ(map.remaining(), 0);
        EXPECT_EQ(map.tested(), 6);
    }
}

TEST(WaferMap, TextHasALinePerRowAndACharacterPerDie)
{
    WaferMap map(3, 2);
    map.record(0, 0, 0, -1);
    map.record(2, 0, 4, -1);
    map.record(1, 1, 5, -1);
    map.record(5, 5, 0, -1); // outside: ignored
    EXPECT_EQ(map.text(), "A.E\n.X.\n");
}

// The picture "<wafer>.emf" read back with the tests' own metafile reader: per die one rectangle on the
// die's square (40 pixels, outlines shared with the neighbours) filled in the colour of its state, the
// class letter and the current as text inside it, each only when asked.
TEST(WaferMap, ImageHasASquarePerDieInItsColourAndTheTextsAsked)
{
    const std::string dir = ombrel_test::scratchDir("wafer-image");
    WaferMap map(3, 2);
    map.record(0, 0, 1, 212.0); // B
    map.record(1, 0, 1, -1);    // B, no current measured
    map.record(2, 0, 4, 150.4); // E
    map.record(0, 1, 5, 90.0);  // no class
    struct Case {
        bool showClass, showCurrent;
        std::vector<std::string> texts; // in the order of the dies
    } cases[] = {{false, false, {}},
                 {true, false, {"B", "B", "E", "X"}},
                 {false, true, {"212", "150", "90"}},
                 {true, true, {"B", "212", "B", "E", "150", "X", "90"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "class " << c.showClass << ", current " << c.showCurrent);
        std::string error;
        ASSERT_EQ(map.writeFiles(dir, "W1", c.showClass, c.showCurrent, &error), 0) << error;
        const emf_test::Metafile m = emf_test::readEmf(ombrel_test::readFile(dir + "/W1.emf"));
        EXPECT_TRUE(m.faults.empty()) << m.faults.front();
        EXPECT_EQ(m.signature, 0x464D4520u);
        EXPECT_NE(emf_test::utf8(m.description).find("Wafer map"), std::string::npos) << "the picture's name";
        std::vector<emf_test::Item> squares;
        std::vector<std::string> texts;
        for (const emf_test::Item& it : m.items) {
            if (it.kind == emf_test::Item::Rectangle) {
                squares.push_back(it);
            } else if (it.kind == emf_test::Item::Text) {
                texts.push_back(emf_test::utf8(it.text));
                // Inside the square of the die drawn last.
                ASSERT_FALSE(squares.empty());
                const emf_test::Rect& box = squares.back().bounds;
                EXPECT_TRUE(box.left < it.reference.x && it.reference.x < box.right && box.top < it.reference.y &&
                            it.reference.y < box.bottom)
                    << texts.back();
                EXPECT_EQ(it.textColor, 0u) << "black";
            } else {
                ADD_FAILURE() << "only squares and texts, not record " << it.type;
            }
        }
        ASSERT_EQ(squares.size(), 6u);
        for (size_t k = 0; k < squares.size(); ++k) {
            const int column = int(k % 3), row = int(k / 3);
            const emf_test::Rect& box = squares[k].bounds;
            EXPECT_EQ(box.left, 40 * column) << k;
            EXPECT_EQ(box.top, 40 * row) << k;
            EXPECT_EQ(box.right - box.left, 41) << k << ": the right edge drawn at the next square's left";
            EXPECT_EQ(box.bottom - box.top, 41) << k;
            EXPECT_EQ(squares[k].pen.style, 0u) << k;
            EXPECT_EQ(squares[k].pen.color, 0u) << k << ": outlined in black";
            EXPECT_EQ(squares[k].brush.style, 0u) << k << ": filled";
        }
        // The colours: white untested dies, one colour a state.
        const auto fill = [&](int column, int row) { return squares[size_t(row * 3 + column)].brush.color; };
        EXPECT_EQ(fill(1, 1), 0xFFFFFFu);
        EXPECT_EQ(fill(2, 1), 0xFFFFFFu);
        EXPECT_EQ(fill(0, 0), fill(1, 0));
        const uint32_t b = fill(0, 0), e = fill(2, 0), x = fill(0, 1);
        EXPECT_TRUE(b != e && b != x && e != x && b != 0xFFFFFFu && e != 0xFFFFFFu && x != 0xFFFFFFu);
        const uint32_t red = e & 0xFF, green = (e >> 8) & 0xFF, blue = (e >> 16) & 0xFF; // red in the low byte
        EXPECT_TRUE(red > green && red > blue) << "E is red: " << std::hex << e;
        EXPECT_EQ(texts, c.texts);
    }
}

// Both files replace the old ones; a file that cannot be written is named with the reason.
TEST(WaferMap, FilesWrittenWholeIntoTheFolder)
{
    const std::string dir = ombrel_test::scratchDir("wafer-map");
    WaferMap map(2, 2);
    map.record(1, 1, 2, -1);
    std::string error;
    ASSERT_EQ(map.writeFiles(dir, "W1", true, false, &error), 0) << error;
    EXPECT_EQ(ombrel_test::readFile(dir + "/W1.txt"), "..\n.C\n");
    EXPECT_TRUE(emf_test::readEmf(ombrel_test::readFile(dir + "/W1.emf")).faults.empty());
    EXPECT_NE(map.writeFiles(dir + "/missing", "W1", true, false, &error), 0);
    EXPECT_NE(error.find(dir + "/missing/W1.txt"), std::string::npos) << error;
    // The picture's own failure: its name in the way as a folder.
    std::filesystem::create_directory(dir + "/W2.emf");
    EXPECT_NE(map.writeFiles(dir, "W2", true, false, &error), 0);
    EXPECT_EQ(error, "Cannot open file \"" + dir + "/W2.emf\" for writing: Is a directory.");
    EXPECT_EQ(ombrel_test::readFile(dir + "/W2.txt"), "..\n.C\n");
}

// A map as wide as allowed (1000 dies) still fits a metafile: its squares are smaller.
TEST(WaferMap, LargestMapFitsAMetafile)
{
    const std::string dir = ombrel_test::scratchDir("wafer-large");
    WaferMap map(1000, 3);
    map.record(999, 2, 0, -1);
    std::string error;
    ASSERT_EQ(map.writeFiles(dir, "W1", true, true, &error), 0) << error;
    const emf_test::Metafile m = emf_test::readEmf(ombrel_test::readFile(dir + "/W1.emf"));
    EXPECT_TRUE(m.faults.empty()) << m.faults.front();
    EXPECT_LE(m.bounds.right, 32767);
    EXPECT_EQ(m.count(emf_test::R_RECTANGLE), 3000u);
}

TEST(WaferNames, ThoseThatLeaveTheFolderAreRefused)
{
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"W1", true}, {"lot 7.wafer", true}, {"", false}, {"a/b", false},
                 {"..", false}, {"x..y", false}, {"/etc", false}, {"a\nb", false}};
    for (const Case& c : cases)
        EXPECT_EQ(validWaferName(c.name), c.valid) << c.name;
}

TEST(WaferNames, TestNameOfADie)
{
    EXPECT_EQ(dieTestName("W1", 0, 0), "W1_01(A)_01");
    EXPECT_EQ(dieTestName("W1", 2, 11), "W1_03(C)_12");
}
