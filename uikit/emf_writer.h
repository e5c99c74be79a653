// Enhanced metafiles (EMF), written from the format's public description: a header, drawing records in
// device units (one unit a pixel of the picture, 96 pixels an inch) and the end-of-file record, all
// little-endian, each record a multiple of 4 bytes long. No windows: the Qt paint device of
// emf_paint_device.h draws through it, and code without Qt may use it directly.
//
// Drawing state follows a device context: the writer selects pens, brushes and fonts as objects of the
// metafile, created when first needed, kept while they are used and deleted when the table of objects is
// full and at the end. Clipping is kept inside one saved context (SAVEDC, then INTERSECTCLIPRECT or a
// clip path; RESTOREDC before the next clip), so that each clip replaces the one before.
//
// A failed step (a size out of range, a record too large) is kept: every later call does nothing, and
// finish() and save() report it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Colours as the metafile stores them: red in the low byte, then green and blue.
using EmfColor = uint32_t;
constexpr EmfColor emfRgb(int r, int g, int b)
{
    return EmfColor(r & 0xFF) | (EmfColor(g & 0xFF) << 8) | (EmfColor(b & 0xFF) << 16);
}

struct EmfPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const EmfPoint&) const = default;
};

// Left and top inclusive, right and bottom exclusive (as clip and destination rectangles are given).
struct EmfRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const EmfRect&) const = default;
};

struct EmfPen {
    enum Style : uint32_t { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5 };
    Style style = Solid;
    int32_t width = 1; // pixels
    EmfColor color = 0;
    bool operator==(const EmfPen&) const = default;
};

struct EmfBrush {
    bool null = false; // nothing is filled
    EmfColor color = 0;
    bool operator==(const EmfBrush&) const = default;
};

struct EmfFont {
    std::string face;       // UTF-8, at most 31 characters are stored
    int32_t height = 12;    // em height in pixels
    int32_t weight = 400;   // 100 (thin) .. 900 (black), 400 normal, 700 bold
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int32_t escapement = 0; // direction of the base line, tenths of a degree counter-clockwise
    bool operator==(const EmfFont&) const = default;
};

class EmfWriter {
public:
    static constexpr int32_t kMaxSide = 32767;  // the largest width and height of a picture
    static constexpr int kMaxObjects = 256;     // pens, brushes and fonts alive at once

    // Where the reference point of text lies on it.
    enum TextAlign : uint32_t {
        AlignLeft = 0, AlignRight = 2, AlignCenter = 6,
        AlignTop = 0, AlignBottom = 8, AlignBaseline = 24,
    };

    // A picture of width x height pixels. The description names the program and the picture
    // ("Ombrel", "Plot").
    EmfWriter(int32_t width, int32_t height, const std::string& application, const std::string& picture);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // State used by the drawing calls that follow.
    void setPen(const EmfPen& pen) { pen_ = pen; }
    void setBrush(const EmfBrush& brush) { brush_ = brush; }
    void setFont(const EmfFont& font) { font_ = font; }
    void setTextColor(EmfColor color) { textColor_ = color; }
    void setTextAlign(uint32_t align) { textAlign_ = align; } // default AlignLeft | AlignBaseline
    void setFillWinding(bool winding) { fillWinding_ = winding; } // polygons: nonzero winding, else even-odd
    void setStretchHalftone(bool halftone) { halftone_ = halftone; } // bitmaps: smoothed, else nearest pixel

    // Clipping: each call replaces the clip before it.
    void setClipRect(const EmfRect& rect);
    void setClipPolygons(const std::vector<std::vector<EmfPoint>>& polygons); // the fill rule of the brush
    void clearClip();

    // Lines with the pen through the points in order.
    void polyline(const EmfPoint* points, size_t count);
    void polyPolyline(const std::vector<std::vector<EmfPoint>>& lines);
    // Closed polygons filled with the brush and outlined with the pen.
    void polygon(const EmfPoint* points, size_t count);
    void polyPolygon(const std::vector<std::vector<EmfPoint>>& polygons);
    // The device context's own rectangle: outlined with the pen, filled with the brush; its right and
    // bottom edges lie one pixel inside rect's.
    void rectangle(const EmfRect& rect);
    // Text in the font and text colour with its reference point at origin. advances: the distance from
    // each UTF-16 unit to the next in pixels (one a unit; empty: the reader spaces by the font). bounds:
    // what the text covers (null: estimated from the font's height).
    void text(EmfPoint origin, const std::u16string& text, const std::vector<int32_t>& advances = {},
              const EmfRect* bounds = nullptr);
    void text(EmfPoint origin, const std::string& utf8, const std::vector<int32_t>& advances = {},
              const EmfRect* bounds = nullptr);
    // One bitmap of width x height pixels stretched into dest: 24-bit rows of blue, green, red, the top
    // row first, stride bytes apart.
    void bitmap(const EmfRect& dest, int32_t width, int32_t height, const uint8_t* bgr, size_t stride);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Ends the picture (the clip and every object released, the end-of-file record, the header's
    // counts) and gives its bytes; empty after a failure. Drawing after it is refused.
    const std::vector<uint8_t>& finish();
    // finish(), then the bytes written over path through a temporary file (the old file is kept on
    // failure). 0, or -1 with error (may be null) naming the file and the reason.
    int save(const std::string& path, std::string* error = nullptr);

private:
    // The device context as the records so far left it.
    struct Context {
        uint32_t pen;
        uint32_t brush;
        uint32_t font;
        EmfColor textColor = 0;
        uint32_t textAlign = 0;
        uint32_t bkMode = 2;
        uint32_t fillMode = 1;
        uint32_t stretchMode = 1;
        bool clipped = false;
    };
    struct Object {
        std::string key; // empty: a free slot
        uint64_t lastUse = 0;
    };

    bool drawable();
    void fail(const std::string& text);
    size_t begin(uint32_t type);
    void end(size_t start);
    void put32(uint32_t v);
    void patch32(size_t offset, uint32_t v);
    void putI32(int32_t v) { put32(static_cast<uint32_t>(v)); }
    void put16(uint16_t v);
    void putRect(const EmfRect& inclusive);
    void simple(uint32_t type, uint32_t value);

    uint32_t object(const std::string& key);
    uint32_t penObject();
    uint32_t brushObject();
    uint32_t fontObject();
    void select(uint32_t& current, uint32_t handle);
    void prepare(bool pen, bool brush, bool text);
    void restoreClip();
    void beginClip(); // ends an earlier clip and saves the state the next restoreClip comes back to
    void addBounds(const EmfRect& inclusive);
    // The lists of at least two points as one record of the single kind (one list) or the poly kind.
    void pointLists(const std::vector<std::vector<EmfPoint>>& all, bool filled, uint32_t one16, uint32_t one32,
                    uint32_t many16, uint32_t many32);
    void points(uint32_t type16, uint32_t type32, const std::vector<const std::vector<EmfPoint>*>& lists,
                bool poly, int32_t grow);

    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> out_;
    uint32_t records_ = 0;
    bool finished_ = false;
    std::string error_;

    EmfPen pen_;
    EmfBrush brush_;
    EmfFont font_;
    EmfColor textColor_ = 0;
    uint32_t textAlign_ = AlignLeft | AlignBaseline;
    bool fillWinding_ = false;
    bool halftone_ = false;

    Context dc_;
    Context saved_; // the context under the clip (valid while dc_.clipped)
    EmfRect clipBox_{}; // bounds of the current clip, inclusive
    std::vector<Object> objects_;        // index = handle - 1
    std::map<std::string, uint32_t> byKey_;
    uint64_t useCounter_ = 0;
    uint32_t handlesUsed_ = 1; // the header's count: the largest handle + 1
    bool anyBounds_ = false;
    EmfRect bounds_{}; // inclusive
};
