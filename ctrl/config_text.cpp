/*
 * Looks up values in sectioned "key:value" text held whole in memory. load reads a file through
 * the platform reader, and setText stores text directly; both drop the cached section ranges.
 * sectionRange finds a "[name]" header once per name, notes the offsets of that section's lines
 * and caches the result in ranges_, found or not. The templated find walks those lines, matches
 * each against the key with matchKey and passes the value to a parser, stopping at the first value
 * that parses. findInt, findDouble and findRest differ only in that parser.
 */
#include "config_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/file_read.h"

namespace {

bool isBlank(char c)
{
    // The same six characters that isspace accepts in the C locale, checked directly so that no
    // locale can change them.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view skipBlanks(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.substr(i);
}

// A decimal integer as %d reads it: leading blanks, an optional sign, digits; the rest of the line is ignored.
std::optional<int> parseIntPrefix(std::string_view s)
{
    s = skipBlanks(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    long long value = 0;
    // The value is read as long long and checked only after negation, so "-2147483648" is
    // accepted: 2147483648 becomes INT_MIN. A number beyond long long makes from_chars report
    // result_out_of_range.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end == s.data())
        return std::nullopt;
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

std::optional<double> parseDoublePrefix(std::string_view s)
{
    s = skipBlanks(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars for floating point takes a leading '-' itself, so a second sign, as in "+-1", is
    // refused here.
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
        return std::nullopt;
    double value = 0.0;
    // general accepts fixed and exponent forms but not hex. "inf" and "nan" parse and are then
    // refused by isfinite.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (ec != std::errc() || end == s.data() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

// The key must start the line, and case counts. Key "Dac 0" matches "Dac0:" and "Dac   0:", but a
// blank before the colon matches only when the key ends in a blank. The text after the colon is
// returned unchanged, leading blanks included.
std::optional<std::string_view> matchKey(std::string_view line, std::string_view key)
{
    size_t pos = 0;
    for (char k : key) {
        if (isBlank(k)) {
            while (pos < line.size() && isBlank(line[pos]))
                ++pos;
            continue;
        }
        if (pos >= line.size() || line[pos] != k)
            return std::nullopt;
        ++pos;
    }
    if (pos >= line.size() || line[pos] != ':')
        return std::nullopt;
    return line.substr(pos + 1);
}

bool ConfigText::load(const std::string& path, std::string* errorText, bool* missing)
{
    // Only a regular file (a link to one is fine) of at most 64 MB: a FIFO or a device would block or
    // never end, and no configuration is anywhere near that size.
    std::string text;
    std::string message;
    const plat::ReadOutcome outcome = plat::readRegularFile(path, text, &message);
    if (missing)
        *missing = outcome == plat::ReadOutcome::Missing;
    if (outcome != plat::ReadOutcome::Ok) {
        if (errorText)
            *errorText = plat::readFailureReason(path, message);
        return false;
    }
    // setText clears path_, so the path is stored after it.
    setText(std::move(text));
    path_ = path;
    return true;
}

namespace {

// Calls fn(line, its start, the start of the next line) for each line from offset pos up to end, the
// line without its line end (LF or CR LF), until fn returns false.
template <class Fn>
void forEachLine(std::string_view text, size_t pos, size_t end, Fn fn)
{
    while (pos < end) {
        const size_t eol = text.find('\n', pos);
        // A newline past end is clamped to end, so no line crosses the section's end. A final line
        // without a newline stops at end.
        const size_t stop = eol == std::string_view::npos || eol > end ? end : eol;
        std::string_view line = text.substr(pos, stop - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Steps over the '\n'. At end, next equals end and the loop stops.
        const size_t next = stop < end ? stop + 1 : end;
        if (!fn(line, pos, next))
            return;
        pos = next;
    }
}

bool startsWith(std::string_view line, std::string_view prefix)
{
    // substr clamps, so a line shorter than prefix simply fails to match.
    return line.substr(0, prefix.size()) == prefix;
}

} // namespace

void ConfigText::setText(std::string text)
{
    text_ = std::move(text);
    path_.clear();
    // Cached offsets point into the old text.
    ranges_.clear();
}

const ConfigText::Range* ConfigText::sectionRange(std::string_view section) const
{
    const Range* known = nullptr;
    for (const Range& r : ranges_)
        if (r.section == section)
            known = &r;
    if (!known) {
        // Matched as a prefix, so "[Chip0] x" counts as a header and "[Chip0" does not.
        const std::string header = "[" + std::string(section) + "]";
        const std::string_view text(text_);
        // Begin and end at the text's end, so when no header is found the second scan does nothing
        // and the range is empty.
        Range range{std::string(section), false, text.size(), text.size()};
        forEachLine(text, 0, text.size(), [&](std::string_view line, size_t, size_t next) {
            if (!startsWith(line, header))
                return true;
            range.found = true;
            range.begin = next;
            return false;
        });
        // The section stops at the next line starting with '[', whether or not it is a well-formed
        // header.
        forEachLine(text, range.begin, text.size(), [&](std::string_view line, size_t start, size_t) {
            if (line.empty() || line[0] != '[')
                return true;
            range.end = start;
            return false;
        });
        // An absent section is cached as well, so asking for it again does not rescan the text.
        ranges_.push_back(std::move(range));
        known = &ranges_.back();
    }
    return known->found ? known : nullptr;
}

bool ConfigText::hasSection(std::string_view section) const
{
    return sectionRange(section) != nullptr;
}

template <class Parse>
auto ConfigText::find(std::string_view section, std::string_view key, Parse parse) const -> decltype(parse(""))
{
    const Range* range = sectionRange(section);
    decltype(parse("")) result;
    if (!range)
        return result;
    forEachLine(text_, range->begin, range->end, [&](std::string_view line, size_t, size_t) {
        if (const auto value = matchKey(line, key))
            result = parse(*value);
        // Searching continues while result is empty. With "Gain: x" then "Gain: 2", the first
        // value fails to parse and 2 is returned.
        return !result;
    });
    return result;
}

std::optional<int> ConfigText::findInt(std::string_view section, std::string_view key) const
{
    return find(section, key, parseIntPrefix);
}

std::optional<double> ConfigText::findDouble(std::string_view section, std::string_view key) const
{
    return find(section, key, parseDoublePrefix);
}

std::optional<std::string> ConfigText::findRest(std::string_view section, std::string_view key,
                                                size_t maxLength) const
{
    // An empty value yields none, so a later line with the same key is tried. With maxLength 2,
    // "Name: ab" gives " a".
    return find(section, key, [maxLength](std::string_view value) -> std::optional<std::string> {
        if (value.empty())
            return std::nullopt;
        return std::string(value.substr(0, maxLength));
    });
}

std::string sectionName(std::string_view base, int number)
{
    // ("Chip", 0) gives "Chip0"; -1 gives "Chip-1".
    return std::string(base) + std::to_string(number);
}

int digitCount(uint32_t n)
{
    int digits = 1;
    // 0 gives 1, 10 gives 2, and 4294967295 gives 10.
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}
