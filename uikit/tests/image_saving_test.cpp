// Image files as the formats define them, the GIF colours kept exactly, the refusals, and the save
// dialog's remembered choice.
#include "image_saving.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ombrel_test_support.h"

#include <QImage>

namespace {

// Builds a path inside one scratch folder, which is made on the first call and then reused. Every
// test writes its files side by side there, and a later save to the same name overwrites the
// earlier file.
std::string scratch(const std::string& name)
{
    static const std::string dir = ombrel_test::scratchDir("uikit-images");
    return dir + "/" + name;
}

// Reads at most n leading bytes in binary mode. The string is shrunk to the count actually read,
// so a short or missing file gives fewer bytes and can never equal a longer expected prefix. With
// n = 1 << 20 it also serves to compare whole small files.
std::string head(const std::string& path, size_t n)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(n, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(n));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Gives a 40 x 30 image with exactly min(colours, 1200) distinct colours, each pixel index taken
// modulo colours.
QImage sample(int colours)
{
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const int i = (y * 40 + x) % colours;
            // Red is i % 256, green 7i % 256, and blue adds 40 for each full 256 indices, so no
            // two indices share a colour. For example, i = 300 gives red 44, green 2100 % 256 = 52
            // and blue 40.
            image.setPixelColor(x, y, QColor(i % 256, (i * 7) % 256, i / 256 * 40));
        }
    return image;
}

TEST(ImageSavingTest, EachFormatWritesItsOwnKindOfFile)
{
    // Pairs each file name with the prefixes its format's files may begin with. The upper-case
    // ".JPG" checks that the format is picked from the extension regardless of case.
    const struct {
        const char* name;
        std::vector<std::string> magic; // any of them
    } cases[] = {
        {"a.png", {"\x89PNG"}},
        {"a.JPG", {"\xFF\xD8\xFF"}},
        {"a.bmp", {"BM"}},
        {"a.tif", {std::string("II*\0", 4), std::string("MM\0*", 4)}},
        {"a.tiff", {std::string("II*\0", 4), std::string("MM\0*", 4)}},
        {"a.gif", {"GIF8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch(c.name);
        ASSERT_EQ(saveBitmapFile(path.c_str(), sample(50)), 0);
        bool found = false;
        // Any one accepted prefix is enough. TIFF files may start in either byte order, so they
        // have two.
        for (const std::string& m : c.magic)
            found = found || head(path, m.size()) == m;
        EXPECT_TRUE(found);
        // Loading the file back through QImage shows that the whole file is a readable image, not
        // just a correct header.
        EXPECT_FALSE(QImage(QString::fromStdString(path)).isNull());
    }
}

TEST(ImageSavingTest, GifKeepsUpTo256ColoursExactly)
{
    // 2 and 256 colours fit a GIF palette and must come back pixel for pixel. For 1000 colours the
    // file only has to save and keep its size, because the comparison loop below stops at once
    // when colours exceeds 256.
    for (int colours : {2, 256, 1000}) {
        SCOPED_TRACE(colours);
        // Every round writes the same name, so each save replaces the previous round's GIF.
        const std::string path = scratch("colours.gif");
        const QImage image = sample(colours);
        ASSERT_EQ(saveBitmapFile(path.c_str(), image), 0);
        const QImage back(QString::fromStdString(path));
        ASSERT_EQ(back.size(), image.size());
        // Alpha is masked off (& 0xFFFFFF), so only the three colour channels must match.
        for (int y = 0; colours <= 256 && y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(back.pixel(x, y) & 0xFFFFFF, image.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    }
}

TEST(ImageSavingTest, RefusalsAndFailuresKeepTheOldFile)
{
    // A first PNG whose bytes are recorded, so that every refused or failing save below can be
    // checked not to have touched it.
    const std::string old = scratch("kept.png");
    ASSERT_EQ(saveBitmapFile(old.c_str(), sample(3)), 0);
    const std::string before = head(old, 1 << 20);
    // Names with no extension, an empty extension or a non-bitmap extension (.emf, .txt) are
    // refused with -2. A write into an impossible folder and an empty image both fail with -1.
    const struct {
        std::string path;
        QImage image;
        int expected;
    } cases[] = {
        {scratch("file."), sample(3), -2},
        {scratch("a.emf"), sample(3), -2},
        {scratch("a.txt"), sample(3), -2},
        {scratch("noext"), sample(3), -2},
        {old + "/under.png", sample(3), -1}, // a folder that is a regular file (root may write anywhere else)
        {old, QImage(), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(saveBitmapFile(c.path.c_str(), c.image), c.expected);
    }
    // The kept file is byte for byte as it was, including after the empty image aimed at its own
    // path.
    EXPECT_EQ(head(old, 1 << 20), before);
    // A refused ".emf" name creates no file at all.
    EXPECT_FALSE(std::filesystem::exists(scratch("a.emf")));
    // A null path is refused with -2, the same code as an unrecognised name.
    EXPECT_EQ(saveBitmapFile(nullptr, sample(3)), -2);
}

TEST(ImageSavingTest, SaveDialogOpensWithTheFormatChosenLast)
{
    // The handler stands in for the dialog. It records each request, answers with a GIF path and
    // the format index held in answer, and returns confirm as the user's OK or cancel.
    std::vector<SaveDialogRequest> asked;
    int answer = 5;
    bool confirm = true;
    // setSaveDialogHandler returns the handler it replaces, and that handler is put back at the
    // end of the test.
    const SaveDialogHandler previous = setSaveDialogHandler([&](const SaveDialogRequest& r, QString& path, int& chosen) {
        asked.push_back(r);
        path = QStringLiteral("/tmp/x.gif");
        chosen = answer;
        return confirm;
    });
    QString path;
    // The first request opens on index 1 (PNG), as nothing has been chosen yet. The answer of 5
    // (GIF) becomes the remembered choice.
    ASSERT_EQ(getSaveImagePath(nullptr, path), 0);
    EXPECT_EQ(path, QStringLiteral("/tmp/x.gif"));
    ASSERT_EQ(getSaveImagePath(nullptr, path), 0);
    // A cancelled dialog makes getSaveImagePath return 1. Its answer of 1 is not remembered: the
    // fourth request still opens on index 5.
    confirm = false;
    answer = 1;
    EXPECT_EQ(getSaveImagePath(nullptr, path), 1);
    confirm = true;
    ASSERT_EQ(getSaveImagePath(nullptr, path), 0);
    ASSERT_EQ(asked.size(), 4u);
    // The formats in the suite's order, the metafile second. Several patterns are parted by blanks, as
    // the dialog reads them ("*.tif *.tiff" shows .tif and .tiff files).
    const QStringList filters = {
        "PNG Portable Network Graphics (*.png)",
        "EMF Windows Enhanced Metafile (*.emf)",
        "BMP Windows Bitmap (*.bmp)",
        "TIFF Tagged Image File Format (*.tif *.tiff)",
        "GIF CompuServe Graphics Interchange (*.gif)",
        "JPG JPEG (*.jpg *.jpeg *.jpe *.jfif)",
        "ASCII text files (*.txt)",
        "All files (*.*)",
    };
    // The filter list is checked on the first request only.
    EXPECT_EQ(asked[0].filters, filters);
    const struct {
        int selected;
        const char* suffix;
        const char* name;
    } expected[] = {{1, "png", "*.png"}, {5, "gif", "*.gif"}, {5, "gif", "*.gif"}, {5, "gif", "*.gif"}};
    // Each request must open with the remembered index and the suffix and name pattern of that
    // format.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(asked[i].selected, expected[i].selected);
        EXPECT_EQ(asked[i].defaultSuffix, QString::fromLatin1(expected[i].suffix));
        EXPECT_EQ(asked[i].defaultName, QString::fromLatin1(expected[i].name));
    }

    // The frame-data dialog: the form chosen gives the frame-file flags.
    const uint32_t flags[] = {2, 0x2002, 0x1002, 1, 0x2001, 0x1001, 2};
    // The same handler answers the frame-data dialog. Each of the seven forms must yield its own
    // flag word; forms 1 and 7 give the same value.
    for (int form = 1; form <= 7; ++form) {
        answer = form;
        uint32_t got = 0;
        ASSERT_EQ(getSaveDataPath(nullptr, path, got), 0);
        EXPECT_EQ(got, flags[form - 1]) << "form " << form;
    }
    // Restores the handler that was set before this test.
    setSaveDialogHandler(previous);
}

} // namespace
