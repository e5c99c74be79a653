// Frame files and description files: round trips over every format, golden files, the rules of saving
// (conversion, append, no description, no file) and of loading (description match, text matrices).
// Also run under a comma-decimal locale.
#include <cmath>
#include <cstring>

#include "blocked_save_cases.h"
#include "frame_test_support.h"
#include "platform/syserror.h"

using namespace frametest;

namespace {

// Width and height differ, so a loader that swapped them would fail the size checks below.
constexpr uint32_t kW = 5;
constexpr uint32_t kH = 3;

// A small non-square frame with negative, zero and large values; doubles that need all their digits.
FramePtr sampleFrame(int type)
{
    // The frame starts at 5 by 3 in the given type, and setData then fills all 15 elements; its
    // size argument is in bytes (sizeof v), not elements.
    FramePtr f = newFrame(kW, kH, type);
    if (type == TYPE_I16) {
        // Both i16 extremes are included, so any sign or width slip in a conversion shows up as a
        // changed value.
        const int16_t v[kW * kH] = {-32768, -1, 0, 1, 32767, 0, 0, 1234, -5, 0, 7, 0, 0, 0, 300};
        EXPECT_EQ(f->setData(v, sizeof v), 0);
    } else if (type == TYPE_U32) {
        // 4294967295 and 4000000000 are above the i32 maximum, so a path that went through a
        // signed 32-bit value would change them.
        const uint32_t v[kW * kH] = {0, 1, 4294967295u, 123456789, 0, 0, 65536, 0, 7, 0, 0, 0, 2, 3, 4000000000u};
        EXPECT_EQ(f->setData(v, sizeof v), 0);
    } else {
        // 0.1 + 0.2, -1/3 and 1/7 need all 17 significant digits to come back bit for bit, 1.5e20
        // does not fit a u32, and 1e-7 tests small exponents.
        const double v[kW * kH] = {-12.5, 0, 1.5e20, 0.1 + 0.2, -1.0 / 3, 0, 0, 65535, -7, 0, 1e-7, 0, 0, 0, 1.0 / 7};
        EXPECT_EQ(f->setData(v, sizeof v), 0);
    }
    return f;
}

// One attribute of every type.
void addEveryAttribute(TvkFrameInfo& f)
{
    const int32_t b[2] = {1, 0};
    const uint8_t bytes[2] = {0, 255};
    const int16_t i16[3] = {-32768, 0, 32767};
    const uint16_t u16[2] = {0, 65535};
    const int32_t i32[2] = {-2147483647 - 1, 5};
    const uint32_t u32[1] = {4294967295u};
    const float fl[2] = {0.1f, -3.5e30f};
    const double d[3] = {0.123456789012345, -1e-300, 2.5};
    const char str[8] = "str";
    // The fifth argument is an element count: here two bools held as int32, and further down six
    // chars for "hello" with its terminating zero.
    ASSERT_EQ(f.addAttrib("bool", "a bool", TYPE_BOOL, b, 2, 0), 0);
    // The quotes in the description check that text files escape them and read them back
    // unchanged.
    ASSERT_EQ(f.addAttrib("char", "text with \"quotes\"", TYPE_CHAR, "hello", 6, 0), 0);
    // An empty description must also survive a round trip.
    ASSERT_EQ(f.addAttrib("uchar", "", TYPE_UCHAR, "world", 6, 0), 0);
    ASSERT_EQ(f.addAttrib("byte", "bytes", TYPE_BYTE, bytes, 2, 0), 0);
    ASSERT_EQ(f.addAttrib("i16", "shorts", TYPE_I16, i16, 3, 0), 0);
    ASSERT_EQ(f.addAttrib("u16", "DACs", TYPE_U16, u16, 2, 0), 0);
    ASSERT_EQ(f.addAttrib("i32", "ints", TYPE_I32, i32, 2, 0), 0);
    ASSERT_EQ(f.addAttrib("u32", "uints", TYPE_U32, u32, 1, 0), 0);
    ASSERT_EQ(f.addAttrib("float", "floats", TYPE_FLOAT, fl, 2, 0), 0);
    ASSERT_EQ(f.addAttrib("double", "doubles", TYPE_DOUBLE, d, 3, 0), 0);
    ASSERT_EQ(f.addAttrib("string", "string type", TYPE_STRING, str, 2, 0), 0);
}

// The defaulted == compares description, type and raw bytes, so whole attribute maps can be
// compared with a single EXPECT_EQ.
struct AttribValue {
    std::string description;
    int type;
    std::vector<uint8_t> bytes;
    bool operator==(const AttribValue&) const = default;
};

// Walks the attributes with a cursor from getFirstAttrib through getNextAttrib, and keys each one
// by its name with a copy of its data.
std::map<std::string, AttribValue> attributesOf(TvkFrameInfo& f)
{
    std::map<std::string, AttribValue> out;
    int cursor;
    _ExtFrameAttrib a;
    // The loop stops at the first non-zero return, which covers both the end of the list and an
    // error.
    for (int rc = f.getFirstAttrib(&cursor, &a); rc == 0; rc = f.getNextAttrib(&cursor, &a)) {
        AttribValue v{a.description, a.type, std::vector<uint8_t>(a.size)};
        // size goes in as the buffer's byte count and may come back smaller; it is not used after
        // the call.
        uint32_t size = a.size;
        if (f.getAttribData(a.name, v.bytes.data(), &size, nullptr) != 0)
            v.bytes.clear(); // a name longer than the record holds: the caller checks it by its full name
        out[a.name] = v;
    }
    return out;
}

// Any type other than i16 and u32 is labelled "double"; the label is used only in traces and file
// names.
const char* typeLabel(int t) { return t == TYPE_I16 ? "i16" : t == TYPE_U32 ? "u32" : "double"; }

// Six formats, three types and with or without a description give 36 cases, each written to its
// own file, frame0.dat to frame35.dat.
TEST(FrameFiles, RoundTripOverEveryFormat)
{
    const std::string dir = scratchDir();
    struct Format {
        const char* label;
        uint32_t flags;
    } formats[] = {
        {"binary dense", FSAVE_BINARY},
        {"binary xy", FSAVE_BINARY | FSAVE_SPARSEXY},
        {"binary index", FSAVE_BINARY | FSAVE_SPARSEX},
        {"text dense", FSAVE_ASCII},
        {"text xy", FSAVE_ASCII | FSAVE_SPARSEXY},
        {"text index", FSAVE_ASCII | FSAVE_SPARSEX},
    };
    int n = 0;
    for (const Format& fmt : formats) {
        for (int type : {TYPE_I16, TYPE_U32, TYPE_DOUBLE}) {
            for (bool withDsc : {true, false}) {
                SCOPED_TRACE(testing::Message() << fmt.label << " " << typeLabel(type) << (withDsc ? " with" : " without")
                                                << " description");
                const std::string file = dir + "/frame" + std::to_string(n++) + ".dat";
                FramePtr src = sampleFrame(type);
                addEveryAttribute(*src);
                // FSAVE_NODSC is added only in the cases without a description.
                const uint32_t flags = fmt.flags | (withDsc ? 0 : FSAVE_NODSC);
                ASSERT_EQ(src->save(file.c_str(), flags), 0) << src->getLastErr();
                // No type bit was passed to save, so the recorded flags are expected to be the
                // given ones plus the bit of the buffer's type.
                const uint32_t saved = flags | (type == TYPE_I16 ? FSAVE_I16 : type == TYPE_U32 ? FSAVE_U32 : FSAVE_DOUBLE);
                EXPECT_EQ(src->getFileFlags(), saved);
                // The data file name is kept exactly as it was passed to save.
                EXPECT_EQ(src->getDataFileName(), file);

                FramePtr back = newFrame();
                if (withDsc) {
                    ASSERT_EQ(back->init(file.c_str(), false), 0) << back->getLastErr();
                    EXPECT_EQ(attributesOf(*back), attributesOf(*src));
                    EXPECT_EQ(back->getFileFlags(), saved);
                    // The description sits next to the data file with its extension replaced, so
                    // frame0.dat pairs with frame0.dsc.
                    EXPECT_EQ(back->getDscFileName(), file.substr(0, file.size() - 3) + "dsc");
                    char name[512];
                    back->getName(name);
                    // The name is the file name without its folder; dir.size() + 1 also drops the
                    // slash.
                    EXPECT_EQ(name, file.substr(dir.size() + 1));
                } else {
                    // Without a description the frame must know its size; the flags give the rest.
                    ASSERT_EQ(back->init(kW, kH, TYPE_DOUBLE, false), 0);
                    ASSERT_EQ(back->load(file.c_str(), saved), 0) << back->getLastErr();
                    // With no description read, the loaded frame has no attributes.
                    EXPECT_TRUE(attributesOf(*back).empty());
                }
                uint32_t w = 0, h = 0;
                ASSERT_EQ(back->getSize(&w, &h), 0);
                EXPECT_EQ(w, kW);
                EXPECT_EQ(h, kH);
                EXPECT_EQ(back->getBuffType(), type);
                // Raw buffer bytes are compared, so even the doubles must read back bit for bit
                // from text.
                EXPECT_EQ(frameBytes(*back), frameBytes(*src));
                // A load must not leave an extra reference on the frame.
                EXPECT_EQ(back->getRefCount(), 1u);
            }
        }
    }
}

// A dense text file without a description is read as a whitespace-separated matrix; i16 is not
// among the cases.
TEST(FrameFiles, DenseTextWithoutDescriptionLoadsAsTextMatrix)
{
    const std::string dir = scratchDir();
    struct Case {
        int type;
        int loadedType;
        uint32_t flags;
    } cases[] = {{TYPE_U32, TYPE_U32, FSAVE_ASCII | FSAVE_U32}, {TYPE_DOUBLE, TYPE_DOUBLE, FSAVE_ASCII | FSAVE_DOUBLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(typeLabel(c.type));
        const std::string file = dir + "/m" + typeLabel(c.type) + ".txt";
        FramePtr src = sampleFrame(c.type);
        ASSERT_EQ(src->save(file.c_str(), FSAVE_ASCII | FSAVE_NODSC), 0);
        // FSAVE_NODSC leaves no .dsc file beside the data.
        EXPECT_FALSE(exists(dir + "/m" + typeLabel(c.type) + ".dsc"));
        FramePtr back = newFrame();
        ASSERT_EQ(back->init(file.c_str(), false), 0) << back->getLastErr();
        EXPECT_EQ(back->getBuffType(), c.loadedType);
        EXPECT_EQ(back->getFileFlags(), c.flags);
        // For doubles this holds only if the text carries every significant digit.
        EXPECT_EQ(frameBytes(*back), frameBytes(*src));
    }
}

TEST(FrameFiles, GoldenCrLfPairLoadsToKnownFrame)
{
    // The golden pair's files use CR LF line endings, so the description reader must accept them.
    FramePtr f = newFrame();
    ASSERT_EQ(f->init("tests/data/frames/golden_crlf.bin", false), 0) << f->getLastErr();
    uint32_t w, h;
    ASSERT_EQ(f->getSize(&w, &h), 0);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(f->getBuffType(), TYPE_U32);
    EXPECT_EQ(values<uint32_t>(*f), (std::vector<uint32_t>{0, 1, 2, 65536, 4294967295u, 77}));
    // 33 is also what a binary save of a u32 frame records (see the next test).
    EXPECT_EQ(f->getFileFlags(), 33u);
    char text[512];
    f->getLogPath(text);
    // The log path is whatever the description holds; it is not checked against the disk.
    EXPECT_STREQ(text, ".../frames");
    f->getName(text);
    EXPECT_STREQ(text, "golden_crlf.bin");

    const auto attrs = attributesOf(*f);
    ASSERT_EQ(attrs.size(), 6u);
    // The lambda reads an attribute's bytes as elements of the sample's type, and the element
    // count comes from the byte count.
    auto as = [&](const char* name, auto sample) {
        using T = decltype(sample);
        const auto& b = attrs.at(name).bytes;
        std::vector<T> v(b.size() / sizeof(T));
        std::memcpy(v.data(), b.data(), b.size());
        return v;
    };
    EXPECT_EQ(as("Tvk clock", 0.0), std::vector<double>{0.12346}); // five significant digits in old files
    EXPECT_EQ(as("DACs", uint16_t()), (std::vector<uint16_t>{1, 2, 65535}));
    EXPECT_EQ(as("Flags", int32_t()), (std::vector<int32_t>{1, 0}));
    // The bool attribute is read as int32 values, one per flag.
    EXPECT_EQ(attrs.at("Flags").type, TYPE_BOOL);
    EXPECT_EQ(as("Polarity", int32_t()), std::vector<int32_t>{-1});
    EXPECT_EQ(attrs.at("Polarity").description, "Detector polarity (0 negative, 1 positive)");
    const auto& interface = attrs.at("Interface").bytes;
    // The stored value keeps its terminating zero: four bytes for "USB".
    EXPECT_EQ(std::string(interface.begin(), interface.end()), std::string("USB\0", 4));
    const auto& note = attrs.at("Note");
    EXPECT_EQ(note.description, "");
    EXPECT_EQ(note.bytes, std::vector<uint8_t>(8, 0)); // empty value
}

// The description must match the golden file byte for byte, so its layout and number formatting
// are fixed.
TEST(FrameFiles, SavedU32FrameGivesGoldenDescriptionAndExactDataFile)
{
    const std::string dir = scratchDir();
    FramePtr f = newFrame(3, 2, TYPE_U32);
    const uint32_t v[6] = {0, 1, 2, 65536, 4294967295u, 77};
    ASSERT_EQ(f->setData(v, sizeof v), 0);
    const int32_t polarity = 1;
    const double clock = 0.5;
    const uint16_t dacs[3] = {1, 2, 65535};
    ASSERT_EQ(f->addAttrib("Polarity", "Detector polarity (0 negative, 1 positive)", TYPE_I32, &polarity, 1, 0), 0);
    ASSERT_EQ(f->addAttrib("Tvk clock", "Tarvik clock [MHz]", TYPE_DOUBLE, &clock, 1, 0), 0);
    ASSERT_EQ(f->addAttrib("DACs", "DACs values of all chips", TYPE_U16, dacs, 3, 0), 0);
    ASSERT_EQ(f->addAttrib("Interface", "Tarvik interface", TYPE_UCHAR, "USB", 4, 0), 0);
    ASSERT_EQ(f->save((dir + "/frame.bin").c_str(), FSAVE_BINARY), 0) << f->getLastErr();

    EXPECT_EQ(readBytes(dir + "/frame.dsc"), readBytes("tests/data/frames/golden_saved_u32.dsc"));
    const std::string data = readBytes(dir + "/frame.bin");
    // A dense binary file has no header: 3 × 2 pixels × 4 bytes = 24 bytes.
    ASSERT_EQ(data.size(), 3u * 2u * 4u);
    // The data is written in the buffer's own byte order, identical to the source array.
    EXPECT_EQ(std::memcmp(data.data(), v, sizeof v), 0);
    EXPECT_EQ(f->getFileFlags(), 33u);
    EXPECT_EQ(f->getDscFileName(), dir + "/frame.dsc");
}

// Saving with a different type bit converts only what is written to the file.
TEST(FrameFiles, SavingConvertsWithoutTouchingTheBuffer)
{
    const std::string dir = scratchDir();
    FramePtr f = newFrame(3, 2, TYPE_I16);
    const int16_t v[6] = {-1, 0, 2, 3, 4, 5};
    ASSERT_EQ(f->setData(v, sizeof v), 0);
    ASSERT_EQ(f->save((dir + "/a.txt").c_str(), FSAVE_ASCII | FSAVE_U32), 0);
    // The i16 value -1 is written as a u32, giving 4294967295; values are separated by spaces, and
    // each row of 3 ends with a newline.
    EXPECT_EQ(readBytes(dir + "/a.txt"), "4294967295 0 2\n3 4 5\n");
    EXPECT_EQ(f->getBuffType(), TYPE_I16);
    EXPECT_EQ(values<int16_t>(*f), std::vector<int16_t>(v, v + 6));

    FramePtr d = newFrame(2, 1, TYPE_DOUBLE);
    // Doubles are written so that they read back exactly (not cut to five digits or six decimals).
    const double dv[2] = {0.123456, -1e-5};
    ASSERT_EQ(d->setData(dv, sizeof dv), 0);
    ASSERT_EQ(d->save((dir + "/d.txt").c_str(), FSAVE_ASCII | FSAVE_NODSC), 0);
    // Each double is written in the shortest form that reads back exactly, with a two-digit
    // exponent (-1e-05).
    EXPECT_EQ(readBytes(dir + "/d.txt"), "0.123456 -1e-05\n");
    ASSERT_EQ(d->save((dir + "/s.txt").c_str(), FSAVE_ASCII | FSAVE_SPARSEXY | FSAVE_NODSC), 0);
    // Sparse xy text gives x, y and value separated by tabs, one line per pixel that is not 0.
    EXPECT_EQ(readBytes(dir + "/s.txt"), "0\t0\t0.123456\n1\t0\t-1e-05\n");

    // Several type bits: exactly the type written is recorded, so the file loads back.
    FramePtr u = sampleFrame(TYPE_U32);
    // Given both u32 and double bits, the double type is the one written and recorded.
    ASSERT_EQ(u->save((dir + "/multi.bin").c_str(), FSAVE_BINARY | FSAVE_U32 | FSAVE_DOUBLE), 0);
    EXPECT_EQ(u->getFileFlags(), uint32_t(FSAVE_BINARY | FSAVE_DOUBLE));
    FramePtr back = newFrame();
    ASSERT_EQ(back->init((dir + "/multi.bin").c_str(), false), 0) << back->getLastErr();
    EXPECT_EQ(back->getBuffType(), TYPE_DOUBLE);
    // The loaded double values, compared as u32, match the source.
    EXPECT_EQ(values<uint32_t>(*back), values<uint32_t>(*u));
}

// Sparse binary records, worked out by hand: little-endian u32 positions ([x, y] or y * width + x), then
// the value in the frame's type, for each pixel that is not 0 in row order. An 11-pixel row is read as a
// group of 8 and a tail of 3, so both paths are covered; -0.0 counts as 0.
TEST(FrameFiles, SparseBinaryRecordsAreExactlyTheNonZeroPixels)
{
    const std::string dir = scratchDir();
    // Gives the low `bytes` bytes of v, least significant first; le(0x8000, 2), for example, is
    // the bytes 00 80.
    const auto le = [](uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xFF);
        return out;
    };
    // Pixels (x, y): (1, 0), (9, 0) in the tail, (0, 1), (10, 1) the row's last; the rest 0.
    const int16_t i16[22] = {0, 5, 0, 0, 0, 0, 0, 0, 0, -1, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, -32768};
    const uint32_t u32[22] = {0, 5, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 65536};
    // -0.0 at positions 0, 2 and 20 must be skipped like 0; -2 replaces the i16 -1, and 0.5 tests
    // a value with a fraction.
    const double f64[22] = {-0.0, 5, -0.0, 0, 0, 0, 0, 0, 0, -2, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, -0.0, 0.5};
    // 5.0, -2.0, 7.0 and 0.5 as IEEE doubles.
    const uint64_t d5 = 0x4014000000000000, dm2 = 0xC000000000000000, d7 = 0x401C000000000000,
                   dhalf = 0x3FE0000000000000;
    struct Case {
        const char* name;
        int type;
        const void* data;
        uint32_t form;
        std::string bytes;
    };
    // The index form uses y × 11 + x: pixel (0, 1) is 11 and pixel (10, 1) is 21.
    const Case cases[] = {
        {"i16 xy", TYPE_I16, i16, FSAVE_SPARSEXY,
         le(1, 4) + le(0, 4) + le(5, 2) + le(9, 4) + le(0, 4) + le(0xFFFF, 2) + le(0, 4) + le(1, 4) + le(7, 2) +
             le(10, 4) + le(1, 4) + le(0x8000, 2)},
        {"i16 index", TYPE_I16, i16, FSAVE_SPARSEX,
         le(1, 4) + le(5, 2) + le(9, 4) + le(0xFFFF, 2) + le(11, 4) + le(7, 2) + le(21, 4) + le(0x8000, 2)},
        {"u32 xy", TYPE_U32, u32, FSAVE_SPARSEXY,
         le(1, 4) + le(0, 4) + le(5, 4) + le(9, 4) + le(0, 4) + le(0xFFFFFFFF, 4) + le(0, 4) + le(1, 4) + le(7, 4) +
             le(10, 4) + le(1, 4) + le(65536, 4)},
        {"u32 index", TYPE_U32, u32, FSAVE_SPARSEX,
         le(1, 4) + le(5, 4) + le(9, 4) + le(0xFFFFFFFF, 4) + le(11, 4) + le(7, 4) + le(21, 4) + le(65536, 4)},
        {"double xy", TYPE_DOUBLE, f64, FSAVE_SPARSEXY,
         le(1, 4) + le(0, 4) + le(d5, 8) + le(9, 4) + le(0, 4) + le(dm2, 8) + le(0, 4) + le(1, 4) + le(d7, 8) +
             le(10, 4) + le(1, 4) + le(dhalf, 8)},
        {"double index", TYPE_DOUBLE, f64, FSAVE_SPARSEX,
         le(1, 4) + le(d5, 8) + le(9, 4) + le(dm2, 8) + le(11, 4) + le(d7, 8) + le(21, 4) + le(dhalf, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePtr f = newFrame(11, 2, c.type);
        // The byte count is 22 elements times the element size: 44, 88 or 176.
        ASSERT_EQ(f->setData(c.data, uint32_t(22 * (c.type == TYPE_I16 ? 2 : c.type == TYPE_U32 ? 4 : 8))), 0);
        // Each case writes the same file name and replaces the previous case's file.
        ASSERT_EQ(f->save((dir + "/r.bin").c_str(), FSAVE_BINARY | c.form | FSAVE_NODSC), 0) << f->getLastErr();
        EXPECT_EQ(readBytes(dir + "/r.bin"), c.bytes);
    }
}

// A frame that is all zeros has no sparse records, so its data file is empty; the description
// still gives the 4 by 4 size.
TEST(FrameFiles, SparseAllZeroFrameWritesAnEmptyFile)
{
    const std::string dir = scratchDir();
    FramePtr f = newFrame(4, 4, TYPE_U32);
    ASSERT_EQ(f->save((dir + "/z.bin").c_str(), FSAVE_BINARY | FSAVE_SPARSEXY), 0);
    EXPECT_EQ(readBytes(dir + "/z.bin"), "");
    FramePtr back = newFrame();
    ASSERT_EQ(back->init((dir + "/z.bin").c_str(), false), 0) << back->getLastErr();
    // Loading the empty data file must give 16 zeros, not an error.
    EXPECT_EQ(values<uint32_t>(*back), std::vector<uint32_t>(16, 0));
}

TEST(FrameFiles, NoFileAndNoDescriptionFlags)
{
    const std::string dir = scratchDir();
    FramePtr f = sampleFrame(TYPE_U32);
    // FSAVE_NOFILE reports success but writes neither file; the empty folder proves it.
    EXPECT_EQ(f->save((dir + "/n.bin").c_str(), FSAVE_BINARY | FSAVE_NOFILE), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    ASSERT_EQ(f->save((dir + "/n.bin").c_str(), FSAVE_BINARY | FSAVE_NODSC), 0);
    EXPECT_FALSE(exists(dir + "/n.dsc"));
    FramePtr back = newFrame();
    // A binary file without its description cannot be opened by name alone, and the failed init
    // leaves the frame uninitialised.
    EXPECT_EQ(back->init((dir + "/n.bin").c_str(), false), FRAME_ERR_DATA_FORMAT);
    EXPECT_NE(std::strstr(back->getLastErr(), "cannot read binary data file without corresponding description file"),
              nullptr);
    EXPECT_FALSE(back->isInit());
}

// The width is the number of values on the first line, and one fractional value such as 1.5 makes
// the whole matrix double; 0x22 and 0x42 differ only in the type bit.
TEST(FrameFiles, TextMatrixGivesWidthFromFirstLineAndTypeFromFractions)
{
    const std::string dir = scratchDir();
    struct Case {
        const char* text;
        int code;
        uint32_t width, height;
        int type;
        uint32_t flags;
    } cases[] = {
        {"1 2 3 4\n5 6 7 8\n9 10 11 12\n", 0, 4, 3, TYPE_U32, 0x22},
        {"1 2 3 4\r\n5 1.5 7 8\r\n9 10 11 12\r\n", 0, 4, 3, TYPE_DOUBLE, 0x42},
        {"1\t2\n3\t4", 0, 2, 2, TYPE_U32, 0x22},
        {"1 2 3\n4 5\n", FRAME_ERR_DATA_FORMAT, 0, 0, 0, 0},      // ragged
        {"1 2\n3 4\n+ 5\n", FRAME_ERR_DATA_FORMAT, 0, 0, 0, 0},   // a value that does not parse, then more
        {"1 2\nx 4\n", FRAME_ERR_DATA_FORMAT, 0, 0, 0, 0},        // a letter
        {"\n1 2\n", TVK_ERR_GENERIC, 0, 0, 0, 0},                 // width 0
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string file = dir + "/t" + std::to_string(i++) + ".txt";
        writeBytes(file, c.text);
        FramePtr f = newFrame();
        ASSERT_EQ(f->init(file.c_str(), false), c.code) << f->getLastErr();
        // Cases that fail are checked only for their error code.
        if (c.code)
            continue;
        uint32_t w, h;
        ASSERT_EQ(f->getSize(&w, &h), 0);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(f->getBuffType(), c.type);
        EXPECT_EQ(f->getFileFlags(), c.flags);
    }
}

TEST(FrameFiles, DescriptionMustNameTheDataFile)
{
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    FramePtr f = sampleFrame(TYPE_U32);
    ASSERT_EQ(f->save((dir + "/a/f.bin").c_str(), FSAVE_BINARY), 0);

    // Moved together: still a pair.
    std::filesystem::rename(dir + "/a/f.bin", dir + "/b/f.bin");
    std::filesystem::rename(dir + "/a/f.dsc", dir + "/b/f.dsc");
    FramePtr back = newFrame();
    ASSERT_EQ(back->init((dir + "/b/f.bin").c_str(), false), 0) << back->getLastErr();
    EXPECT_EQ(frameBytes(*back), frameBytes(*f));
    // Opening by the description's path also works and points the frame at the data file it names.
    ASSERT_EQ(back->init((dir + "/b/f.dsc").c_str(), false), 0) << back->getLastErr(); // by its description
    EXPECT_EQ(back->getDataFileName(), dir + "/b/f.bin");

    // Renamed: the header still names f.bin, so g.bin is tried as a text matrix.
    std::filesystem::rename(dir + "/b/f.bin", dir + "/b/g.bin");
    std::filesystem::rename(dir + "/b/f.dsc", dir + "/b/g.dsc");
    // The renamed description still names f.bin, so it does not pair with g.bin; the binary
    // content then fails to parse as text.
    EXPECT_EQ(back->init((dir + "/b/g.bin").c_str(), false), FRAME_ERR_DATA_FORMAT);
    // An init that fails leaves the frame uninitialised, even though the earlier init had
    // succeeded.
    EXPECT_FALSE(back->isInit());
}

TEST(FrameFiles, DescriptionFieldsOfAnyLengthAndWithLineBreaksReadBack)
{
    const std::string dir = scratchDir();
    FramePtr f = newFrame(2, 2, TYPE_U32);
    const std::string longName(300, 'N');
    const std::string longDesc(1000, 'D');
    // With 5000 values of i / 7, the saved value line runs far beyond 16384 characters, as the
    // comment below notes.
    std::vector<double> many(5000);
    for (size_t i = 0; i < many.size(); ++i)
        many[i] = double(i) / 7.0; // a value line far beyond 16384 characters
    const std::string multiLine = "line one\nline two\n\n\"quoted\" text\n\n\nlast\n";
    ASSERT_EQ(f->addAttrib(longName.c_str(), longDesc.c_str(), TYPE_DOUBLE, many.data(), uint32_t(many.size()), 0), 0);
    // A null data pointer with a count of 1 still creates the attribute.
    ASSERT_EQ(f->addAttrib("emptydesc", "", TYPE_I32, nullptr, 1, 0), 0);
    ASSERT_EQ(f->addAttrib("emptyvalue", "no text", TYPE_CHAR, "", 1, 0), 0);
    // An attribute with no elements must also round-trip.
    ASSERT_EQ(f->addAttrib("noelements", "count 0", TYPE_U32, nullptr, 0, 0), 0);
    ASSERT_EQ(f->addAttrib("lines", "text with line breaks", TYPE_CHAR, multiLine.c_str(),
                           uint32_t(multiLine.size() + 1), 0),
              0);
    // Three chars without a terminating zero must come back as the same three bytes.
    ASSERT_EQ(f->addAttrib("unterminated", "no zero", TYPE_CHAR, "abc", 3, 0), 0);
    ASSERT_EQ(f->addAttrib("zz", "last one", TYPE_CHAR, "end\n", 5, 0), 0);
    ASSERT_EQ(f->save((dir + "/f.bin").c_str(), FSAVE_BINARY), 0) << f->getLastErr();

    FramePtr back = newFrame();
    ASSERT_EQ(back->init((dir + "/f.bin").c_str(), false), 0) << back->getLastErr();
    EXPECT_EQ(attributesOf(*back), attributesOf(*f));
    std::vector<double> again(many.size());
    uint32_t size = uint32_t(again.size() * sizeof(double));
    // The size is in bytes: 5000 × 8 = 40000.
    ASSERT_EQ(back->getAttribData(longName.c_str(), again.data(), &size, nullptr), 0);
    EXPECT_EQ(again, many);
}

// A value given a size that is no whole number of elements (setAttribData allows it) loses none of its
// bytes in the description file: the started element is written whole, zero-filled.
TEST(FrameFiles, ValueOfPartialElementsKeepsItsLastBytes)
{
    const std::string dir = scratchDir();
    struct Case {
        _Data_Types type;
        std::vector<uint8_t> value;    // set with setAttribData
        std::vector<uint8_t> readBack; // the value after saving and loading
    };
    // Six i32 bytes become 8: the started second element gets two zero bytes; three u16 bytes
    // become 4; the last case is whole and unchanged.
    const std::vector<Case> cases = {
        {TYPE_I32, {1, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 2, 0, 0, 0}},
        {TYPE_U16, {7, 0, 9}, {7, 0, 9, 0}},
        {TYPE_STRING, {'a', 'b', 'c', 'd', 'e', 'f'}, {'a', 'b', 'c', 'd', 'e', 'f', 0, 0}},
        {TYPE_I32, {1, 0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        FramePtr f = newFrame(2, 1, TYPE_U32);
        // The attribute is made with one element, and setAttribData then gives it the case's byte
        // count.
        ASSERT_EQ(f->addAttrib("v", "partial", c.type, nullptr, 1, 0), 0);
        ASSERT_EQ(f->setAttribData("v", c.value.data(), uint32_t(c.value.size())), 0);
        ASSERT_EQ(f->save((dir + "/p.bin").c_str(), FSAVE_BINARY), 0) << f->getLastErr();
        FramePtr back = newFrame();
        ASSERT_EQ(back->init((dir + "/p.bin").c_str(), false), 0) << back->getLastErr();
        // The buffer of 64 bytes is large enough for every case; size comes back as the value's
        // byte count, and the vector is cut to it.
        std::vector<uint8_t> got(64);
        uint32_t size = uint32_t(got.size());
        ASSERT_EQ(back->getAttribData("v", got.data(), &size, nullptr), 0);
        got.resize(size);
        EXPECT_EQ(got, c.readBack);
    }
}

TEST(FrameFiles, AppendAddsFramesAndLoadReadsTheFirst)
{
    const std::string dir = scratchDir();
    const std::string file = dir + "/series.bin";
    FramePtr a = sampleFrame(TYPE_U32);
    FramePtr b = newFrame(kW, kH, TYPE_U32);
    ASSERT_EQ(a->save(file.c_str(), FSAVE_BINARY | FSAVE_APPEND), 0);
    ASSERT_EQ(b->save(file.c_str(), FSAVE_BINARY | FSAVE_APPEND), 0);
    // Two appended frames of 15 u32 values: 2 × 15 × 4 = 120 bytes.
    EXPECT_EQ(readBytes(file).size(), 2u * kW * kH * 4);
    FramePtr back = newFrame(kW, kH, TYPE_U32);
    // Loading with explicit flags into a 5 by 3 frame reads only the first frame's worth of bytes.
    ASSERT_EQ(back->load(file.c_str(), FSAVE_BINARY | FSAVE_U32), 0) << back->getLastErr();
    EXPECT_EQ(frameBytes(*back), frameBytes(*a));

    if (exists("/dev/full")) { // every write fails there
        EXPECT_EQ(a->save("/dev/full", FSAVE_BINARY | FSAVE_APPEND | FSAVE_NODSC), TVK_ERR_WRITE);
        EXPECT_NE(std::strstr(a->getLastErr(), "Error occurred while writing to file \"/dev/full\""), nullptr);
        EXPECT_EQ(a->getDataFileName(), file); // unchanged by the failed save
    }
}

TEST(FrameFiles, FailedSaveLeavesEarlierFilesIntact)
{
    const std::string dir = scratchDir();
    FramePtr f = sampleFrame(TYPE_U32);

    // A data file named *.dsc would overwrite its own description.
    EXPECT_EQ(f->save((dir + "/x.dsc").c_str(), FSAVE_BINARY), TVK_ERR_PARAM);
    EXPECT_EQ(f->save((dir + "/x.DSC").c_str(), FSAVE_ASCII | FSAVE_NODSC), TVK_ERR_PARAM);
    EXPECT_TRUE(std::filesystem::is_empty(dir));

    // The data file cannot replace a folder (it cannot be opened for writing): the new description is
    // never put in place.
    std::filesystem::create_directories(dir + "/d.bin");
    EXPECT_EQ(f->save((dir + "/d.bin").c_str(), FSAVE_BINARY), TVK_ERR_OPEN_WRITE);
    EXPECT_FALSE(exists(dir + "/d.dsc"));
    writeBytes(dir + "/d.dsc", "an earlier description");
    // A text save fails the same way, and a description already on disk is left as it was.
    EXPECT_EQ(f->save((dir + "/d.bin").c_str(), FSAVE_ASCII), TVK_ERR_OPEN_WRITE);
    EXPECT_EQ(readBytes(dir + "/d.dsc"), "an earlier description");

    // A folder that does not exist: nothing is written, the earlier pair elsewhere is untouched.
    ASSERT_EQ(f->save((dir + "/ok.bin").c_str(), FSAVE_BINARY), 0);
    const std::string dsc = readBytes(dir + "/ok.dsc");
    const std::string data = readBytes(dir + "/ok.bin");
    EXPECT_EQ(f->save((dir + "/missing/ok.bin").c_str(), FSAVE_BINARY), TVK_ERR_OPEN_WRITE);
    // A failed save keeps the data file name of the last successful save.
    EXPECT_EQ(f->getDataFileName(), dir + "/ok.bin");
    EXPECT_EQ(readBytes(dir + "/ok.dsc"), dsc);
    EXPECT_EQ(readBytes(dir + "/ok.bin"), data);
    for (const auto& e : std::filesystem::directory_iterator(dir)) // no temporary files left
        EXPECT_EQ(e.path().string().find(".~tmp"), std::string::npos) << e.path();

    FramePtr empty = newFrame();
    // A frame that was never initialised cannot be saved.
    EXPECT_EQ(empty->save((dir + "/e.bin").c_str(), FSAVE_BINARY), FRAME_ERR_NOT_INIT);
}

// A save that reports failure leaves both old files byte for byte, whichever of them is blocked, in every
// form and mode of saving; the frame's message names the blocked file and gives the system's reason. (The
// description's name taken by a folder used to fail only after the new data had replaced the old.)
TEST(FrameFiles, BlockedSaveKeepsTheOldPair)
{
    // Dense binary, dense text, sparse index and append, against every blocking case.
    const uint32_t forms[] = {FSAVE_BINARY, FSAVE_ASCII, FSAVE_BINARY | FSAVE_SPARSEX, FSAVE_BINARY | FSAVE_APPEND};
    int n = 0;
    for (const ombrel_test::BlockedSave& c : ombrel_test::blockedSaves()) {
        for (uint32_t flags : forms) {
            if ((flags & FSAVE_APPEND) && !c.folderError && std::string(c.blocked) == "f.bin")
                continue; // appending to a file makes no new entry in its folder: that save may succeed
            SCOPED_TRACE(std::string(c.label) + ", flags " + std::to_string(flags));
            // Each combination gets its own numbered folder, so no case sees another's files.
            ombrel_test::BlockedSaveFolder folder(c, scratchDir() + "/" + std::to_string(n++));
            // Some file systems cannot refuse writes into a folder; then the rest of the test is
            // skipped.
            if (!folder.ready())
                GTEST_SKIP() << "the file system cannot refuse writing into a folder";
            FramePtr f = sampleFrame(TYPE_U32);
            ASSERT_EQ(f->save((folder.dir() + "/f.bin").c_str(), flags), TVK_ERR_OPEN_WRITE);
            // The folder's state after the failed save must equal its state before.
            EXPECT_EQ(folder.now(), folder.before());
            // A blocked name taken by a folder gives EISDIR; otherwise the expected code is the
            // one an unwritable folder gives.
            const int err = c.folderError ? EISDIR : ombrel_test::unwritableFolderError();
            EXPECT_NE(std::string(f->getLastErr())
                          .find("Cannot open file \"" + folder.dir() + "/" + c.blocked +
                                "\" for writing: " + plat::systemErrorText(err) + "."),
                      std::string::npos)
                << f->getLastErr();
            // This frame was never saved successfully, so its data file name stays empty.
            EXPECT_EQ(f->getDataFileName(), "");
        }
    }
}

// With flags 0, load must find both the format and the type itself.
TEST(FrameFiles, LoadDetectsFormatAndTypeWhenNotGiven)
{
    const std::string dir = scratchDir();
    struct Case {
        int savedType;
        uint32_t saveFlags;
        int loadedType;
    } cases[] = {
        {TYPE_I16, FSAVE_BINARY, TYPE_I16},
        {TYPE_U32, FSAVE_BINARY, TYPE_U32},
        {TYPE_DOUBLE, FSAVE_BINARY, TYPE_DOUBLE},
        {TYPE_U32, FSAVE_ASCII, TYPE_U32},
        {TYPE_DOUBLE, FSAVE_ASCII, TYPE_DOUBLE},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i);
        const std::string file = dir + "/f" + std::to_string(i++);
        FramePtr src = sampleFrame(c.savedType);
        ASSERT_EQ(src->save(file.c_str(), c.saveFlags | FSAVE_NODSC), 0);
        // The frame is made as i16, but the load switches it to the type the file holds.
        FramePtr back = newFrame(kW, kH, TYPE_I16);
        // The frame has 15 pixels, so the binary sizes differ by type: 30 bytes for i16, 60 for
        // u32, 120 for double.
        ASSERT_EQ(back->load(file.c_str(), 0), 0) << back->getLastErr();
        EXPECT_EQ(back->getBuffType(), c.loadedType);
        EXPECT_EQ(frameBytes(*back), frameBytes(*src));
    }
    FramePtr wrongSize = newFrame(4, 4, TYPE_U32);
    // f0 is 30 bytes of i16; for 16 pixels no type fits (32, 64 or 128 bytes), so the load fails.
    EXPECT_EQ(wrongSize->load((dir + "/f0").c_str(), 0), TVK_ERR_GENERIC); // binary of no matching size
    FramePtr empty = newFrame();
    // Without a description, a frame with no size cannot load at all.
    EXPECT_EQ(empty->load((dir + "/f0").c_str(), 0), FRAME_ERR_NOT_INIT);
}

} // namespace
