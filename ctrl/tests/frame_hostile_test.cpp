// Hostile frame and description files: each gives its code and reason, nothing is allocated from an
// unchecked size, the input files stay as they were, and a failed load keeps the frame's data.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "frame_test_support.h"

using namespace frametest;

namespace {

// Packs each value as its 4 bytes in host byte order, so {1, 2} gives an 8-byte string. The result
// can be written straight out as a binary data file.
std::string u32s(std::initializer_list<uint32_t> v)
{
    // The string is sized at 4 bytes per value up front, and the memcpy then fills every byte of
    // it.
    std::string out(v.size() * 4, '\0');
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
}

// Builds description text in three parts: a first line naming the data file in quotes, then the
// header line, then the attribute blocks as given. With the default empty blocks the result is a
// header-only description.
std::string dsc(const std::string& dataName, const std::string& header, const std::string& blocks = "")
{
    return "Description file for \"" + dataName + "\"\n" + header + "\n" + blocks;
}

struct Case {
    const char* label;
    std::map<std::string, std::string> files;
    // A target of "." points at the scratch folder itself, and "nothing.bin" is a file that is
    // never written.
    const char* target;  // the file handed to init, or to load when loadFlags is set
    uint32_t loadFlags;  // 0: init(target); else load(target, loadFlags) into a 3 x 2 u32 frame
    // The return code that init or load must give.
    int code;
    const char* reason;  // a part of the error text
};

// The table of bad inputs. Each case's files are written into a fresh folder of their own. Each
// case then names the one file that is handed to init or load.
std::vector<Case> hostileCases()
{
    // Describes a 3 x 2 frame, which matches the 6 values of sixValues (24 bytes), so only the
    // part a case spoils is wrong.
    const std::string okHeader = "format = 33 width = 3 height = 2";
    const std::string sixValues = u32s({1, 2, 3, 4, 5, 6});
    // A single token of 10 << 20 = 10485760 digits. It serves as a number beyond any integer range
    // and as a line of ten megabytes.
    const std::string tenMegaDigits(10u << 20, '7');
    // Worked sizes for the cases below. 65536 x 65536 = 2^32, which is 0 in 32 bits. 40000 x 40000
    // = 1600000000 pixels fits in 32 bits, so by its label only the byte count overflows.
    // u32[2147483647] needs 8589934588 bytes, and char[2000000000] dwarfs a description of a few
    // dozen bytes. 40000 is above the i16 maximum of 32767. 30000 x 30000 gives the 900000000
    // items expected. In the 3 x 2 sparse cases: x 3, index 6 and y 2 are each one past the last
    // valid position. The cut binary record ends after one byte of its value. Seven records exceed
    // six pixels even though every index is valid.
    return {
        {"dimensions beyond 32 bits", {{"f.dsc", dsc("f.bin", "format = 33 width = 4294967295 height = 4294967295")}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT,
         "invalid frame size (4294967295 x 4294967295 pixels, more than the limit of 4294967295 bytes)"},
        {"pixel count wraps to 0", {{"f.dsc", dsc("f.bin", "format = 33 width = 65536 height = 65536")}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "invalid frame size (65536 x 65536 pixels, more than the limit of 4294967295 bytes)"},
        {"bytes beyond 32 bits", {{"f.dsc", dsc("f.bin", "format = 65 width = 40000 height = 40000")}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "invalid frame size (40000 x 40000 pixels, more than the limit of 4294967295 bytes)"},
        {"zero width", {{"f.dsc", dsc("f.bin", "format = 33 width = 0 height = 2")}, {"f.bin", sixValues}}, "f.dsc", 0,
         FRAME_ERR_SIZE, "Invalid frame size"},
        {"attribute bytes beyond 32 bits",
         {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\nu32[2147483647]\n1 \n\n")}, {"f.bin", sixValues}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "Invalid data in desc. file"},
        {"attribute far larger than its file",
         {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\nchar[2000000000]\nx\n\n")}, {"f.bin", sixValues}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "Invalid data in desc. file"},
        {"negative count", {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\ni32[-1]\n\n\n")}, {"f.bin", sixValues}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT, "Invalid data in desc. file"},
        {"unknown type", {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\nU32[1]\n1 \n\n")}, {"f.bin", sixValues}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT, "Invalid data in desc. file"},
        {"value not a number", {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\ni32[2]\n1 x \n\n")}, {"f.bin", sixValues}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT, "Data conversion error in desc. file"},
        {"value out of range", {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\ni16[1]\n40000 \n\n")}, {"f.bin", sixValues}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT, "Data conversion error in desc. file"},
        {"10 MB number", {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"\"):\nu32[1]\n" + tenMegaDigits + "\n\n")}, {"f.bin", sixValues}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT, "Data conversion error in desc. file"},
        {"header without quotes", {{"f.dsc", "Description file for f.bin\n" + okHeader + "\n"}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "header reading failed"},
        {"header cut short", {{"f.dsc", "Description file for \"f.bin\"\nformat = 33 width = 3"}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "header reading failed"},
        {"attribute without closing quote",
         {{"f.dsc", dsc("f.bin", okHeader, "\"a (\"d\"):\ni32[1]\n1 \n\n")}, {"f.bin", sixValues}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "invalid format of attribute"},
        {"description cut in a block", {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"d\"):\ni32")}, {"f.bin", sixValues}},
         "f.dsc", 0, FRAME_ERR_DSC_FORMAT, "invalid format of attribute"},
        {"garbage after the blocks",
         {{"f.dsc", dsc("f.bin", okHeader, "\"a\" (\"d\"):\ni32[1]\n1 \n\n%%%\n")}, {"f.bin", sixValues}}, "f.dsc", 0,
         FRAME_ERR_DSC_FORMAT, "invalid format of attribute"},
        {"format without any format bit", {{"f.dsc", dsc("f.bin", "format = 256 width = 3 height = 2")}}, "f.dsc", 0,
         TVK_ERR_GENERIC, "Unexpected error during frame operation."},
        {"data file missing", {{"f.dsc", dsc("f.bin", okHeader)}}, "f.dsc", 0, TVK_ERR_OPEN_READ, "Cannot open file"},
        {"huge frame, tiny dense binary file",
         {{"f.dsc", dsc("f.bin", "format = 33 width = 30000 height = 30000")}, {"f.bin", sixValues}}, "f.dsc", 0,
         FRAME_ERR_DATA_FORMAT, "invalid number of items"},
        {"huge frame, tiny dense text file",
         {{"f.dsc", dsc("f.txt", "format = 34 width = 30000 height = 30000")}, {"f.txt", "1 2\n"}}, "f.dsc", 0,
         FRAME_ERR_DATA_FORMAT, "(read items: 2, expected: 900000000)"},
        {"dense binary cut short", {{"f.dsc", dsc("f.bin", okHeader)}, {"f.bin", u32s({1, 2, 3, 4, 5})}}, "f.dsc", 0,
         FRAME_ERR_DATA_FORMAT, "invalid number of items"},
        {"dense text too few values", {{"f.dsc", dsc("f.txt", "format = 34 width = 3 height = 2")}, {"f.txt", "1 2 3\n4 5\n"}},
         "f.dsc", 0, FRAME_ERR_DATA_FORMAT, "(read items: 5, expected: 6)"},
        {"dense text 10 MB token", {{"f.txt", tenMegaDigits + "\n"}}, "f.txt", FSAVE_ASCII | FSAVE_U32,
         FRAME_ERR_DATA_FORMAT, "(read items: 0, expected: 6)"},
        {"text matrix 10 MB token", {{"m.txt", tenMegaDigits + "\n"}}, "m.txt", 0, FRAME_ERR_DATA_FORMAT,
         "it is not ASCII matrix"},
        {"binary without description", {{"b.bin", sixValues}}, "b.bin", 0, FRAME_ERR_DATA_FORMAT,
         "cannot read binary data file without corresponding description file"},
        {"sparse text x beyond width", {{"s.txt", "0\t0\t5\n3\t1\t7\n"}}, "s.txt", FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEXY,
         FRAME_ERR_DATA_FORMAT, "dimensions of frame were exceeded"},
        {"sparse text index beyond frame", {{"s.txt", "6\t1\n"}}, "s.txt", FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEX,
         FRAME_ERR_DATA_FORMAT, "dimensions of frame were exceeded"},
        {"sparse text record cut", {{"s.txt", "0\t0\t5\n1\t1"}}, "s.txt", FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEXY,
         FRAME_ERR_DATA_FORMAT, "invalid number of items"},
        {"sparse text corrupt", {{"s.txt", "0\t0\t5\n1\tx\t3\n"}}, "s.txt", FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEXY,
         FRAME_ERR_DATA_FORMAT, "invalid number of items"},
        {"sparse binary y beyond height", {{"s.bin", u32s({0, 0, 5, 1, 2, 7})}}, "s.bin",
         FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEXY, FRAME_ERR_DATA_FORMAT, "dimensions of frame were exceeded"},
        {"sparse binary huge index", {{"s.bin", u32s({0xFFFFFFFFu, 7})}}, "s.bin", FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEX,
         FRAME_ERR_DATA_FORMAT, "dimensions of frame were exceeded"},
        {"sparse binary record cut", {{"s.bin", u32s({0, 0, 5, 1, 1}) + "\x07"}}, "s.bin",
         FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEXY, FRAME_ERR_DATA_FORMAT, "invalid number of items"},
        {"missing file", {}, "nothing.bin", FSAVE_BINARY | FSAVE_U32, TVK_ERR_OPEN_READ, "Cannot open file"},
        {"a folder as file", {}, ".", FSAVE_ASCII | FSAVE_U32, TVK_ERR_OPEN_READ, "it is not a regular file"},
        {"sparse binary more records than pixels", {{"s.bin", u32s({0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 0, 7})}},
         "s.bin", FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEX, FRAME_ERR_DATA_FORMAT, "invalid number of items"},
        {"sparse text more records than pixels", {{"s.txt", "0 1\n1 2\n2 3\n3 4\n4 5\n5 6\n0 7\n"}}, "s.txt",
         FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEX, FRAME_ERR_DATA_FORMAT, "invalid number of items"},
    };
}

// For each case, the test loads into a frame that already holds known data. It checks the code and
// the reason, then checks that the frame is unchanged (for load) or still uninitialised (for
// init). Finally it checks that every input file is byte for byte as written.
TEST(FrameHostileInput, EachGivesItsCodeAndChangesNothing)
{
    // These values differ from the 1..6 in the files, so a load that wrote even part of the frame
    // would show here.
    const std::vector<uint32_t> before{11, 22, 33, 44, 55, 66};
    for (const Case& c : hostileCases()) {
        SCOPED_TRACE(c.label);
        const std::string dir = scratchDir();
        for (const auto& [name, bytes] : c.files)
            writeBytes(dir + "/" + name, bytes);
        const std::string target = dir + "/" + c.target;

        // A 3 x 2 u32 frame holds 6 x 4 = 24 bytes, which is exactly what setData is given.
        FramePtr f = newFrame(3, 2, TYPE_U32);
        ASSERT_EQ(f->setData(before.data(), 24), 0);
        int rc;
        if (c.loadFlags) {
            rc = f->load(target.c_str(), c.loadFlags);
            EXPECT_EQ(values<uint32_t>(*f), before); // a failed load keeps the frame's data
            EXPECT_EQ(f->getBuffType(), TYPE_U32);
        } else {
            rc = f->init(target.c_str(), false);
            // A failed init must leave the frame uninitialised rather than half built.
            EXPECT_FALSE(f->isInit());
        }
        EXPECT_EQ(rc, c.code) << f->getLastErr();
        // strstr matches a substring, so the reason in the table need only be part of the message.
        EXPECT_NE(std::strstr(f->getLastErr(), c.reason), nullptr) << f->getLastErr();
        // Reading the files back proves the failed operation wrote nothing into its inputs.
        for (const auto& [name, bytes] : c.files)
            EXPECT_EQ(readBytes(dir + "/" + name), bytes) << name;
        std::filesystem::remove_all(dir);
    }
}

// Files that are not regular, or far too large: each is refused at open, naming the file, within two
// seconds and a 1 GiB address space. Before, a FIFO blocked the open for ever, a device as sparse data
// was read without end, and a description linked to /dev/zero grew to half a gigabyte.
TEST(FrameHostileInput, NonRegularAndOversizedFilesAreRefusedAtOnce)
{
    // One case for a target that is not a regular file or is too large. Its extra files, links and
    // FIFOs are created in the scratch folder before the call.
    struct OutsideCase {
        const char* label;
        std::map<std::string, std::string> files;
        std::map<std::string, std::string> links; // name -> what it points to
        std::vector<std::string> fifos;
        const char* target;  // relative to the folder unless it starts with '/'
        uint32_t loadFlags;  // 0: init(target); else load(target, loadFlags) into a 3 x 2 u32 frame
        int code;
        const char* reason;
        const char* named;   // the file the message names
        // Zero leaves the target at the size it was written.
        uint64_t growTo = 0; // the target made this large (sparse: nothing of it goes to the disk)
    };
    const std::string u32Header = "format = 33 width = 3 height = 2";                   // dense binary u32
    const std::string sparseHeader = "format = 8225 width = 3 height = 2";              // sparse binary u32
    // Flags for loading a sparse binary file of [index, value] u32 records.
    const uint32_t sparseBinary = FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEX;
    const char* notRegular = "it is not a regular file";
    const std::vector<OutsideCase> cases = {
        {"description naming a link to /dev/zero", {{"f.dsc", dsc("z.bin", u32Header)}}, {{"z.bin", "/dev/zero"}}, {},
         "f.dsc", 0, TVK_ERR_OPEN_READ, notRegular, "z.bin"},
        {"description naming /dev/zero as sparse data", {{"f.dsc", dsc("z.bin", sparseHeader)}},
         {{"z.bin", "/dev/zero"}}, {}, "f.dsc", 0, TVK_ERR_OPEN_READ, notRegular, "z.bin"},
        {"description naming a FIFO", {{"f.dsc", dsc("p.bin", u32Header)}}, {}, {"p.bin"}, "f.dsc", 0,
         TVK_ERR_OPEN_READ, notRegular, "p.bin"},
        {"load of /dev/zero as sparse data", {}, {}, {}, "/dev/zero", sparseBinary, TVK_ERR_OPEN_READ, notRegular,
         "/dev/zero"},
        {"load of /dev/zero, format detected", {}, {}, {}, "/dev/zero", FSAVE_U32, TVK_ERR_OPEN_READ, notRegular,
         "/dev/zero"},
        {"load of a FIFO", {}, {}, {"p.txt"}, "p.txt", FSAVE_ASCII | FSAVE_U32, TVK_ERR_OPEN_READ, notRegular, "p.txt"},
        {"text matrix from a FIFO", {}, {}, {"p.txt"}, "p.txt", 0, TVK_ERR_OPEN_READ, notRegular, "p.txt"},
        {"description linked to /dev/zero", {}, {{"f.dsc", "/dev/zero"}}, {}, "f.dsc", 0, TVK_ERR_OPEN_READ,
         notRegular, "f.dsc"},
        {"description that is a FIFO", {}, {}, {"f.dsc"}, "f.dsc", 0, TVK_ERR_OPEN_READ, notRegular, "f.dsc"},
        {"data file whose description is a FIFO", {{"f.bin", u32s({1, 2, 3, 4, 5, 6})}}, {}, {"f.dsc"}, "f.bin", 0,
         FRAME_ERR_DATA_FORMAT, "cannot read binary data file without corresponding description file", "f.bin"},
        {"description above 64 MB", {{"big.dsc", dsc("f.bin", u32Header)}}, {}, {}, "big.dsc", 0, TVK_ERR_READ,
         "larger than 64 MB", "big.dsc", (uint64_t(64) << 20) + 1},
    };
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = scratchDir();
        for (const auto& [name, bytes] : c.files)
            writeBytes(dir + "/" + name, bytes);
        // Links are created after the files and may point outside the folder, as at /dev/zero.
        for (const auto& [name, to] : c.links)
            std::filesystem::create_symlink(to, dir + "/" + name);
        for (const std::string& name : c.fifos)
            ASSERT_EQ(::mkfifo((dir + "/" + name).c_str(), 0600), 0);
        // Absolute targets such as /dev/zero are used as they stand, and all others are placed in
        // the scratch folder.
        const std::string target = c.target[0] == '/' ? c.target : dir + "/" + c.target;
        // Growing to (64 << 20) + 1 = 67108865 bytes puts the description one byte past the 64 MB
        // limit.
        if (c.growTo)
            std::filesystem::resize_file(target, c.growTo);

        // The frame is created and used only inside the lambda. Only the text "<code> <message>"
        // comes out, so the checks below need nothing else.
        const std::string result = runBounded([&] {
            FramePtr f = newFrame(3, 2, TYPE_U32);
            const int rc = c.loadFlags ? f->load(target.c_str(), c.loadFlags) : f->init(target.c_str(), false);
            return std::to_string(rc) + " " + f->getLastErr();
        });
        // The trailing space makes the prefix check exact: a code of 1 cannot match a result that
        // starts "12 ".
        const std::string expected = std::to_string(c.code) + " ";
        EXPECT_EQ(result.compare(0, expected.size(), expected), 0) << result;
        EXPECT_NE(result.find(c.reason), std::string::npos) << result;
        EXPECT_NE(result.find(c.named), std::string::npos) << result;
        std::filesystem::remove_all(dir);
    }
}

// Resident memory of this process in bytes.
uint64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}

// A description naming a huge sparse frame beside a data file of few records: the load costs what the
// records fill, not what the description names. Before, the 82-byte description of 4 x 104000000 u32
// pixels beside an empty sparse binary file made the load allocate and clear 1.6 GB (6 to 19 seconds);
// the text form cost nothing already.
TEST(FrameHostileInput, HugeSparseFrameCostsWhatItsRecordsFill)
{
    // Starts with a space because it follows the format number in the header line.
    const std::string header = " width = 4 height = 104000000";
    // 4 x 104000000 = 416000000 pixels fits in 32 bits. The last index is 415999999, and 415999999
    // % 4 = 3 and 415999999 / 4 = 103999999 give its x and y.
    const uint32_t last = 4u * 104000000u - 1; // index of the last pixel (x 3, y 103999999)
    const struct {
        const char* label;
        uint32_t format;
        std::string data;
        // The no-record case expects 0 here, like every pixel without a record.
        uint32_t value; // of the last pixel
    } cases[] = {
        {"binary [x, y, value], no record", FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEXY, "", 0},
        {"binary [x, y, value], the last pixel", FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEXY, u32s({3, 103999999, 9}), 9},
        {"binary [index, value], the last pixel", FSAVE_BINARY | FSAVE_U32 | FSAVE_SPARSEX, u32s({last, 9}), 9},
        {"text [x, y, value], the last pixel", FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEXY, "3\t103999999\t9\n", 9},
        {"text [index, value], the last pixel", FSAVE_ASCII | FSAVE_U32 | FSAVE_SPARSEX,
         std::to_string(last) + "\t9\n", 9},
    };
    // One folder serves all cases, and each case overwrites f.dsc and f.dat.
    const std::string dir = scratchDir();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Gives, for example, "format = <flags> width = 4 height = 104000000" after the quoted
        // name f.dat.
        const std::string description = dsc("f.dat", "format = " + std::to_string(c.format) + header);
        writeBytes(dir + "/f.dsc", description);
        writeBytes(dir + "/f.dat", c.data);
        // Measured after the files are written and before init, so only the load and the pixel
        // reads count.
        const uint64_t before = residentBytes();
        FramePtr f = newFrame();
        ASSERT_EQ(f->init((dir + "/f.dsc").c_str(), false), 0) << f->getLastErr();
        uint32_t w = 0, h = 0;
        ASSERT_EQ(f->getSize(&w, &h), 0);
        EXPECT_EQ(w, 4u);
        EXPECT_EQ(h, 104000000u);
        void* data = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(f->getLockedBuffer(&data, &size, TvkFrameInfo::kWaitForever), 0);
        const auto* pixels = static_cast<const uint32_t*>(data);
        // Pixels no record names must read as 0, both at the start and in the middle of the frame.
        EXPECT_EQ(pixels[0], 0u);
        EXPECT_EQ(pixels[last / 2], 0u);
        EXPECT_EQ(pixels[last], c.value);
        ASSERT_EQ(f->unlock(), 0);
        // Resident memory can shrink between the two reads. Taking the smaller of before and the
        // current value keeps the difference from wrapping below zero, giving 0 in that case.
        const uint64_t grown = residentBytes() - std::min(before, residentBytes());
        // A full buffer would be 416000000 x 4 = 1664000000 bytes (about 1587 MB). The limit of
        // 256 MB only passes if the untouched pages of the buffer were never filled.
        EXPECT_LT(grown, uint64_t(256) << 20) << "resident memory grew by " << (grown >> 20) << " MB";
    }
}

// Relative link targets such as "real/f.dsc" resolve from the link's own folder. The name f.bin in
// the description reaches the data through a second link. Both links lead to regular files and
// must load normally.
TEST(FrameHostileInput, LinksToRegularFilesAreRead)
{
    const std::string dir = scratchDir();
    std::filesystem::create_directories(dir + "/real");
    writeBytes(dir + "/real/f.bin", u32s({1, 2, 3, 4, 5, 6}));
    writeBytes(dir + "/real/f.dsc", dsc("f.bin", "format = 33 width = 3 height = 2"));
    std::filesystem::create_symlink("real/f.dsc", dir + "/f.dsc");
    std::filesystem::create_symlink("real/f.bin", dir + "/f.bin");
    FramePtr f = newFrame();
    ASSERT_EQ(f->init((dir + "/f.dsc").c_str(), false), 0) << f->getLastErr();
    EXPECT_EQ(values<uint32_t>(*f), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

// The char count is text.size() + 1 = 10485761, one more than the 10485760 letters, for the
// terminating zero that the read-back below expects. init is given the binary file, and the
// description beside it is found and read.
TEST(FrameHostileInput, TenMegabyteTextValueIsAcceptedWhole)
{
    const std::string dir = scratchDir();
    const std::string text(10u << 20, 'a');
    writeBytes(dir + "/f.bin", u32s({1, 2, 3, 4, 5, 6}));
    writeBytes(dir + "/f.dsc", dsc("f.bin", "format = 33 width = 3 height = 2",
                                   "\"long\" (\"ten megabytes\"):\nchar[" + std::to_string(text.size() + 1) + "]\n" +
                                       text + "\n\n"));
    FramePtr f = newFrame();
    ASSERT_EQ(f->init((dir + "/f.bin").c_str(), false), 0) << f->getLastErr();
    // The buffer is prefilled with 'x', so a value copied short would leave a trailing 'x' and
    // fail the comparison.
    std::string back(text.size() + 1, 'x');
    // size passes in the buffer's capacity of 10485761 bytes.
    uint32_t size = uint32_t(back.size());
    ASSERT_EQ(f->getAttribData("long", back.data(), &size, nullptr), 0);
    EXPECT_EQ(back, text + '\0');
}

TEST(FrameHostileInput, BadArgumentsToFileOperations)
{
    FramePtr f = newFrame(2, 2, TYPE_U32);
    // A null or empty file name is refused as a parameter error by both save and load, and init
    // refuses a null name too.
    EXPECT_EQ(f->save(nullptr, FSAVE_BINARY), TVK_ERR_PARAM);
    EXPECT_EQ(f->save("", FSAVE_BINARY), TVK_ERR_PARAM);
    EXPECT_EQ(f->load(nullptr, FSAVE_BINARY), TVK_ERR_PARAM);
    EXPECT_EQ(f->init(static_cast<const char*>(nullptr), false), TVK_ERR_PARAM);
    // A 600-character name, used to check the error from save.
    const std::string tooLong(600, 'n');
    FramePtr g = newFrame(2, 2, TYPE_U32);
    EXPECT_EQ(g->save(tooLong.c_str(), FSAVE_BINARY), TVK_ERR_GENERIC); // no description name can be formed
}

} // namespace
