// A small reader of enhanced metafiles for the tests, written from the format's public description and
// on purpose independent of the writer (its own record numbers and layouts): it walks the records,
// checks the file's frame (record sizes, header counts, the end record), keeps the device context's
// objects, saved states and clip as a player would, and hands out what was drawn with the state it was
// drawn in. Faults are collected as texts rather than thrown.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace emf_test {

// Record types (the format's numbers).
enum : uint32_t {
    R_HEADER = 1,
    R_POLYGON = 3,
    R_POLYLINE = 4,
    R_POLYPOLYLINE = 7,
    R_POLYPOLYGON = 8,
    R_EOF = 14,
    R_SETBKMODE = 18,
    R_SETPOLYFILLMODE = 19,
    R_SETSTRETCHBLTMODE = 21,
    R_SETTEXTALIGN = 22,
    R_SETTEXTCOLOR = 24,
    R_INTERSECTCLIPRECT = 30,
    R_SAVEDC = 33,
    R_RESTOREDC = 34,
    R_SELECTOBJECT = 37,
    R_CREATEPEN = 38,
    R_CREATEBRUSHINDIRECT = 39,
    R_DELETEOBJECT = 40,
    R_RECTANGLE = 43,
    R_BEGINPATH = 59,
    R_ENDPATH = 60,
    R_SELECTCLIPPATH = 67,
    R_STRETCHDIBITS = 81,
    R_EXTCREATEFONTINDIRECTW = 82,
    R_EXTTEXTOUTW = 84,
    // The four 16-bit point records (86 to 91) are numbered above every 32-bit poly record.
    // readEmf relies on this with its type >= R_POLYGON16 test.
    R_POLYGON16 = 86,
    R_POLYLINE16 = 87,
    R_POLYPOLYLINE16 = 90,
    R_POLYPOLYGON16 = 91,
};

struct Point {
    int32_t x = 0, y = 0;
    // The defaulted comparison lets tests compare whole vectors of points with EXPECT_EQ.
    bool operator==(const Point&) const = default;
};
struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // as stored
    // All four edges count as inside.
    bool contains(const Point& p) const { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; }
};

struct Pen {
    uint32_t style = 0;
    int32_t width = 0;
    // emfRgb(1, 2, 3), for example, reads back as 0x030201.
    uint32_t color = 0; // red in the low byte
};
struct Brush {
    uint32_t style = 0; // 0 solid, 1 null
    uint32_t color = 0;
};
struct Font {
    int32_t height = 0;
    int32_t weight = 0;
    bool italic = false;
    std::u16string face;
};

// What a drawing record drew, with the state it was drawn in.
struct Item {
    // kind groups the records. type keeps the exact record number, so tests can tell a 16-bit
    // record from a 32-bit one.
    enum Kind { Lines, Polygons, Rectangle, Text, Bitmap } kind = Lines;
    uint32_t type = 0;
    Rect bounds;
    std::vector<std::vector<Point>> lists; // Lines, Polygons; Rectangle: its two corners
    Pen pen;
    Brush brush;
    Font font;
    uint32_t textColor = 0;
    Point reference;          // Text
    std::u16string text;      // Text
    std::vector<int32_t> dx;  // Text
    int32_t bitmapWidth = 0, bitmapHeight = 0, bitCount = 0; // Bitmap
    Rect dest;                // Bitmap: x, y, width, height of the destination
    // The pixel bytes exactly as stored in the record, row padding included.
    std::vector<uint8_t> bits;
    bool clipped = false;     // a clip rectangle or path was in force
    Rect clip;                // the clip rectangle (right, bottom exclusive) when one
    bool clipIsPath = false;
};

struct Metafile {
    std::vector<std::string> faults;
    // Header.
    Rect bounds, frame;
    uint32_t signature = 0, version = 0, bytes = 0, records = 0;
    uint16_t handles = 0;
    std::u16string description;
    int32_t devicePixels[2] = {}, deviceMm[2] = {};
    // Every record's type in order, and the drawing.
    std::vector<uint32_t> types;
    std::vector<Item> items;
    // The number of created objects never deleted by the end of the file.
    int liveObjectsAtEnd = 0;

    // Counts how many records of one type appear, unknown types included.
    size_t count(uint32_t type) const
    {
        size_t n = 0;
        for (uint32_t t : types)
            n += t == type;
        return n;
    }
};

namespace detail {

// Reads little-endian fields at an offset from the record start at. A read past the end of the
// buffer returns 0 and clears ok, which stays cleared. readEmf checks ok after each record and
// reports the fault once, instead of throwing.
struct Cursor {
    const std::string& b;
    size_t at;
    bool ok = true;
    uint32_t u32(size_t off)
    {
        if (at + off + 4 > b.size()) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        // Bytes are shifted in from the highest offset down. So bytes 01 02 03 04 read as
        // 0x04030201.
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(b[at + off + size_t(i)]);
        return v;
    }
    // Reinterprets the 32 bits as signed: 0xFFFFFFFF gives -1.
    int32_t i32(size_t off) { return static_cast<int32_t>(u32(off)); }
    uint16_t u16(size_t off)
    {
        if (at + off + 2 > b.size()) {
            ok = false;
            return 0;
        }
        return uint16_t(static_cast<unsigned char>(b[at + off]) | (static_cast<unsigned char>(b[at + off + 1]) << 8));
    }
    int16_t i16(size_t off) { return static_cast<int16_t>(u16(off)); }
    Rect rect(size_t off) { return {i32(off), i32(off + 4), i32(off + 8), i32(off + 12)}; }
    // Reads exactly n units and keeps embedded zeros, which is why the header's description keeps
    // its separators.
    std::u16string utf16(size_t off, size_t n)
    {
        std::u16string s;
        for (size_t i = 0; i < n; ++i)
            s += static_cast<char16_t>(u16(off + 2 * i));
        return s;
    }
};

// The part of the device context that SAVEDC copies and RESTOREDC brings back. Its starting
// handles have the high bit set, so they are never looked up in the object table.
struct State {
    uint32_t pen = 0x80000007, brush = 0x80000000, font = 0x8000000D;
    uint32_t textColor = 0;
    bool clipped = false, clipIsPath = false;
    Rect clip;
};

} // namespace detail

// Walks the buffer record by record, stepping by each record's own size field. The header fills m,
// and the create, select, delete, save, restore and clip records update the object table and dc.
// Each drawing record becomes an Item that snapshots dc. After the loop, the header's counts are
// checked against what was actually read.
inline Metafile readEmf(const std::string& bytes)
{
    using detail::Cursor;
    Metafile m;
    auto fault = [&m](const std::string& text) { m.faults.push_back(text); };
    // An object keeps all three shapes so any handle can be stored in one map; kind says which one
    // applies.
    struct Object {
        int kind; // 0 pen, 1 brush, 2 font
        Pen pen;
        Brush brush;
        Font font;
    };
    std::map<uint32_t, Object> objects;
    detail::State dc;
    std::vector<detail::State> saved;
    // Set between BEGINPATH and ENDPATH. Poly records read then build a path and are not listed as
    // drawing.
    bool inPath = false;

    // Maps a pen handle to a Pen. Three groups of high-bit handles give fixed pens; any other
    // handle is looked up in the object table.
    auto penOf = [&](uint32_t h) {
        if (h == 0x80000008)
            return Pen{5, 0, 0};
        if (h == 0x80000006)
            return Pen{0, 0, 0xFFFFFF};
        if (h & 0x80000000)
            return Pen{0, 0, 0};
        return objects[h].pen;
    };
    auto brushOf = [&](uint32_t h) {
        if (h == 0x80000005)
            return Brush{1, 0};
        if (h == 0x80000004)
            return Brush{0, 0};
        if (h & 0x80000000)
            return Brush{0, 0xFFFFFF};
        return objects[h].brush;
    };
    // Snapshots dc, so every item carries the pen, brush, text colour and clip in force when its
    // record was read. A font is only filled in for a handle without the high bit; otherwise it
    // stays default.
    auto itemOf = [&](Item::Kind kind, uint32_t type) {
        Item it;
        it.kind = kind;
        it.type = type;
        it.pen = penOf(dc.pen);
        it.brush = brushOf(dc.brush);
        if (!(dc.font & 0x80000000))
            it.font = objects[dc.font].font;
        it.textColor = dc.textColor;
        it.clipped = dc.clipped;
        it.clip = dc.clip;
        it.clipIsPath = dc.clipIsPath;
        return it;
    };

    size_t at = 0;
    bool sawEof = false;
    while (at < bytes.size()) {
        Cursor c{bytes, at};
        const uint32_t type = c.u32(0), size = c.u32(4);
        // A size below 8 (the type and size fields themselves), not a multiple of 4, or running
        // past the buffer leaves no reliable start for the next record, so the walk stops.
        if (!c.ok || size < 8 || size % 4 != 0 || at + size > bytes.size()) {
            fault("record at " + std::to_string(at) + " has the size " + std::to_string(size));
            break;
        }
        // A record after the end record is still parsed, but it is reported.
        if (sawEof)
            fault("a record follows the end-of-file record");
        // Every record's type is kept, even unknown ones, because count() and the header's record
        // total use this list.
        m.types.push_back(type);
        if (at == 0 && type != R_HEADER)
            fault("the first record is not the header");
        switch (type) {
        case R_HEADER: {
            m.bounds = c.rect(8);
            m.frame = c.rect(24);
            m.signature = c.u32(40);
            m.version = c.u32(44);
            m.bytes = c.u32(48);
            m.records = c.u32(52);
            m.handles = c.u16(56);
            // The description is read only if it is non-empty and lies inside the header record.
            // Its offset is measured from the record start.
            const uint32_t nDesc = c.u32(60), offDesc = c.u32(64);
            if (nDesc && offDesc + 2 * nDesc <= size)
                m.description = c.utf16(offDesc, nDesc);
            m.devicePixels[0] = c.i32(72);
            m.devicePixels[1] = c.i32(76);
            m.deviceMm[0] = c.i32(80);
            m.deviceMm[1] = c.i32(84);
            break;
        }
        case R_EOF:
            sawEof = true;
            // The end record must be 20 bytes long, with its size repeated in the field at offset
            // 16.
            if (size != 20 || c.u32(16) != size)
                fault("the end-of-file record is not 20 bytes with its size repeated last");
            break;
        case R_CREATEPEN:
        case R_CREATEBRUSHINDIRECT:
        case R_EXTCREATEFONTINDIRECTW: {
            const uint32_t h = c.u32(8);
            // Handle 0 is reserved, and a handle must be below the header's table size. With
            // handles = 4, only 1 to 3 are valid. The object is stored even after a fault.
            if (h == 0 || h >= m.handles || objects.count(h))
                fault("object " + std::to_string(h) + " created outside the table or over a live one");
            Object o{};
            if (type == R_CREATEPEN) {
                o.kind = 0;
                // A pen's style is at offset 12, its width at 16 and its colour at 24.
                o.pen = {c.u32(12), c.i32(16), c.u32(24)};
            } else if (type == R_CREATEBRUSHINDIRECT) {
                o.kind = 1;
                o.brush = {c.u32(12), c.u32(16)};
            } else {
                o.kind = 2;
                if (size < 12 + 92)
                    fault("font record too short");
                o.font.height = c.i32(12);
                o.font.weight = c.i32(28);
                o.font.italic = static_cast<unsigned char>(bytes[at + 32]) != 0;
                // The face name is read as at most 32 units and ends at the first zero unit.
                for (size_t i = 0; i < 32; ++i) {
                    const char16_t ch = static_cast<char16_t>(c.u16(40 + 2 * i));
                    if (!ch)
                        break;
                    o.font.face += ch;
                }
            }
            objects[h] = o;
            break;
        }
        case R_SELECTOBJECT: {
            const uint32_t h = c.u32(8);
            int kind;
            // For a high-bit handle, the kind comes from its low bits: 0 to 5 is a brush, 6 to 8 a
            // pen, higher a font. For example, 0x80000007 gives n = 7, a pen.
            if (h & 0x80000000) {
                const uint32_t n = h & 0x7FFFFFFF;
                kind = n <= 5 ? 1 : n <= 8 ? 0 : 2;
            } else if (!objects.count(h)) {
                fault("object " + std::to_string(h) + " selected but not alive");
                break;
            } else {
                kind = objects[h].kind;
            }
            (kind == 0 ? dc.pen : kind == 1 ? dc.brush : dc.font) = h;
            break;
        }
        case R_DELETEOBJECT: {
            const uint32_t h = c.u32(8);
            if (!objects.count(h))
                fault("object " + std::to_string(h) + " deleted but not alive");
            // Saved contexts count too, because a later RESTOREDC would select the deleted handle
            // again.
            bool held = dc.pen == h || dc.brush == h || dc.font == h;
            for (const auto& s : saved)
                held = held || s.pen == h || s.brush == h || s.font == h;
            if (held)
                fault("object " + std::to_string(h) + " deleted while a context holds it");
            // The object is erased even after a fault, so later checks see it as gone.
            objects.erase(h);
            break;
        }
        case R_SETTEXTCOLOR:
            dc.textColor = c.u32(8);
            break;
        case R_SAVEDC:
            saved.push_back(dc);
            break;
        case R_RESTOREDC: {
            // Only -1 (the latest save) is accepted. Any other value, or an empty stack, is a
            // fault and leaves dc unchanged.
            const int32_t n = c.i32(8);
            if (n != -1 || saved.empty()) {
                fault("RESTOREDC " + std::to_string(n) + " with " + std::to_string(saved.size()) + " saved");
                break;
            }
            dc = saved.back();
            saved.pop_back();
            // Each restored handle without the high bit must still be in the table.
            for (uint32_t h : {dc.pen, dc.brush, dc.font})
                if (!(h & 0x80000000) && !objects.count(h))
                    fault("RESTOREDC brings back the deleted object " + std::to_string(h));
            break;
        }
        case R_INTERSECTCLIPRECT: {
            const Rect r = c.rect(8);
            // With a rectangle clip already set, the new one intersects it. For example, (10, 20,
            // 70, 40) with (30, 20, 110, 40) gives (30, 20, 70, 40). Otherwise the new rectangle
            // is taken as it stands.
            if (dc.clipped && !dc.clipIsPath) {
                dc.clip.left = std::max(dc.clip.left, r.left);
                dc.clip.top = std::max(dc.clip.top, r.top);
                dc.clip.right = std::min(dc.clip.right, r.right);
                dc.clip.bottom = std::min(dc.clip.bottom, r.bottom);
            } else {
                dc.clip = r;
            }
            dc.clipped = true;
            break;
        }
        case R_BEGINPATH:
            inPath = true;
            break;
        case R_ENDPATH:
            inPath = false;
            break;
        case R_SELECTCLIPPATH:
            // Only the fact that a path clip is in force is kept, not its shape.
            dc.clipped = true;
            dc.clipIsPath = true;
            break;
        case R_POLYLINE16:
        case R_POLYGON16:
        case R_POLYLINE:
        case R_POLYGON:
        case R_POLYPOLYLINE16:
        case R_POLYPOLYGON16:
        case R_POLYPOLYLINE:
        case R_POLYPOLYGON: {
            if (inPath)
                break;
            const bool small = type >= R_POLYGON16;
            const bool poly = type == R_POLYPOLYLINE16 || type == R_POLYPOLYGON16 || type == R_POLYPOLYLINE ||
                              type == R_POLYPOLYGON;
            const bool filled = type == R_POLYGON16 || type == R_POLYGON || type == R_POLYPOLYGON16 ||
                                type == R_POLYPOLYGON;
            Item it = itemOf(filled ? Item::Polygons : Item::Lines, type);
            it.bounds = c.rect(8);
            std::vector<uint32_t> counts;
            size_t p;
            if (poly) {
                // A poly record holds the number of lists at 24, the total point count at 28, and
                // one count per list from 32, with the points after. With n = 2, the points start
                // at 32 + 8 = 40. The loop stops once a read fails.
                const uint32_t n = c.u32(24), total = c.u32(28);
                uint32_t sum = 0;
                for (uint32_t i = 0; i < n && c.ok; ++i) {
                    counts.push_back(c.u32(32 + 4 * i));
                    sum += counts.back();
                }
                if (sum != total)
                    fault("a poly-record's counts do not add up");
                p = 32 + 4 * size_t(n);
            } else {
                // A single list has its count at 24 and its points from 28.
                counts.push_back(c.u32(24));
                p = 28;
            }
            for (uint32_t n : counts) {
                std::vector<Point> list;
                for (uint32_t i = 0; i < n && c.ok; ++i) {
                    if (small) {
                        // A 16-bit point takes 4 bytes, sign-extended into the 32-bit Point; a
                        // 32-bit point takes 8 bytes.
                        list.push_back({c.i16(p), c.i16(p + 2)});
                        p += 4;
                    } else {
                        list.push_back({c.i32(p), c.i32(p + 4)});
                        p += 8;
                    }
                }
                it.lists.push_back(list);
            }
            // p beyond size catches points that run into the next record even when they still lie
            // inside the file.
            if (!c.ok || p > size)
                fault("points beyond their record");
            m.items.push_back(it);
            break;
        }
        case R_RECTANGLE: {
            Item it = itemOf(Item::Rectangle, type);
            const Rect box = c.rect(8);
            it.bounds = box;
            // The rectangle's box is kept as its two corners, so point checks cover it like any
            // list.
            it.lists.push_back({{box.left, box.top}, {box.right, box.bottom}});
            m.items.push_back(it);
            break;
        }
        case R_EXTTEXTOUTW: {
            Item it = itemOf(Item::Text, type);
            it.bounds = c.rect(8);
            it.reference = {c.i32(36), c.i32(40)};
            // The reference point is at 36, the character count at 44, the string offset at 48 and
            // the advances offset at 72. Offsets are measured from the record start.
            const uint32_t chars = c.u32(44), offString = c.u32(48), offDx = c.u32(72);
            if (offString + 2 * size_t(chars) > size)
                fault("text beyond its record");
            it.text = c.utf16(offString, chars);
            // An advances offset of zero means the record has none, and dx stays empty.
            if (offDx) {
                if (offDx + 4 * size_t(chars) > size)
                    fault("advances beyond their record");
                for (uint32_t i = 0; i < chars; ++i)
                    it.dx.push_back(c.i32(offDx + 4 * i));
            }
            m.items.push_back(it);
            break;
        }
        case R_STRETCHDIBITS: {
            Item it = itemOf(Item::Bitmap, type);
            it.bounds = c.rect(8);
            // The destination x and y are at 24 and 28, its width and height at 72 and 76.
            it.dest = {c.i32(24), c.i32(28), c.i32(72), c.i32(76)};
            const uint32_t offBmi = c.u32(48), offBits = c.u32(56), cbBits = c.u32(60);
            // Offsets into the bitmap header: width at +4, height at +8, bit count at +14. The
            // height keeps its sign as stored.
            if (c.u32(offBmi) != 40)
                fault("the bitmap header is not 40 bytes");
            it.bitmapWidth = c.i32(offBmi + 4);
            it.bitmapHeight = c.i32(offBmi + 8);
            it.bitCount = c.u16(offBmi + 14);
            // Bits that run past the record are reported and left empty rather than copied.
            if (offBits + size_t(cbBits) > size)
                fault("bitmap bits beyond their record");
            else
                it.bits.assign(bytes.begin() + long(at + offBits), bytes.begin() + long(at + offBits + cbBits));
            m.items.push_back(it);
            break;
        }
        default:
            break;
        }
        // Any short read inside this record is reported once here.
        if (!c.ok)
            fault("record " + std::to_string(type) + " at " + std::to_string(at) + " is shorter than its fields");
        at += size;
    }
    if (!sawEof || m.types.empty() || m.types.back() != R_EOF)
        fault("the last record is not the end-of-file record");
    // The byte and record totals in the header must match the buffer and the number of records
    // walked.
    if (m.bytes != bytes.size())
        fault("the header says " + std::to_string(m.bytes) + " bytes, the file has " + std::to_string(bytes.size()));
    if (m.records != m.types.size())
        fault("the header says " + std::to_string(m.records) + " records, the file has " +
              std::to_string(m.types.size()));
    if (m.signature != 0x464D4520)
        fault("no EMF signature");
    // Each SAVEDC must be matched by a RESTOREDC by the end.
    if (!saved.empty())
        fault(std::to_string(saved.size()) + " saved contexts left at the end");
    m.liveObjectsAtEnd = static_cast<int>(objects.size());
    return m;
}

// UTF-8 of a UTF-16 text, for messages and comparisons.
inline std::string utf8(const std::u16string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        // A high unit from 0xD800 combines with the next unit into one code point. For example,
        // D834 DD1E gives 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        // Encodes 1 to 4 bytes according to the code point's range. For example, 0x3A9 is below
        // 0x800, so it becomes 0xCE 0xA9.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

} // namespace emf_test
