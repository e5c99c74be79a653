/*
 * Keeps a row-major grid of die states and currents and turns it into a text map and a metafile
 * picture. The constructor sizes both vectors to columns times rows. nextDie scans the grid for
 * the first untested die, record fills one cell, and tested, text and writeImage read the grid
 * back. writeFiles writes the text file first and the picture second, and stops at the first
 * failure with the reason left in error. validWaferName and dieTestName are free helpers for the
 * wafer's file names and each die's test name.
 */
#include "wafer_map.h"

#include <algorithm>
#include <cstdio>

#include "platform/file_write.h"
#include "platform/numbers.h"
#include "uikit/emf_writer.h"

namespace probing {

namespace {

// The side is shrunk below this only when the whole map would not fit a metafile's largest side.
constexpr int kDieSize = 40; // pixels of a die's square in the image, at most

// Any character other than the six state letters, including '.', gets the last colour, which the
// tests read as white.
EmfColor fillOf(char state)
{
    switch (state) {
    case 'A': return emfRgb(0x4c, 0xaf, 0x50);
    case 'B': return emfRgb(0xa5, 0xd6, 0xa7);
    case 'C': return emfRgb(0xff, 0xeb, 0x3b);
    case 'D': return emfRgb(0xff, 0x98, 0x00);
    case 'E': return emfRgb(0xf4, 0x43, 0x36);
    case 'X': return emfRgb(0x9e, 0x9e, 0x9e);
    default: return emfRgb(0xff, 0xff, 0xff);
    }
}

} // namespace

// Both sides are clamped to 1 .. 1000, so the vectors are never empty and index never overflows an
// int product. States start as '.', untested, and currents start as -1, not measured.
WaferMap::WaferMap(int columns, int rows)
    : columns_(std::clamp(columns, 1, 1000)), rows_(std::clamp(rows, 1, 1000)),
      states_(static_cast<size_t>(columns_) * rows_, '.'), currents_(states_.size(), -1.0)
{
}

// Each call rescans from the top-left, so it costs up to columns times rows steps. A die recorded
// out of order is simply skipped. Reversed only flips the column order: with 3 columns, k = 0, 1,
// 2 gives c = 2, 1, 0, and the rows still go top to bottom.
bool WaferMap::nextDie(bool reversed, int* column, int* row) const
{
    for (int r = 0; r < rows_; ++r)
        for (int k = 0; k < columns_; ++k) {
            const int c = reversed ? columns_ - 1 - k : k;
            if (states_[index(c, r)] == '.') {
                *column = c;
                *row = r;
                return true;
            }
        }
    return false;
}

// A die outside the grid is ignored without a report. Recording a die that is already tested
// overwrites both its state and its current.
void WaferMap::record(int column, int row, int chipClass, double currentMa)
{
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_)
        return;
    // Classes 0 .. 4 become 'A' .. 'E'. For example, 4 gives 'E', while 5 or -1 give 'X'.
    states_[index(column, row)] = chipClass >= 0 && chipClass < 5 ? static_cast<char>('A' + chipClass) : 'X';
    currents_[index(column, row)] = currentMa;
}

int WaferMap::tested() const
{
    // Counts every cell that is no longer '.', so the 'X' dies count as tested.
    return static_cast<int>(std::count_if(states_.begin(), states_.end(), [](char s) { return s != '.'; }));
}

std::string WaferMap::text() const
{
    std::string out;
    for (int r = 0; r < rows_; ++r) {
        // Rows are contiguous in states_, so a row is the columns_ characters that start at its
        // column-0 index. A 3 by 2 map with only (2,0) = 'E' gives "..E\n...\n".
        out.append(states_.begin() + static_cast<long>(index(0, r)), states_.begin() + static_cast<long>(index(0, r)) + columns_);
        out += '\n';
    }
    return out;
}

int WaferMap::writeImage(const std::string& path, bool showClass, bool showCurrent, std::string* error) const
{
    // Neighbouring squares share their outline; the whole map stays within a metafile's largest side.
    const int side = std::min(kDieSize, (EmfWriter::kMaxSide - 1) / std::max(columns_, rows_));
    // The extra pixel on each side holds the last column's right outline and the last row's bottom
    // outline. With 3 by 2 dies at side 40, the picture is 121 by 81.
    EmfWriter w(columns_ * side + 1, rows_ * side + 1, "Ombrel", "Wafer map");
    w.setPen({EmfPen::Solid, 1, emfRgb(0, 0, 0)});
    w.setTextColor(emfRgb(0, 0, 0));
    w.setTextAlign(EmfWriter::AlignCenter | EmfWriter::AlignBaseline);
    // The suite's own font face; a reader without it takes a face of its own.
    const EmfFont letterFont{"DejaVu Sans", side * 14 / kDieSize};
    const EmfFont currentFont{"DejaVu Sans", side * 10 / kDieSize};
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c) {
            const char s = states_[index(c, r)];
            const int32_t x = c * side;
            const int32_t y = r * side;
            w.setBrush({false, fillOf(s)});
            // The rectangle runs to x + side + 1, so each square's right and bottom edges fall on
            // the next square's left and top outline.
            w.rectangle({x, y, x + side + 1, y + side + 1});
            if (showClass && s != '.') {
                w.setFont(letterFont);
                w.text({x + side / 2, y + side * 16 / kDieSize}, std::string(1, s));
            }
            const double current = currents_[index(c, r)];
            // The current is shown only for a tested die with a non-negative current. It is
            // rounded to whole mA, so 150.4 prints as "150".
            if (showCurrent && s != '.' && current >= 0) {
                w.setFont(currentFont);
                w.text({x + side / 2, y + side * 34 / kDieSize}, plat::formatFixed(current, 0));
            }
        }
    return w.save(path, error);
}

int WaferMap::writeFiles(const std::string& folder, const std::string& wafer, bool showClass, bool showCurrent,
                         std::string* error) const
{
    const std::string base = folder + "/" + wafer;
    const std::string txt = text();
    // The short-circuit means the picture is attempted only after the text file succeeded. If the
    // picture fails, the new text file stays written.
    if (plat::replaceFile(base + ".txt", txt.data(), txt.size(), error) != 0 ||
        writeImage(base + ".emf", showClass, showCurrent, error) != 0)
        return -1;
    return 0;
}

bool validWaferName(const std::string& name)
{
    // Any "..", even inside a name such as "x..y", is refused along with '/'. This keeps folder +
    // "/" + wafer inside the folder for these separators.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return false;
    // Bytes below 0x20, such as a newline, are refused.
    return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string dieTestName(const std::string& wafer, int column, int row)
{
    char tail[48];
    // Column and row are shown one-based in at least two digits, and the letter repeats every 26
    // columns. For example, column 2 and row 11 give "_03(C)_12".
    std::snprintf(tail, sizeof tail, "_%02d(%c)_%02d", column + 1, static_cast<char>('A' + column % 26), row + 1);
    return wafer + tail;
}

} // namespace probing
