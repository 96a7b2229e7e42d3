// The PageLabels number tree is read whole (bounded in depth and entries,
// each node once), its ranges sorted by first page, and each page labelled
// from the range it falls in.
#include "file/page_labels.hpp"

#include <algorithm>
#include <set>

#include "syntax/text_string.hpp"

namespace zoror {

namespace {

// Ends the descent through nodes held directly in Kids, which have no number to remember them by.
constexpr int kMaxTreeDepth = 32;
constexpr std::size_t kMaxRanges = 100000;
// Beyond these, roman numerals and letters would be long runs of one
// character (a start value of 10^18 would fill memory).
constexpr std::int64_t kMaxRoman = 4999;
// Letters repeat once more every 26 values, so 832 is the last value written in letters (32 of
// them) and 833 falls back to digits.
constexpr std::int64_t kMaxLetterRepeat = 32;
// Every page repeats its range's prefix, so a long one is cut.
constexpr std::size_t kMaxPrefixBytes = 256;

// Applies from first_page, a 0-based index, up to the page before the next range's first_page. The
// defaults stand for entries that are missing or unusable.
struct Range {
    std::int64_t first_page = 0;
    char style = 0;  // 0: prefix only
    std::string prefix;
    std::int64_t start = 1;
};

// Takes the largest step that fits until nothing is left. Subtractive pairs have their own steps,
// so 1994 goes m, cm, xc, iv. The caller keeps the value within 1 and kMaxRoman.
std::string roman(std::int64_t value) {
    static constexpr std::pair<int, const char*> kDigits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                             {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                             {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                             {1, "i"}};
    std::string out;
    for (const auto& [step, text] : kDigits)
        for (; value >= step; value -= step) out += text;
    return out;
}

// At most kMaxPrefixBytes of UTF-8, ending on a whole character.
std::string cut(std::string text) {
    if (text.size() <= kMaxPrefixBytes) return text;
    // text[end] is the first byte to be dropped. While it is a continuation byte the cut would
    // split a character, so the end moves back: a character in bytes 255 to 257 is left out whole
    // and 255 bytes remain.
    std::size_t end = kMaxPrefixBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Good for one read: the ranges are moved out at the end, and the nodes seen stay marked.
class LabelTreeReader {
public:
    explicit LabelTreeReader(Document& doc) : doc_(doc) {}

    std::vector<Range> read(const Object& root) {
        walk(root, 0);
        // Equal keys keep no order a file could rely on.
        std::sort(ranges_.begin(), ranges_.end(),
                  [](const Range& a, const Range& b) { return a.first_page < b.first_page; });
        return std::move(ranges_);
    }

private:
    void walk(const Object& entry, int depth) {
        if (depth >= kMaxTreeDepth || ranges_.size() >= kMaxRanges) return;
        // A node reached a second time by Reference is skipped, which ends cycles and keeps a
        // shared node's ranges from being added twice.
        if (const auto* ref = std::get_if<ObjectRef>(&entry.value()))
            if (!seen_.insert(*ref).second) return;
        const Object* found = resolve_view(doc_, entry);
        if (!found || !as_dict(*found)) return;
        // Reading the pairs and kids fetches further objects, so the walk holds its own copy of
        // the node, and below of each array.
        const Object node = *found;
        if (const Object* nums_entry = get(node, "Nums"))
            if (const Object* nums = resolve_view(doc_, *nums_entry))
                if (const auto* array = std::get_if<Array>(&nums->value())) read_pairs(Array(*array));
        if (const Object* kids_entry = get(node, "Kids"))
            if (const Object* kids = resolve_view(doc_, *kids_entry))
                if (const auto* array = std::get_if<Array>(&kids->value()))
                    for (const Object& kid : Array(*array)) walk(kid, depth + 1);
    }

    // Pairs are a page index and a label dictionary. A last key without a value is ignored, and a
    // pair with a negative or non-integer key or a value that is not a dictionary is skipped
    // without ending the list.
    void read_pairs(const Array& pairs) {
        for (std::size_t i = 0; i + 1 < pairs.size() && ranges_.size() < kMaxRanges; i += 2) {
            const Object* key = resolve_view(doc_, pairs[i]);
            const std::int64_t first = key ? as_integer(*key).value_or(-1) : -1;
            const Object* value = resolve_view(doc_, pairs[i + 1]);
            if (first < 0 || !value || !as_dict(*value)) continue;
            ranges_.push_back(range_of(first, Object(*value)));
        }
    }

    Range range_of(std::int64_t first_page, const Object& dict) {
        Range range;
        range.first_page = first_page;
        // Only the five styles label_number handles are accepted. With any other value the style
        // stays 0 and the pages show the prefix alone.
        if (const Object* style = get(dict, "S"))
            if (const auto name = as_name(*resolve_or(style)); name && name->size() == 1 && std::string_view("DRrAa").find((*name)[0]) != std::string_view::npos)
                range.style = (*name)[0];
        if (const Object* prefix = get(dict, "P"))
            if (const auto text = as_string(*resolve_or(prefix))) range.prefix = cut(decode_text_string(*text));
        // A start below 1 is ignored and numbering begins at 1.
        if (const Object* start = get(dict, "St"))
            if (const auto value = as_integer(*resolve_or(start)); value && *value >= 1) range.start = *value;
        return range;
    }

    // Gives a pointer that can be dereferenced at once: an object that is not available is
    // replaced by a shared Null, so the range keeps its default.
    const Object* resolve_or(const Object* entry) {
        const Object* value = resolve_view(doc_, *entry);
        static const Object null_object;
        return value ? value : &null_object;
    }

    Document& doc_;
    std::set<ObjectRef> seen_;
    std::vector<Range> ranges_;
};

}  // namespace

std::string label_number(char style, std::int64_t value) {
    switch (style) {
        case 'D': return std::to_string(value);
        case 'R':
        case 'r': {
            // Out of range for numerals, the value is shown in digits so that the page still has a
            // label.
            if (value < 1 || value > kMaxRoman) return std::to_string(value);
            std::string text = roman(value);
            if (style == 'R') std::ranges::transform(text, text.begin(), [](char c) { return char(c - 'a' + 'A'); });
            return text;
        }
        case 'A':
        case 'a': {
            // 1 to 26 give one letter, 27 to 52 two of the same. For 28 the repeat is 27 / 26 + 1
            // = 2 and the letter is 27 % 26 = 1 past a, so the label is bb.
            const std::int64_t repeat = value >= 1 ? (value - 1) / 26 + 1 : 0;
            if (repeat < 1 || repeat > kMaxLetterRepeat) return std::to_string(value);
            return std::string(static_cast<std::size_t>(repeat), char((style == 'A' ? 'A' : 'a') + (value - 1) % 26));
        }
        default: return {};
    }
}

std::optional<std::vector<std::string>> read_page_labels(Document& doc) {
    const Object* root = get(doc.trailer, "Root");
    const Object* catalog = root ? resolve_view(doc, *root) : nullptr;
    const Object* labels = catalog ? get(*catalog, "PageLabels") : nullptr;
    if (!labels) return std::nullopt;
    const std::vector<Range> ranges = LabelTreeReader(doc).read(Object(*labels));
    // Without a usable range the result is absent, as when the document has no PageLabels, and not
    // a list of plain numbers.
    if (ranges.empty()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(doc.pages.size());
    std::size_t current = 0;  // ranges[current - 1] covers the page; 0: none yet
    // Pages and ranges both ascend, so current moves forward only and one pass serves the whole
    // document. When several ranges start on the same page, the last of them in sorted order
    // applies.
    for (std::size_t page = 0; page < doc.pages.size(); ++page) {
        while (current < ranges.size() && static_cast<std::uint64_t>(ranges[current].first_page) <= page) ++current;
        // Pages before the first range get their ordinary number, counted from 1.
        if (current == 0) {
            out.push_back(std::to_string(page + 1));
            continue;
        }
        const Range& range = ranges[current - 1];
        const std::int64_t offset = static_cast<std::int64_t>(page) - range.first_page;
        // A range from page index 4 with start 1 gives index 6 the offset 2 and the number 3. The
        // comparison comes before the addition so that a huge start stops at INT64_MAX and does
        // not overflow.
        const std::int64_t number = range.start > INT64_MAX - offset ? INT64_MAX : range.start + offset;
        out.push_back(range.prefix + (range.style ? label_number(range.style, number) : std::string()));
    }
    return out;
}

}  // namespace zoror
