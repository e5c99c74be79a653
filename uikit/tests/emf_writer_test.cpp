// The metafile writer read back by the tests' own reader (emf_reader.h, from the format's description):
// the file's frame (record sizes, header counts, the end record, the bounds), points exactly where they
// were given in the record width they need, text as UTF-16 in its font, one bitmap with its rows bottom-up,
// clips that replace each other, a full table of objects that never deletes one still in use, and the
// refusals that name the file and the reason.
#include "emf_writer.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "emf_reader.h"
#include "ombrel_test_support.h"

namespace {

using emf_test::Item;
using emf_test::Point;

// One scratch directory per test binary, created on first use.
std::string scratch(const std::string& name)
{
    static const std::string dir = ombrel_test::scratchDir("uikit-emf");
    return dir + "/" + name;
}

// finish() returns a reference into the writer, so the bytes are copied into a string before they
// are read. Reader faults fail the test, but the metafile is still returned.
emf_test::Metafile finished(EmfWriter& w)
{
    const std::vector<uint8_t>& bytes = w.finish();
    EXPECT_TRUE(w.ok()) << w.error();
    emf_test::Metafile m = emf_test::readEmf(std::string(bytes.begin(), bytes.end()));
    for (const std::string& f : m.faults)
        ADD_FAILURE() << f;
    return m;
}

// The pointers are valid only while m lives.
std::vector<const Item*> itemsOf(const emf_test::Metafile& m, Item::Kind kind)
{
    std::vector<const Item*> out;
    for (const Item& it : m.items)
        if (it.kind == kind)
            out.push_back(&it);
    return out;
}

TEST(EmfWriterTest, FileFrameAsTheFormatDefines)
{
    EmfWriter w(400, 300, "Ombrel", "Test");
    w.setPen({EmfPen::Solid, 1, emfRgb(0, 0, 0)});
    const EmfPoint line[] = {{10, 20}, {390, 20}, {390, 280}};
    w.polyline(line, 3);
    w.setPen({EmfPen::Null, 0, 0});
    w.setBrush({false, emfRgb(0, 128, 255)});
    w.rectangle({50, 60, 70, 90});
    w.setFont({"DejaVu Sans", 12, 400, false, false, false, 0});
    w.text({100, 150}, std::string("abc"), {7, 7, 7});
    const emf_test::Metafile m = finished(w);

    EXPECT_EQ(m.version, 0x10000u);
    // The two strings each end in a zero unit, and a further zero closes the list: 6 + 1 + 4 + 1 +
    // 1 = 13 units.
    EXPECT_EQ(m.description, std::u16string(u"Ombrel\0Test\0\0", 13));
    // The frame in hundredths of a millimetre at 96 pixels an inch; the reference device at the same.
    EXPECT_NEAR(m.frame.right, 400 * 2540 / 96, 1);
    EXPECT_NEAR(m.frame.bottom, 300 * 2540 / 96, 1);
    EXPECT_EQ(m.frame.left, 0);
    // Pixels x 25.4 / millimetres gives dots per inch, which must be 96 on both axes.
    EXPECT_NEAR(m.devicePixels[0] * 25.4 / m.deviceMm[0], 96, 0.01);
    EXPECT_NEAR(m.devicePixels[1] * 25.4 / m.deviceMm[1], 96, 0.01);
    // Everything drawn lies inside the header's bounds, which lie inside the picture.
    for (const Item& it : m.items) {
        for (const auto& list : it.lists)
            for (const Point& p : list)
                EXPECT_TRUE(m.bounds.contains(p)) << p.x << "," << p.y;
        if (it.kind == Item::Text) {
            EXPECT_TRUE(m.bounds.contains(it.reference));
        }
    }
    // The polyline spans 10..390 by 20..280, so the bounds must cover that while staying inside
    // the 400-pixel-wide picture.
    EXPECT_LE(m.bounds.left, 10);
    EXPECT_LE(m.bounds.top, 20);
    EXPECT_GE(m.bounds.right, 390);
    EXPECT_GE(m.bounds.bottom, 280);
    EXPECT_GE(m.bounds.left, 0);
    EXPECT_LE(m.bounds.right, 399);
    EXPECT_EQ(m.liveObjectsAtEnd, 0) << "every object is deleted before the end";
    // The reader rejects handle 0 and any handle at or above this count, so the count includes the
    // unused entry 0.
    EXPECT_GE(m.handles, 4) << "the table counts its reserved first entry";

    // An empty picture: bounds that hold nothing, and still a whole file.
    EmfWriter empty(10, 10, "Ombrel", "Empty");
    const emf_test::Metafile e = finished(empty);
    // An empty picture: the right edge below the left marks bounds that hold nothing. The file is
    // only the header and the end record.
    EXPECT_LT(e.bounds.right, e.bounds.left);
    EXPECT_EQ(e.types.size(), 2u);
}

TEST(EmfWriterTest, PointsExactlyWhereGivenInTheWidthTheyNeed)
{
    // A 16-bit record holds -32768..32767. 32767 still fits; 40000, -32769 and 70000 each force
    // the 32-bit record.
    const struct {
        const char* name;
        std::vector<EmfPoint> points;
        bool polygon;
        uint32_t type;
    } cases[] = {
        {"small line", {{0, 0}, {5, -3}, {32767, 100}}, false, emf_test::R_POLYLINE16},
        {"line beyond 16 bits", {{0, 0}, {40000, 1}}, false, emf_test::R_POLYLINE},
        {"line below 16 bits", {{-32769, 0}, {1, 1}}, false, emf_test::R_POLYLINE},
        {"small polygon", {{1, 1}, {9, 1}, {9, 9}}, true, emf_test::R_POLYGON16},
        {"large polygon", {{1, 1}, {9, 1}, {9, 70000}}, true, emf_test::R_POLYGON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmfWriter w(100, 100, "Ombrel", "Points");
        w.setPen({EmfPen::Dot, 3, emfRgb(1, 2, 3)});
        w.setBrush({false, emfRgb(4, 5, 6)});
        if (c.polygon)
            w.polygon(c.points.data(), c.points.size());
        else
            w.polyline(c.points.data(), c.points.size());
        const emf_test::Metafile m = finished(w);
        ASSERT_EQ(m.items.size(), 1u);
        const Item& it = m.items[0];
        EXPECT_EQ(it.type, c.type);
        ASSERT_EQ(it.lists.size(), 1u);
        ASSERT_EQ(it.lists[0].size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(it.lists[0][i], (Point{c.points[i].x, c.points[i].y})) << i;
            EXPECT_TRUE(it.bounds.contains(it.lists[0][i]));
        }
        // The reader gives the Dot style as 2. The colour reads 0x030201 because red is in the low
        // byte.
        EXPECT_EQ(it.pen.style, 2u);
        EXPECT_EQ(it.pen.width, 3);
        EXPECT_EQ(it.pen.color, 0x030201u);
        if (c.polygon) {
            // Only a polygon fills, so the brush is checked only there.
            EXPECT_EQ(it.brush.color, 0x060504u);
        }
    }

    // Several lines in one record, each with its own points.
    EmfWriter w(100, 100, "Ombrel", "Lines");
    // Every coordinate fits in 16 bits, so the 16-bit record is expected. The third list has one
    // point, so only two lists remain.
    w.polyPolyline({{{1, 2}, {3, 4}}, {{5, 6}, {7, 8}, {9, 10}}, {{11, 12}}});
    const emf_test::Metafile m = finished(w);
    ASSERT_EQ(m.items.size(), 1u);
    EXPECT_EQ(m.items[0].type, emf_test::R_POLYPOLYLINE16);
    ASSERT_EQ(m.items[0].lists.size(), 2u) << "a line of one point draws nothing";
    EXPECT_EQ(m.items[0].lists[1], (std::vector<Point>{{5, 6}, {7, 8}, {9, 10}}));
}

TEST(EmfWriterTest, TextIsUtf16InItsFontAndColour)
{
    EmfWriter w(200, 100, "Ombrel", "Text");
    w.setFont({"DejaVu Sans", 11, 700, true, false, false, 0});
    w.setTextColor(emfRgb(10, 20, 30));
    const std::string text = "\xce\xa9 5 \xc2\xb5m \xf0\x9d\x84\x9e"; // Omega, micro, a musical clef (a UTF-16 pair)
    // Nine advances for nine UTF-16 units: seven characters of one unit each, plus the two units
    // of the last one.
    w.text({20, 50}, text, {8, 4, 7, 4, 8, 9, 4, 12, 0});
    w.setFont({"DejaVu Sans", 14, 400, false, false, false, 0});
    w.text({20, 80}, std::string("x"));
    const emf_test::Metafile m = finished(w);
    const auto texts = itemsOf(m, Item::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(emf_test::utf8(texts[0]->text), text);
    EXPECT_EQ(texts[0]->text.size(), 9u) << "the clef takes two UTF-16 units";
    EXPECT_EQ(texts[0]->reference, (Point{20, 50}));
    EXPECT_EQ(texts[0]->dx, (std::vector<int32_t>{8, 4, 7, 4, 8, 9, 4, 12, 0}));
    // 30, 20, 10 with red in the low byte gives 0x1E140A.
    EXPECT_EQ(texts[0]->textColor, 0x1E140Au);
    EXPECT_EQ(emf_test::utf8(texts[0]->font.face), "DejaVu Sans");
    EXPECT_EQ(texts[0]->font.height, -11) << "a negative height is the em height";
    EXPECT_EQ(texts[0]->font.weight, 700);
    EXPECT_TRUE(texts[0]->font.italic);
    EXPECT_EQ(texts[1]->font.height, -14);
    EXPECT_TRUE(texts[1]->dx.empty());
    // Two texts share one text-align record but create two fonts, one for each setFont.
    EXPECT_EQ(m.count(emf_test::R_SETTEXTALIGN), 1u);
    EXPECT_EQ(m.count(emf_test::R_EXTCREATEFONTINDIRECTW), 2u);
}

TEST(EmfWriterTest, ABitmapIsOneRecordWithItsRowsBottomUp)
{
    // 3 x 2 pixels, blue-green-red triples, the top row first.
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, // top row and 3 bytes of stride
                              10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    EmfWriter w(50, 40, "Ombrel", "Bitmap");
    w.setStretchHalftone(true);
    // The destination is given as corners (5, 6)..(35, 26), so it reads back as a width of 30 and
    // a height of 20.
    w.bitmap({5, 6, 35, 26}, 3, 2, pixels, 12);
    const emf_test::Metafile m = finished(w);
    const auto bitmaps = itemsOf(m, Item::Bitmap);
    ASSERT_EQ(bitmaps.size(), 1u);
    const Item& b = *bitmaps[0];
    EXPECT_EQ(b.bitmapWidth, 3);
    EXPECT_EQ(b.bitmapHeight, 2) << "a positive height: rows bottom-up";
    EXPECT_EQ(b.bitCount, 24);
    EXPECT_EQ(b.dest.left, 5);
    EXPECT_EQ(b.dest.top, 6);
    EXPECT_EQ(b.dest.right, 30) << "destination width";
    EXPECT_EQ(b.dest.bottom, 20) << "destination height";
    // The stored rows come in reverse order: the image's bottom row first, each padded from 9 to
    // 12 bytes.
    const std::vector<uint8_t> rows = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, // each row padded to 4
                                       1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    EXPECT_EQ(b.bits, rows);
    // setStretchHalftone(true) must produce exactly one stretch-mode record.
    EXPECT_EQ(m.count(emf_test::R_SETSTRETCHBLTMODE), 1u);
}

TEST(EmfWriterTest, EachClipReplacesTheOneBefore)
{
    EmfWriter w(100, 100, "Ombrel", "Clip");
    const EmfPoint line[] = {{0, 0}, {99, 99}};
    w.setPen({EmfPen::Solid, 1, emfRgb(255, 0, 0)});
    w.setClipRect({10, 10, 50, 50});
    w.polyline(line, 2);
    // This pen is created while the first clip is in force and must still be selected once that
    // clip is replaced or cleared.
    w.setPen({EmfPen::Solid, 1, emfRgb(0, 255, 0)}); // created inside the clip, used after it
    w.setClipRect({20, 30, 90, 95});
    w.polyline(line, 2);
    w.setClipPolygons({{{0, 0}, {60, 0}, {0, 60}}});
    w.polyline(line, 2);
    w.clearClip();
    w.polyline(line, 2);
    // This clip is never cleared. finish() must close it, or the reader reports saved contexts
    // left at the end.
    w.setClipRect({1, 2, 3, 4}); // left open: the end closes it
    const emf_test::Metafile m = finished(w);
    const auto lines = itemsOf(m, Item::Lines);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[0]->clipped);
    EXPECT_EQ(lines[0]->clip.left, 10);
    EXPECT_EQ(lines[0]->clip.right, 50);
    // Pure red reads as 0x0000FF.
    EXPECT_EQ(lines[0]->pen.color, 0x0000FFu);
    EXPECT_TRUE(lines[1]->clipped);
    // Left is 20 either way, since max(10, 20) = 20. It is the bottom of 95, not min(50, 95) = 50,
    // that shows the clip was replaced.
    EXPECT_EQ(lines[1]->clip.left, 20) << "not the intersection with the first";
    EXPECT_EQ(lines[1]->clip.bottom, 95);
    EXPECT_EQ(lines[1]->pen.color, 0x00FF00u);
    EXPECT_TRUE(lines[2]->clipIsPath);
    EXPECT_FALSE(lines[3]->clipped);
    EXPECT_EQ(lines[3]->pen.color, 0x00FF00u) << "the pen is selected again after the clip";
    // The bounds of clipped drawing stay inside the clips.
    EXPECT_LE(m.bounds.right, 99);
}

TEST(EmfWriterTest, AFullTableOfObjectsNeverDeletesOneInUse)
{
    // More pens and brushes than the table holds, some held by the context the clip restores.
    EmfWriter w(300, 300, "Ombrel", "Objects");
    w.setPen({EmfPen::Solid, 1, emfRgb(7, 7, 7)});
    w.setBrush({false, emfRgb(9, 9, 9)});
    const EmfPoint square[] = {{0, 0}, {5, 0}, {5, 5}};
    w.polygon(square, 3);
    w.setClipRect({0, 0, 300, 300});
    // Three times as many pens and brushes as the table holds, so slots must be reused. Each
    // points at one short polygon, so every colour can be checked.
    for (int i = 0; i < 3 * EmfWriter::kMaxObjects; ++i) {
        w.setPen({EmfPen::Solid, 1, emfRgb(i % 256, i / 256, 1)});
        w.setBrush({false, emfRgb(1, i % 256, i / 256)});
        const EmfPoint at[] = {{i % 300, 0}, {i % 300, 10}, {i % 300 + 1, 10}};
        w.polygon(at, 3);
    }
    // The context restored here is the one saved at setClipRect, which holds the first pen and
    // brush. The reader reports a fault if either was deleted meanwhile.
    w.clearClip(); // brings back the first pen and brush: still alive
    w.setPen({EmfPen::Solid, 1, emfRgb(7, 7, 7)});
    w.setBrush({false, emfRgb(9, 9, 9)});
    w.polygon(square, 3);
    const emf_test::Metafile m = finished(w);
    // kMaxObjects slots plus the reserved entry 0.
    EXPECT_LE(m.handles, EmfWriter::kMaxObjects + 1);
    const auto polygons = itemsOf(m, Item::Polygons);
    // The first polygon, one for each pass of the loop, and the last.
    ASSERT_EQ(polygons.size(), size_t(3 * EmfWriter::kMaxObjects + 2));
    for (int i = 0; i < 3 * EmfWriter::kMaxObjects; ++i) {
        // The + 1 skips the polygon drawn before the loop. The ASSERT stops at the first wrong
        // colour instead of reporting thousands.
        const Item& it = *polygons[size_t(i) + 1];
        ASSERT_EQ(it.pen.color, emfRgb(i % 256, i / 256, 1)) << i;
        ASSERT_EQ(it.brush.color, emfRgb(1, i % 256, i / 256)) << i;
    }
    EXPECT_EQ(polygons.back()->pen.color, emfRgb(7, 7, 7));
    EXPECT_EQ(polygons.back()->brush.color, emfRgb(9, 9, 9));
}

TEST(EmfWriterTest, RefusalsNameTheFileAndTheReason)
{
    // An existing file, used both as a target that must survive the refusals and as a folder that
    // cannot be one.
    const std::string old = scratch("kept.emf");
    {
        std::ofstream out(old);
        out << "old";
    }
    const struct {
        const char* name;
        int width, height;
        std::string path;
        const char* reason;
    } cases[] = {
        {"no width", 0, 10, old, "0 x 10"},
        {"too wide", EmfWriter::kMaxSide + 1, 10, old, "32768 x 10"},
        {"a folder that is a file", 10, 10, old + "/under.emf", std::strerror(ENOTDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EmfWriter w(c.width, c.height, "Ombrel", "Refused");
        const EmfPoint line[] = {{0, 0}, {1, 1}};
        w.polyline(line, 2);
        std::string error;
        EXPECT_EQ(w.save(c.path, &error), -1);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // None of the refusals may have touched the existing file.
    EXPECT_EQ(ombrel_test::readFile(old), "old");

    // A finished picture takes no more drawing.
    EmfWriter w(10, 10, "Ombrel", "Done");
    w.finish();
    const EmfPoint line[] = {{0, 0}, {1, 1}};
    w.polyline(line, 2);
    EXPECT_FALSE(w.ok());
    EXPECT_TRUE(w.finish().empty());
}

} // namespace
