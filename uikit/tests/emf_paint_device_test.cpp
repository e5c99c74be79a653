// The metafile paint device under a painter's state: transformations map the points, clips follow the
// painter through save and restore and switch off, a transparent image lands on white as one bitmap, and a
// size out of range writes nothing and says so.
#include "emf_paint_device.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ombrel_test_support.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "emf_reader.h"

namespace {

using emf_test::Item;
using emf_test::Point;

// Each test binary gets one scratch directory: the static runs scratchDir only on the first call.
// Its name differs from the writer test's, so the two suites never share files.
std::string scratch(const std::string& name)
{
    static const std::string dir = ombrel_test::scratchDir("uikit-emf-device");
    return dir + "/" + name;
}

// Saves a 200 x 100 picture through saveEmfFile, which must return 0; its error text is shown if
// it does not. The file is then read back. Each reader fault becomes a test failure, but the
// metafile is still returned so the caller's own checks run.
emf_test::Metafile paintAndRead(const std::string& name, const std::function<void(QPainter&)>& paint)
{
    const std::string path = scratch(name);
    std::string error;
    EXPECT_EQ(saveEmfFile(path, 200, 100, QStringLiteral("Test"), paint, &error), 0) << error;
    emf_test::Metafile m = emf_test::readEmf(ombrel_test::readFile(path));
    for (const std::string& f : m.faults)
        ADD_FAILURE() << f;
    return m;
}

// The pointers point into m.items, so they are only valid while m lives.
std::vector<const Item*> lines(const emf_test::Metafile& m)
{
    std::vector<const Item*> out;
    for (const Item& it : m.items)
        if (it.kind == Item::Lines)
            out.push_back(&it);
    return out;
}

TEST(EmfPaintDeviceTest, TransformsAndClipsFollowThePainter)
{
    const emf_test::Metafile m = paintAndRead("state.emf", [](QPainter& p) {
        p.setPen(QPen(Qt::blue, 0));
        p.translate(10, 20);
        p.scale(2, 2);
        // With translate(10, 20) and then scale(2, 2), a point maps to (10 + 2x, 20 + 2y). So (1,
        // 1) becomes (12, 22) and (5, 3) becomes (20, 26).
        p.drawLine(QPointF(1, 1), QPointF(5, 3));       // 1: (12, 22) - (20, 26)
        p.setClipRect(QRect(0, 0, 30, 10));              // device (10, 20) .. (70, 40)
        p.save();
        // In logical units the intersection is x 10..30 and y 0..10. In device units that is (30,
        // 20)..(70, 40): the new left edge 10 maps to 30, and the old right edge 30 maps to 70.
        p.setClipRect(QRect(10, 0, 40, 10), Qt::IntersectClip); // device (30, 20) .. (70, 40)
        p.drawLine(0, 0, 1, 0);                          // 2
        p.restore();
        p.drawLine(0, 0, 1, 0);                          // 3: the clip before save
        p.setClipping(false);
        p.drawLine(0, 0, 1, 0);                          // 4: none
        p.resetTransform();
        p.setClipPath([] {
            QPainterPath path;
            path.addEllipse(QRectF(0, 0, 50, 50));
            return path;
        }());
        p.drawLine(0, 0, 1, 0);                          // 5: a clip path
    });
    const auto l = lines(m);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_EQ(l[0]->lists[0], (std::vector<Point>{{12, 22}, {20, 26}}));
    // The reader keeps red in the low byte, so pure blue reads as 0xFF0000.
    EXPECT_EQ(l[0]->pen.color, 0xFF0000u) << "blue";
    EXPECT_FALSE(l[0]->clipped);
    // Each row gives the index into l (the second, third and fourth drawn lines) and the clip
    // expected there. Right and bottom are the values as the reader stores them.
    const struct {
        size_t line;
        bool clipped;
        int left, top, right, bottom;
    } clips[] = {{1, true, 30, 20, 70, 40}, {2, true, 10, 20, 70, 40}, {3, false, 0, 0, 0, 0}};
    for (const auto& c : clips) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(l[c.line]->clipped, c.clipped);
        if (c.clipped) {
            EXPECT_FALSE(l[c.line]->clipIsPath);
            EXPECT_EQ(l[c.line]->clip.left, c.left);
            EXPECT_EQ(l[c.line]->clip.top, c.top);
            EXPECT_EQ(l[c.line]->clip.right, c.right);
            EXPECT_EQ(l[c.line]->clip.bottom, c.bottom);
        }
    }
    // After resetTransform the ellipse becomes a path clip, so only the flag is checked; a path
    // has no rectangle to compare.
    EXPECT_TRUE(l[4]->clipIsPath);
}

TEST(EmfPaintDeviceTest, ATransparentImageIsOneBitmapOnWhite)
{
    // The image is 4 x 2 pixels, all fully transparent except the top-left one.
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(0, 0, QColor(10, 20, 30)); // top left, opaque
    const emf_test::Metafile m = paintAndRead("image.emf", [&](QPainter& p) {
        p.drawImage(QRect(100, 50, 40, 20), image);
    });
    std::vector<const Item*> bitmaps;
    for (const Item& it : m.items)
        if (it.kind == Item::Bitmap)
            bitmaps.push_back(&it);
    ASSERT_EQ(bitmaps.size(), 1u);
    const Item& b = *bitmaps[0];
    EXPECT_EQ(b.bitmapWidth, 4);
    EXPECT_EQ(b.bitmapHeight, 2);
    // The reader's dest holds x, y, width and height. So right and bottom are the 40 x 20 size of
    // QRect(100, 50, 40, 20), not its corner.
    EXPECT_EQ(b.dest.left, 100);
    EXPECT_EQ(b.dest.top, 50);
    EXPECT_EQ(b.dest.right, 40);
    EXPECT_EQ(b.dest.bottom, 20);
    // 2 rows of 4 pixels x 3 bytes = 12 bytes per row. 12 is already a multiple of 4, so no row
    // padding is added.
    ASSERT_EQ(b.bits.size(), 2u * 12);
    // Rows are stored bottom-up, so the first three bytes are the bottom row's first pixel. It is
    // transparent, so it was flattened onto white.
    EXPECT_EQ(std::vector<int>(b.bits.begin(), b.bits.begin() + 3), (std::vector<int>{255, 255, 255}))
        << "bottom row: transparent, on white";
    // Byte 12 starts the second stored row, which is the image's top row. QColor(10, 20, 30) reads
    // back as 30, 20, 10 because the order is blue, green, red.
    EXPECT_EQ(std::vector<int>(b.bits.begin() + 12, b.bits.begin() + 15), (std::vector<int>{30, 20, 10}))
        << "top row, first pixel: blue, green, red";
}

TEST(EmfPaintDeviceTest, ASizeOutOfRangeWritesNothing)
{
    // The three cases are a zero width, a negative height and a width of 40000. For each,
    // saveEmfFile must return -2 without ever calling the paint callback, and must name the path
    // in its error. No file may be created; the same path is reused for every case.
    for (const QSize size : {QSize(0, 10), QSize(10, -1), QSize(40000, 10)}) {
        SCOPED_TRACE(size.width());
        const std::string path = scratch("refused.emf");
        std::string error;
        bool painted = false;
        EXPECT_EQ(saveEmfFile(path, size.width(), size.height(), QStringLiteral("Refused"),
                              [&](QPainter&) { painted = true; }, &error),
                  -2);
        EXPECT_FALSE(painted);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

} // namespace
