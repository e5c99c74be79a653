// Enhanced metafiles.
#include "emf_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/file_write.h"

namespace {

// Record types.
enum : uint32_t {
    // begin() writes one of these codes and a size placeholder at the start of each record, and
    // end() patches the size once the record is complete.
    EMR_HEADER = 1,
    EMR_POLYGON = 3,
    EMR_POLYLINE = 4,
    EMR_POLYPOLYLINE = 7,
    EMR_POLYPOLYGON = 8,
    EMR_EOF = 14,
    EMR_SETBKMODE = 18,
    EMR_SETPOLYFILLMODE = 19,
    EMR_SETSTRETCHBLTMODE = 21,
    EMR_SETTEXTALIGN = 22,
    EMR_SETTEXTCOLOR = 24,
    EMR_INTERSECTCLIPRECT = 30,
    EMR_SAVEDC = 33,
    EMR_RESTOREDC = 34,
    EMR_SELECTOBJECT = 37,
    EMR_CREATEPEN = 38,
    EMR_CREATEBRUSHINDIRECT = 39,
    EMR_DELETEOBJECT = 40,
    EMR_RECTANGLE = 43,
    EMR_BEGINPATH = 59,
    EMR_ENDPATH = 60,
    EMR_SELECTCLIPPATH = 67,
    EMR_STRETCHDIBITS = 81,
    EMR_EXTCREATEFONTINDIRECTW = 82,
    EMR_EXTTEXTOUTW = 84,
    EMR_POLYGON16 = 86,
    EMR_POLYLINE16 = 87,
    EMR_POLYPOLYLINE16 = 90,
    EMR_POLYPOLYGON16 = 91,
};

// Stock objects: always there, never created or deleted.
constexpr uint32_t kWhiteBrush = 0x80000000;
constexpr uint32_t kNullBrush = 0x80000005;
constexpr uint32_t kBlackPen = 0x80000007;
constexpr uint32_t kNullPen = 0x80000008;
constexpr uint32_t kSystemFont = 0x8000000D;

constexpr uint32_t kTransparent = 1; // background mode: text and styled lines leave the gaps alone
// These are the fill modes: kAlternate is even-odd, kWinding is nonzero. prepare() and
// setClipPolygons() choose between them from fillWinding_.
constexpr uint32_t kAlternate = 1, kWinding = 2;
// These are the stretch modes for bitmaps: kColorOnColor drops pixels when shrinking, and
// kHalftone averages them. bitmap() chooses between them from halftone_.
constexpr uint32_t kColorOnColor = 3, kHalftone = 4;
// With this mode, SELECTCLIPPATH makes the path the whole clip instead of intersecting it with the
// one before.
constexpr uint32_t kRgnCopy = 5;
constexpr uint32_t kSrcCopy = 0x00CC0020;
constexpr uint32_t kGmCompatible = 1;

// The reference device: 96 pixels an inch (1920 x 1440 pixels are 508 x 381 mm).
constexpr int32_t kDevicePixelsX = 1920, kDevicePixelsY = 1440;
constexpr int32_t kDeviceMmX = 508, kDeviceMmY = 381;
// This is about 26.46. text() stores it as the bits of a 32-bit float in both scale fields of
// EXTTEXTOUTW.
constexpr float kHundredthsMmPerPixel = 2540.0f / 96.0f;

// A record must stay well inside its 32-bit size field.
constexpr uint64_t kMaxRecord = uint64_t(1) << 31;

// Decodes UTF-8 to UTF-16. Each malformed, overlong, surrogate or out-of-range sequence gives
// U+FFFD and consumes only its first byte, so a stray byte cannot swallow the valid characters
// after it.
std::u16string utf16(const std::string& s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A lead byte of 0x80..0xC1 or 0xF5..0xFF skips both branches below and keeps this
        // replacement with a length of 1.
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c < 0xF5) {
            // For example, "é" is C3 A9: len 2, v starts as 0xC3 & 0x1F = 3, and (3 << 6) | 0x29
            // gives 0xE9.
            len = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            uint32_t v = c & (0x3F >> (len - 1));
            // A sequence cut short by the end of the string fails here before any byte past the
            // end is read.
            bool good = i + len <= s.size();
            for (size_t k = 1; good && k < len; ++k) {
                const unsigned char cc = static_cast<unsigned char>(s[i + k]);
                good = (cc & 0xC0) == 0x80;
                v = (v << 6) | (cc & 0x3F);
            }
            // This rejects overlong forms, such as E0 80 80 for U+0000, and with the next test
            // also surrogates and values above U+10FFFF.
            const uint32_t least = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
            if (good && v >= least && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF))
                cp = v;
            else
                len = 1;
        }
        // Characters above the BMP become a surrogate pair. For example, U+1F600 leaves 0xF600:
        // its high 10 bits give 0xD83D and its low 10 bits give 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

// Gives the inclusive box around every point of the lists, grown by grow on each side. The sums
// are taken in 64 bits, so a point near the int32 limits plus a pen reach cannot overflow before
// clamping.
EmfRect inclusiveBox(const std::vector<const std::vector<EmfPoint>*>& lists, int32_t grow)
{
    int64_t l = std::numeric_limits<int64_t>::max(), t = l, r = std::numeric_limits<int64_t>::min(), b = r;
    for (const auto* list : lists)
        for (const EmfPoint& p : *list) {
            l = std::min<int64_t>(l, p.x);
            t = std::min<int64_t>(t, p.y);
            r = std::max<int64_t>(r, p.x);
            b = std::max<int64_t>(b, p.y);
        }
    // The clamp keeps a grown box inside int32, because the record fields that receive it are
    // 32-bit.
    auto clamp = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    return {clamp(l - grow), clamp(t - grow), clamp(r + grow), clamp(b + grow)};
}

std::string number(int64_t v)
{
    return std::to_string(v);
}

// The lists of at least `least` points, in their order.
std::vector<const std::vector<EmfPoint>*> listsOf(const std::vector<std::vector<EmfPoint>>& all, size_t least)
{
    std::vector<const std::vector<EmfPoint>*> lists;
    for (const auto& l : all)
        if (l.size() >= least)
            lists.push_back(&l);
    return lists;
}

// How far a line drawn with pen reaches beside its points (none without a pen).
int32_t penReach(const EmfPen& pen)
{
    // This is half the pen width rounded up, and never less than 1 for a visible pen: width 1
    // gives 1, width 3 gives 2, and width 0 counts as 1.
    return pen.style == EmfPen::Null ? 0 : (std::max<int32_t>(1, pen.width) + 1) / 2;
}

} // namespace

// The defaults are stock objects, matching what a fresh device context has selected, so select()
// emits nothing until a created object is needed.
EmfWriter::EmfWriter(int32_t width, int32_t height, const std::string& application, const std::string& picture)
    : width_(width), height_(height)
{
    dc_.pen = kBlackPen;
    dc_.brush = kWhiteBrush;
    dc_.font = kSystemFont;
    // On a bad size no header is written. The kept error makes every later call a no-op and makes
    // finish() return empty bytes.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        fail("The metafile's size " + number(width) + " x " + number(height) + " is outside 1 .. " +
             number(kMaxSide) + " pixels.");
        return;
    }
    // The description holds two NUL-terminated strings plus a final NUL, and its count includes
    // all three terminators.
    const std::u16string description = utf16(application) + u'\0' + utf16(picture) + u'\0' + u'\0';
    const size_t start = begin(EMR_HEADER);
    // The bounds are inclusive pixels. finish() overwrites them at byte offsets 8..23 once all
    // drawing is known.
    putRect({0, 0, -1, -1}); // bounds, known at the end
    // The frame is in hundredths of a millimetre, inclusive and rounded. For 800 pixels, (800 *
    // 2540 + 48) / 96 = 21167, minus 1 gives 21166.
    const auto frame = [](int32_t pixels) { return static_cast<int32_t>((int64_t(pixels) * 2540 + 48) / 96 - 1); };
    putRect({0, 0, frame(width), frame(height)});
    put32(0x464D4520); // " EMF"
    put32(0x00010000);
    put32(0);          // bytes, known at the end
    put32(0);          // records, known at the end
    put16(0);          // handles, known at the end
    put16(0);
    put32(static_cast<uint32_t>(description.size()));
    put32(108);        // the description follows both header extensions
    put32(0);          // no palette
    putI32(kDevicePixelsX);
    putI32(kDevicePixelsY);
    putI32(kDeviceMmX);
    putI32(kDeviceMmY);
    put32(0);          // no pixel format
    put32(0);
    put32(0);          // no OpenGL records
    // The same reference size is given in micrometres.
    put32(static_cast<uint32_t>(kDeviceMmX * 1000));
    put32(static_cast<uint32_t>(kDeviceMmY * 1000));
    for (char16_t c : description)
        put16(c);
    end(start);
}

// Only the first failure is kept, so the reported reason is the cause rather than a later
// consequence.
void EmfWriter::fail(const std::string& text)
{
    if (error_.empty())
        error_ = text;
}

bool EmfWriter::drawable()
{
    // After finish() any drawing call becomes a failure, which also makes a later finish() return
    // empty bytes.
    if (finished_)
        fail("The metafile was already finished.");
    return ok();
}

size_t EmfWriter::begin(uint32_t type)
{
    // The size field stays 0 until end() patches it, so records are written in one pass without
    // computing their length first.
    const size_t start = out_.size();
    put32(type);
    put32(0);
    return start;
}

void EmfWriter::end(size_t start)
{
    // Padding with zeros keeps each record a multiple of 4 bytes long, which the format requires.
    // The patched size includes the padding.
    while (out_.size() % 4 != 0)
        out_.push_back(0);
    patch32(start + 4, static_cast<uint32_t>(out_.size() - start));
    ++records_;
}

void EmfWriter::patch32(size_t offset, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out_[offset + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

void EmfWriter::put32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void EmfWriter::put16(uint16_t v)
{
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
}

void EmfWriter::putRect(const EmfRect& r)
{
    putI32(r.left);
    putI32(r.top);
    putI32(r.right);
    putI32(r.bottom);
}

void EmfWriter::simple(uint32_t type, uint32_t value)
{
    const size_t start = begin(type);
    put32(value);
    end(start);
}

// ---- objects ----

uint32_t EmfWriter::object(const std::string& key)
{
    // Objects are keyed by their description, so an equal pen, brush or font reuses its handle.
    // Each use refreshes lastUse, which drives the eviction below.
    const auto found = byKey_.find(key);
    if (found != byKey_.end()) {
        objects_[found->second - 1].lastUse = ++useCounter_;
        return found->second;
    }
    // A slot freed by eviction is taken first, so handles stay within 1 .. kMaxObjects.
    size_t slot = objects_.size();
    for (size_t i = 0; i < objects_.size(); ++i)
        if (objects_[i].key.empty()) {
            slot = i;
            break;
        }
    // Eviction emits DELETEOBJECT here, before the caller's create record, so the reader sees the
    // old object go before the handle is reused.
    if (slot == objects_.size() && objects_.size() >= size_t(kMaxObjects)) {
        // The table is full: the object unused longest goes, unless a context (the current one, or the one
        // the clip will restore) still holds it.
        auto held = [this](uint32_t h) {
            return dc_.pen == h || dc_.brush == h || dc_.font == h ||
                   (dc_.clipped && (saved_.pen == h || saved_.brush == h || saved_.font == h));
        };
        uint64_t oldest = std::numeric_limits<uint64_t>::max();
        for (size_t i = 0; i < objects_.size(); ++i)
            if (!held(uint32_t(i + 1)) && objects_[i].lastUse < oldest) {
                oldest = objects_[i].lastUse;
                slot = i;
            }
        if (slot == objects_.size()) { // cannot happen: two contexts hold six objects at most
            fail("The metafile's table of objects is full.");
            return 0;
        }
        // Handles are the slot index + 1, so handle 0 is never given out. It is returned only
        // after a failure.
        simple(EMR_DELETEOBJECT, uint32_t(slot + 1));
        byKey_.erase(objects_[slot].key);
        objects_[slot].key.clear();
    }
    if (slot == objects_.size())
        objects_.emplace_back();
    const uint32_t handle = uint32_t(slot + 1);
    // The caller writes the create record itself; object() only reserves the handle.
    objects_[slot] = {key, ++useCounter_};
    byKey_[key] = handle;
    // The header stores one more than the largest handle ever used. Reused slots do not raise it.
    handlesUsed_ = std::max(handlesUsed_, handle + 1);
    return handle;
}

uint32_t EmfWriter::penObject()
{
    if (pen_.style == EmfPen::Null)
        return kNullPen;
    // Width 0 is written as 1, and the key uses the same value, so pens of width 0 and 1 share one
    // object.
    const int32_t width = std::max<int32_t>(1, pen_.width);
    const std::string key = "P" + number(pen_.style) + "," + number(width) + "," + number(pen_.color);
    // This must be checked before object(), which inserts the key. Checking afterwards would never
    // write the CREATEPEN record for a new pen.
    const bool known = byKey_.count(key) != 0;
    const uint32_t handle = object(key);
    if (!known) {
        const size_t start = begin(EMR_CREATEPEN);
        put32(handle);
        put32(pen_.style);
        putI32(width);
        putI32(0);
        put32(pen_.color);
        end(start);
    }
    return handle;
}

uint32_t EmfWriter::brushObject()
{
    if (brush_.null)
        return kNullBrush;
    // A brush is keyed by colour alone, since every created brush is solid.
    const std::string key = "B" + number(brush_.color);
    const bool known = byKey_.count(key) != 0;
    const uint32_t handle = object(key);
    if (!known) {
        const size_t start = begin(EMR_CREATEBRUSHINDIRECT);
        put32(handle);
        put32(0); // solid
        put32(brush_.color);
        put32(0);
        end(start);
    }
    return handle;
}

uint32_t EmfWriter::fontObject()
{
    const EmfFont& f = font_;
    // For example, a 12-pixel normal upright font gives "F12,400,000,0,Arial". The three flag
    // digits need no separator because each is 0 or 1.
    const std::string key = "F" + number(f.height) + "," + number(f.weight) + "," + number(f.italic) +
                            number(f.underline) + number(f.strikeOut) + "," + number(f.escapement) + "," + f.face;
    const bool known = byKey_.count(key) != 0;
    const uint32_t handle = object(key);
    if (known)
        return handle;
    std::u16string face = utf16(f.face);
    // The face field holds 32 UTF-16 units, and cutting to 31 keeps room for the terminating zero.
    if (face.size() > 31)
        face.resize(31);
    const size_t start = begin(EMR_EXTCREATEFONTINDIRECTW);
    put32(handle);
    // The logical font with its panose part: 320 bytes.
    putI32(-std::max<int32_t>(1, f.height)); // negative: the em height
    putI32(0);                               // width: from the height
    putI32(f.escapement);
    putI32(f.escapement); // orientation of each character
    putI32(std::clamp<int32_t>(f.weight, 0, 1000));
    out_.push_back(f.italic ? 1 : 0);
    out_.push_back(f.underline ? 1 : 0);
    out_.push_back(f.strikeOut ? 1 : 0);
    out_.push_back(1); // default character set
    out_.push_back(0); // output precision
    out_.push_back(0); // clip precision
    out_.push_back(0); // quality
    out_.push_back(0); // pitch and family
    for (size_t i = 0; i < 32; ++i)
        put16(i < face.size() ? face[i] : 0);
    out_.insert(out_.end(), 128 + 64 + 6 * 4 + 10 + 2, 0); // full name, style, version .. culture, panose
    end(start);
    return handle;
}

// Skipping a handle that is already selected avoids a SELECTOBJECT record for every drawing call
// with unchanged state.
void EmfWriter::select(uint32_t& current, uint32_t handle)
{
    if (current == handle)
        return;
    simple(EMR_SELECTOBJECT, handle);
    current = handle;
}

void EmfWriter::prepare(bool pen, bool brush, bool text)
{
    // A fresh context's mode is 2 (opaque), so the first drawing call switches it once. The
    // restore in restoreClip() can bring the old value back, which makes it switch again.
    if (dc_.bkMode != kTransparent) {
        simple(EMR_SETBKMODE, kTransparent);
        dc_.bkMode = kTransparent;
    }
    if (pen)
        select(dc_.pen, penObject());
    if (brush) {
        select(dc_.brush, brushObject());
        // The fill mode is only emitted when a brush is used, because outlines ignore it.
        const uint32_t mode = fillWinding_ ? kWinding : kAlternate;
        if (dc_.fillMode != mode) {
            simple(EMR_SETPOLYFILLMODE, mode);
            dc_.fillMode = mode;
        }
    }
    if (text) {
        select(dc_.font, fontObject());
        if (dc_.textColor != textColor_) {
            simple(EMR_SETTEXTCOLOR, textColor_);
            dc_.textColor = textColor_;
        }
        if (dc_.textAlign != textAlign_) {
            simple(EMR_SETTEXTALIGN, textAlign_);
            dc_.textAlign = textAlign_;
        }
    }
}

// ---- clipping ----

void EmfWriter::restoreClip()
{
    if (!dc_.clipped)
        return;
    // A value of -1 restores the most recent SAVEDC, which beginClip() wrote. Only one save is
    // ever open, because beginClip() restores first.
    simple(EMR_RESTOREDC, static_cast<uint32_t>(-1));
    dc_ = saved_; // the objects selected then come back with it
}

void EmfWriter::beginClip()
{
    // Restoring first means saved_ is always an unclipped context, so a new clip replaces the old
    // one instead of intersecting with it.
    restoreClip();
    const size_t start = begin(EMR_SAVEDC);
    end(start);
    saved_ = dc_;
    dc_.clipped = true;
}

void EmfWriter::setClipRect(const EmfRect& rect)
{
    if (!drawable())
        return;
    beginClip();
    const size_t clip = begin(EMR_INTERSECTCLIPRECT);
    putRect(rect);
    end(clip);
    // The stored box is inclusive. For example, a clip of {10, 10, 20, 20} gives {10, 10, 19, 19},
    // which addBounds() intersects with.
    clipBox_ = {rect.left, rect.top, rect.right - 1, rect.bottom - 1};
}

void EmfWriter::setClipPolygons(const std::vector<std::vector<EmfPoint>>& polygons)
{
    if (!drawable())
        return;
    beginClip();
    // The mode must be set before SELECTCLIPPATH, which fills the path by the current mode.
    const uint32_t mode = fillWinding_ ? kWinding : kAlternate;
    if (dc_.fillMode != mode) {
        simple(EMR_SETPOLYFILLMODE, mode);
        dc_.fillMode = mode;
    }
    const auto lists = listsOf(polygons, 1);
    const size_t open = begin(EMR_BEGINPATH);
    end(open);
    if (!lists.empty()) {
        // The path's outline; the records inside a path draw nothing themselves.
        const bool keep = anyBounds_;
        const EmfRect kept = bounds_;
        points(EMR_POLYPOLYGON16, EMR_POLYPOLYGON, lists, true, 0);
        anyBounds_ = keep;
        bounds_ = kept;
        // Even single points are kept in the clip path, since listsOf is given a minimum of 1.
        clipBox_ = inclusiveBox(lists, 0);
    } else {
        clipBox_ = {0, 0, -1, -1}; // nothing drawn passes
    }
    const size_t close = begin(EMR_ENDPATH);
    end(close);
    simple(EMR_SELECTCLIPPATH, kRgnCopy);
}

void EmfWriter::clearClip()
{
    if (drawable())
        restoreClip();
}

// ---- drawing ----

void EmfWriter::addBounds(const EmfRect& r)
{
    // For example, a box of {-5, 3, 10, 8} in an 8 x 8 picture with no clip becomes {0, 3, 7, 7}.
    // A box wholly outside the clip or the picture adds nothing.
    EmfRect b = r;
    if (dc_.clipped) {
        b.left = std::max(b.left, clipBox_.left);
        b.top = std::max(b.top, clipBox_.top);
        b.right = std::min(b.right, clipBox_.right);
        b.bottom = std::min(b.bottom, clipBox_.bottom);
    }
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min(b.right, width_ - 1);
    b.bottom = std::min(b.bottom, height_ - 1);
    if (b.left > b.right || b.top > b.bottom)
        return;
    if (!anyBounds_) {
        bounds_ = b;
        anyBounds_ = true;
        return;
    }
    bounds_.left = std::min(bounds_.left, b.left);
    bounds_.top = std::min(bounds_.top, b.top);
    bounds_.right = std::max(bounds_.right, b.right);
    bounds_.bottom = std::max(bounds_.bottom, b.bottom);
}

// One record of points: a single list as POLYLINE/POLYGON, several as their POLYPOLY forms; 16-bit
// coordinates when every point fits them.
void EmfWriter::points(uint32_t type16, uint32_t type32, const std::vector<const std::vector<EmfPoint>*>& lists,
                       bool poly, int32_t grow)
{
    uint64_t total = 0;
    bool small = true;
    for (const auto* list : lists) {
        total += list->size();
        for (const EmfPoint& p : *list)
            small = small && p.x >= INT16_MIN && p.x <= INT16_MAX && p.y >= INT16_MIN && p.y <= INT16_MAX;
    }
    // This bounds the 32-bit form, which is the larger one: 8 bytes a point, 4 a list count, and
    // at most 64 for the fixed part. The 16-bit form then fits too.
    if (total * 8 + uint64_t(lists.size()) * 4 + 64 > kMaxRecord) {
        fail("A line or polygon of " + number(int64_t(total)) + " points is too large for a metafile record.");
        return;
    }
    // The box is grown by the pen's reach, so a thick line's edges count toward the bounds.
    const EmfRect box = inclusiveBox(lists, grow);
    // The 16-bit record is chosen only if every point fits int16. One far point makes the whole
    // record 32-bit.
    const size_t start = begin(small ? type16 : type32);
    putRect(box);
    // Poly records carry the number of lists, the total number of points, and each list's count
    // before the points.
    if (poly) {
        put32(static_cast<uint32_t>(lists.size()));
        put32(static_cast<uint32_t>(total));
        for (const auto* list : lists)
            put32(static_cast<uint32_t>(list->size()));
    } else {
        put32(static_cast<uint32_t>(total));
    }
    for (const auto* list : lists)
        for (const EmfPoint& p : *list) {
            if (small) {
                put16(static_cast<uint16_t>(static_cast<int16_t>(p.x)));
                put16(static_cast<uint16_t>(static_cast<int16_t>(p.y)));
            } else {
                putI32(p.x);
                putI32(p.y);
            }
        }
    end(start);
    addBounds(box);
}

void EmfWriter::polyline(const EmfPoint* pts, size_t count)
{
    // A line needs two points. With a null pen nothing would show, so no record is written.
    if (!drawable() || count < 2 || pen_.style == EmfPen::Null)
        return;
    prepare(true, false, false);
    // The points are copied once so that the single and poly paths share points().
    const std::vector<EmfPoint> list(pts, pts + count);
    points(EMR_POLYLINE16, EMR_POLYLINE, {&list}, false, penReach(pen_));
}

void EmfWriter::polyPolyline(const std::vector<std::vector<EmfPoint>>& lines)
{
    if (drawable() && pen_.style != EmfPen::Null)
        pointLists(lines, false, EMR_POLYLINE16, EMR_POLYLINE, EMR_POLYPOLYLINE16, EMR_POLYPOLYLINE);
}

void EmfWriter::polygon(const EmfPoint* pts, size_t count)
{
    // This is skipped only when neither an outline nor a fill would show. With a null pen,
    // prepare() selects the stock null pen and the polygon is filled without an outline.
    if (!drawable() || count < 2 || (pen_.style == EmfPen::Null && brush_.null))
        return;
    prepare(true, true, false);
    const std::vector<EmfPoint> list(pts, pts + count);
    points(EMR_POLYGON16, EMR_POLYGON, {&list}, false, penReach(pen_));
}

void EmfWriter::polyPolygon(const std::vector<std::vector<EmfPoint>>& polygons)
{
    if (drawable() && (pen_.style != EmfPen::Null || !brush_.null))
        pointLists(polygons, true, EMR_POLYGON16, EMR_POLYGON, EMR_POLYPOLYGON16, EMR_POLYPOLYGON);
}

void EmfWriter::pointLists(const std::vector<std::vector<EmfPoint>>& all, bool filled, uint32_t one16, uint32_t one32,
                           uint32_t many16, uint32_t many32)
{
    // Lists under two points are dropped silently. If none remain, nothing is written, not even
    // the object selections.
    const auto lists = listsOf(all, 2);
    if (lists.empty())
        return;
    prepare(true, filled, false);
    const int32_t grow = penReach(pen_);
    // A single remaining list uses the single kind without per-list counts, which is the smaller
    // record.
    if (lists.size() == 1)
        points(one16, one32, lists, false, grow);
    else
        points(many16, many32, lists, true, grow);
}

void EmfWriter::rectangle(const EmfRect& r)
{
    // A rectangle that is empty or inverted is skipped, because right and bottom are exclusive.
    if (!drawable() || r.right <= r.left || r.bottom <= r.top || (pen_.style == EmfPen::Null && brush_.null))
        return;
    prepare(true, true, false);
    const size_t start = begin(EMR_RECTANGLE);
    putRect(r);
    end(start);
    // The reader draws right and bottom one pixel inside. For example, {0, 0, 10, 5} covers pixels
    // 0..9 and 0..4.
    addBounds({r.left, r.top, r.right - 1, r.bottom - 1});
}

void EmfWriter::text(EmfPoint origin, const std::string& utf8, const std::vector<int32_t>& advances,
                     const EmfRect* bounds)
{
    text(origin, utf16(utf8), advances, bounds);
}

void EmfWriter::text(EmfPoint origin, const std::u16string& s, const std::vector<int32_t>& advances,
                     const EmfRect* bounds)
{
    if (!drawable() || s.empty())
        return;
    // The limit keeps the string and its 4-byte advances well inside one record's size.
    if (s.size() > (size_t(1) << 24)) {
        fail("A text of " + number(int64_t(s.size())) + " characters is too long for a metafile record.");
        return;
    }
    prepare(false, false, true);
    // Advances are used only when there is exactly one per UTF-16 unit. Otherwise the record
    // carries none and the reader spaces the text by the font.
    const bool withAdvances = advances.size() == s.size();
    EmfRect box;
    if (bounds) {
        box = {bounds->left, bounds->top, bounds->right - 1, bounds->bottom - 1};
    } else {
        // An estimate from the font's height: readers use the bounds only to know what changes.
        const int32_t h = std::max<int32_t>(1, font_.height);
        // Without advances each unit is guessed at 0.6 em. For example, 5 units at height 12 give
        // 7 each, 35 in all.
        int64_t w = 0;
        for (size_t i = 0; i < s.size(); ++i)
            w += withAdvances ? advances[i] : h * 6 / 10;
        const int32_t width = static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX / 4));
        // The masks separate the horizontal bits (2, 6) from the vertical bits (8, 24). For
        // example, centred at x = 100 with width 35 gives left 83 and right 118. A baseline at y =
        // 50 with h = 12 gives top 38 and bottom 53.
        const uint32_t horizontal = textAlign_ & 6, vertical = textAlign_ & 24;
        box.left = horizontal == AlignCenter ? origin.x - width / 2 : horizontal == AlignRight ? origin.x - width : origin.x;
        box.right = box.left + width;
        box.top = vertical == AlignBaseline ? origin.y - h : vertical == AlignBottom ? origin.y - h * 5 / 4 : origin.y;
        box.bottom = box.top + h * 5 / 4;
    }
    // The string is padded to 4 bytes, so the advances that follow are 4-byte aligned at offset 76
    // + stringBytes.
    const uint32_t stringBytes = static_cast<uint32_t>((s.size() * 2 + 3) & ~size_t(3));
    const size_t start = begin(EMR_EXTTEXTOUTW);
    putRect(box);
    put32(kGmCompatible);
    uint32_t scale;
    // The record stores a float's bits in a 32-bit field, and memcpy copies those bits without
    // aliasing problems.
    static_assert(sizeof scale == sizeof kHundredthsMmPerPixel);
    std::memcpy(&scale, &kHundredthsMmPerPixel, 4);
    put32(scale); // x and y scale of the compatible graphics mode: 0.01 mm a pixel
    put32(scale);
    putI32(origin.x);
    putI32(origin.y);
    put32(static_cast<uint32_t>(s.size()));
    put32(76);                  // the string follows the fixed part
    put32(0);                   // no options: neither clipped nor opaque
    putRect({0, 0, -1, -1});    // the unused clipping rectangle
    // An offset of 0 tells the reader there is no spacing array.
    put32(withAdvances ? 76 + stringBytes : 0);
    for (char16_t c : s)
        put16(c);
    // Records start 4-byte aligned, so padding relative to start places the advances exactly at
    // the offset written above.
    while ((out_.size() - start) % 4 != 0)
        out_.push_back(0);
    if (withAdvances)
        for (int32_t a : advances)
            putI32(a);
    end(start);
    addBounds(box);
}

void EmfWriter::bitmap(const EmfRect& dest, int32_t width, int32_t height, const uint8_t* bgr, size_t stride)
{
    if (!drawable() || dest.right <= dest.left || dest.bottom <= dest.top)
        return;
    // A stride shorter than a row of pixels would make the rows overlap, so it counts as a failure
    // rather than a skip.
    if (width < 1 || height < 1 || !bgr || stride < size_t(width) * 3) {
        fail("A bitmap of " + number(width) + " x " + number(height) + " pixels cannot be stored.");
        return;
    }
    // DIB rows are padded to 4 bytes. For example, a width of 5 gives 15 bytes, stored as 16.
    const uint64_t rowBytes = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
    const uint64_t bits = rowBytes * uint64_t(height);
    if (bits + 120 > kMaxRecord) {
        fail("A bitmap of " + number(width) + " x " + number(height) + " pixels is too large for a metafile.");
        return;
    }
    // The stretch mode is set only on a change and only for bitmaps, since it affects nothing
    // else.
    const uint32_t mode = halftone_ ? kHalftone : kColorOnColor;
    if (dc_.stretchMode != mode) {
        simple(EMR_SETSTRETCHBLTMODE, mode);
        dc_.stretchMode = mode;
    }
    const EmfRect box{dest.left, dest.top, dest.right - 1, dest.bottom - 1};
    const size_t start = begin(EMR_STRETCHDIBITS);
    putRect(box);
    putI32(dest.left);
    putI32(dest.top);
    putI32(0); // the whole bitmap is the source
    putI32(0);
    putI32(width);
    putI32(height);
    put32(80);  // bitmap header after the fixed part
    put32(40);
    put32(120); // pixels after the bitmap header
    put32(static_cast<uint32_t>(bits));
    put32(0);   // colours are RGB values
    put32(kSrcCopy);
    putI32(dest.right - dest.left);
    putI32(dest.bottom - dest.top);
    // The bitmap header: 24 bits a pixel, uncompressed, rows bottom-up.
    put32(40);
    putI32(width);
    putI32(height);
    put16(1);
    put16(24);
    put32(0);
    put32(static_cast<uint32_t>(bits));
    putI32(3780); // 96 pixels an inch
    putI32(3780);
    put32(0);
    put32(0);
    // Zero-filling the whole area leaves the row padding zero, so only the pixel bytes need
    // copying.
    const size_t at = out_.size();
    out_.resize(at + bits, 0);
    // Input row r goes to DIB row height - 1 - r, because a positive height means bottom-up rows.
    // With height 3, row 0 lands in the last slot.
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(out_.data() + at + size_t(rowBytes) * size_t(height - 1 - row), bgr + size_t(row) * stride,
                    size_t(width) * 3);
    end(start);
    addBounds(box);
}

// ---- the end ----

const std::vector<uint8_t>& EmfWriter::finish()
{
    // After a failure the partial bytes are dropped, so no caller can write a metafile with
    // unpatched counts.
    if (!ok()) {
        out_.clear();
        return out_;
    }
    // Calling finish() again returns the same bytes without adding a second EOF.
    if (finished_)
        return out_;
    // Restoring first brings back the objects of the unclipped context, so the stock selections
    // below deselect every created object.
    restoreClip();
    // Every created object is deselected before its DELETEOBJECT, so none is deleted while
    // selected.
    select(dc_.pen, kBlackPen);
    select(dc_.brush, kWhiteBrush);
    select(dc_.font, kSystemFont);
    for (size_t i = 0; i < objects_.size(); ++i)
        if (!objects_[i].key.empty())
            simple(EMR_DELETEOBJECT, uint32_t(i + 1));
    objects_.clear();
    byKey_.clear();
    // The EOF record is 20 bytes: the fixed part plus three fields.
    const size_t start = begin(EMR_EOF);
    put32(0);  // no palette entries
    put32(16); // where they would start
    put32(20); // this record's size again
    end(start);
    finished_ = true;

    // The header's byte count is 32 bits, so anything larger is refused.
    if (out_.size() > UINT32_MAX) {
        fail("The metafile is larger than 4 GB.");
        out_.clear();
        return out_;
    }
    // A picture with nothing drawn inside it gets the empty inclusive box.
    const EmfRect b = anyBounds_ ? bounds_ : EmfRect{0, 0, -1, -1};
    // The offsets follow the layout written in the constructor: bounds at 8..23, the byte count at
    // 48, records at 52 and handles at 56.
    patch32(8, static_cast<uint32_t>(b.left));
    patch32(12, static_cast<uint32_t>(b.top));
    patch32(16, static_cast<uint32_t>(b.right));
    patch32(20, static_cast<uint32_t>(b.bottom));
    patch32(48, static_cast<uint32_t>(out_.size()));
    patch32(52, records_);
    out_[56] = static_cast<uint8_t>(handlesUsed_); // 16 bits: at most kMaxObjects + 1
    out_[57] = static_cast<uint8_t>(handlesUsed_ >> 8);
    return out_;
}

int EmfWriter::save(const std::string& path, std::string* error)
{
    const std::vector<uint8_t>& bytes = finish();
    // Failures inside this writer get the path and the kept reason here. Failures while writing
    // the file get their message from replaceFile through error.
    if (!ok()) {
        if (error)
            *error = "Cannot write the metafile \"" + path + "\": " + error_;
        return -1;
    }
    // Any nonzero result of replaceFile becomes -1, matching the header's 0-or-minus-1 contract.
    return plat::replaceFile(path, bytes.data(), bytes.size(), error) == 0 ? 0 : -1;
}
