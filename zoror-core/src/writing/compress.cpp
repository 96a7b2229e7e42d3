/*
 * Writes a document anew, smaller, holding just the objects that its catalog and information
 * dictionary lead to. compress_document first collects the reachable objects, then settles the
 * final form of their streams, and only then numbers what is left and rewrites every reference to
 * match. Streams are deflated again or, when picture options are given, turned into JPEGs sized by
 * how large the pages draw them; a new form is taken only when its data is smaller. The document's
 * object cache is shared by all steps, and streams are dropped from it along the way to limit
 * memory.
 */
#include "writing/compress.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include "codecs/deflate.hpp"
#include "codecs/filters.hpp"
#include "codecs/jpeg_encode.hpp"
#include "graphics/content.hpp"
#include "graphics/image.hpp"
#include "writing/split.hpp"
#include "writing/writer.hpp"

namespace zoror {

namespace {

constexpr std::string_view kGenericFilters[] = {"FlateDecode", "LZWDecode", "ASCII85Decode", "ASCIIHexDecode",
                                                "RunLengthDecode"};
// Form XObjects nest at most this deep when pictures' drawn sizes are read.
constexpr int kMaxFormDepth = 12;
// Operations read per page when pictures' drawn sizes are sought: a page
// drawing the same form over and over stops being read there.
constexpr std::size_t kMaxOperationsPerPage = std::size_t{1} << 22;

// Lets a missing entry and an entry that is not a name compare alike: both give nullopt, which
// equals no name.
std::optional<std::string_view> name_of(const Object* object) {
    if (!object) return std::nullopt;
    return as_name(*object);
}

// Calls `found` for every reference in `object`; a stream's Length is not
// followed (the writer puts the true length in place).
template <typename Found>
void for_each_reference(const Object& object, Found& found) {
    if (const auto* ref = std::get_if<ObjectRef>(&object.value())) {
        found(*ref);
    } else if (const auto* array = std::get_if<Array>(&object.value())) {
        for (const Object& element : *array) for_each_reference(element, found);
    } else if (const auto* stream = std::get_if<Stream>(&object.value())) {
        for (const auto& [key, value] : stream->dict)
            if (key != "Length") for_each_reference(value, found);
    } else if (const auto* dict = std::get_if<Dictionary>(&object.value())) {
        for (const auto& entry : *dict) for_each_reference(entry.second, found);
    }
}

// Unlike for_each_reference, this also visits a stream's Length. The object is changed in place,
// so callers pass a copy and not the document's own object.
template <typename Replace>
void rewrite_references(Object& object, const Replace& replace) {
    if (const auto* ref = std::get_if<ObjectRef>(&object.value())) {
        // `ref` points into `object`, so it is dead once the assignment is done and must not be
        // used afterwards.
        object = replace(*ref);
    } else if (auto* array = std::get_if<Array>(&object.value())) {
        for (Object& element : *array) rewrite_references(element, replace);
    } else if (auto* stream = std::get_if<Stream>(&object.value())) {
        for (auto& entry : stream->dict) rewrite_references(entry.second, replace);
    } else if (auto* dict = std::get_if<Dictionary>(&object.value())) {
        for (auto& entry : *dict) rewrite_references(entry.second, replace);
    }
}

// ---- Lossless recompression ------------------------------------------------

// The stream's data decoded by every filter but the last one's predictor,
// and the parameters to keep for that predictor; none when a filter is not
// one the engine both reads and can replace (pictures' codecs, Crypt).
struct Unfiltered {
    Bytes data;
    std::optional<Object> predictor_parms;
};

std::optional<Unfiltered> unfiltered(Document& doc, const Stream& stream) {
    Dictionary dict;
    const Object* filter = get(stream.dict, "Filter");
    if (filter) filter = resolve_view(doc, *filter);
    std::vector<std::string_view> names;
    if (filter) {
        if (const auto name = as_name(*filter)) {
            names.push_back(*name);
        } else if (const auto* array = std::get_if<Array>(&filter->value())) {
            for (const Object& element : *array) {
                const Object* resolved = resolve_view(doc, element);
                const auto name = resolved ? as_name(*resolved) : std::nullopt;
                if (!name) return std::nullopt;
                names.push_back(*name);
            }
        } else {
            return std::nullopt;
        }
    }
    // One filter outside the list is enough to give up, because the stages can only be undone as a
    // whole chain.
    for (std::string_view name : names)
        if (std::ranges::find(kGenericFilters, name) == std::end(kGenericFilters)) return std::nullopt;
    // No Filter entry at all means the data is already plain, and it goes on to be compressed for
    // the first time.
    if (names.empty()) return Unfiltered{stream.data, std::nullopt};

    // Parameters per filter, resolved; the last one's predictor is kept.
    std::vector<Object> parms(names.size(), Object{});
    if (const Object* entry = get(stream.dict, "DecodeParms")) {
        const Object* resolved = resolve_view(doc, *entry);
        if (resolved && std::holds_alternative<Dictionary>(resolved->value())) {
            // A single dictionary belongs to the first filter. names is not empty here, so
            // parms[0] exists.
            parms[0] = *resolved;
        } else if (const auto* array = resolved ? std::get_if<Array>(&resolved->value()) : nullptr) {
            // The loop stops at the shorter of the two arrays; filters without parameters keep the
            // null object set above.
            for (std::size_t i = 0; i < names.size() && i < array->size(); ++i)
                if (const Object* p = resolve_view(doc, (*array)[i])) parms[i] = *p;
        }
    }
    std::optional<Object> keep;
    const Object* predictor = get(parms.back(), "Predictor");
    const auto predictor_value = predictor ? as_integer(*predictor) : std::nullopt;
    // Predictor 1 means no prediction, so only higher values matter. The predicted rows are left
    // as they are, and these parameters travel with the new Flate stream so that a reader can undo
    // the prediction after inflating.
    if (predictor_value && *predictor_value > 1 && (names.back() == "FlateDecode" || names.back() == "LZWDecode")) {
        Dictionary kept;
        for (std::string_view key : {"BitsPerComponent", "Colors", "Columns", "Predictor"})
            if (const Object* value = get(parms.back(), key)) kept.emplace(std::string(key), *value);
        keep = Object(std::move(kept));
        // Clearing the parameters stops decode_stream from undoing the prediction that `keep` will
        // describe in the output. Doing both would make a reader apply it twice.
        parms.back() = Object{};
    }
    // Filter and parameter arrays are built with equal length, so each filter meets its own
    // parameters by index even where those are null.
    Array filter_array, parms_array;
    for (std::size_t i = 0; i < names.size(); ++i) {
        filter_array.emplace_back(Name{std::string(names[i])});
        parms_array.push_back(parms[i]);
    }
    dict.emplace("Filter", std::move(filter_array));
    dict.emplace("DecodeParms", std::move(parms_array));
    auto decoded = decode_stream(dict, stream.data);
    if (!decoded) return std::nullopt;
    return Unfiltered{std::move(*decoded), std::move(keep)};
}

// The document hands out stream data already decrypted; a Crypt stage in
// the filter list would name a crypt filter the unencrypted output lacks.
void drop_crypt_stage(Document& doc, Stream& stream) {
    const Object* filter = get(stream.dict, "Filter");
    if (filter) filter = resolve_view(doc, *filter);
    if (!filter) return;
    if (as_name(*filter) == "Crypt") {
        stream.dict.erase("Filter");
        stream.dict.erase("DecodeParms");
        return;
    }
    const auto* names = std::get_if<Array>(&filter->value());
    if (!names) return;
    // Names and parameters are copied in step, so removing a stage does not shift the rest: [Crypt
    // FlateDecode] with [null P] becomes [FlateDecode] with [P]. Elements are copied unresolved,
    // which leaves references in them to be renumbered later.
    Array kept_names, kept_parms;
    const Object* parms = get(stream.dict, "DecodeParms");
    if (parms) parms = resolve_view(doc, *parms);
    const auto* parms_array = parms ? std::get_if<Array>(&parms->value()) : nullptr;
    bool dropped = false;
    for (std::size_t i = 0; i < names->size(); ++i) {
        const Object* name = resolve_view(doc, (*names)[i]);
        if (name && as_name(*name) == "Crypt") {
            dropped = true;
            continue;
        }
        kept_names.push_back((*names)[i]);
        kept_parms.push_back(parms_array && i < parms_array->size() ? (*parms_array)[i] : Object{});
    }
    // Without a Crypt stage the dictionary is left untouched, including a Filter held by
    // reference.
    if (!dropped) return;
    stream.dict.insert_or_assign("Filter", std::move(kept_names));
    if (parms_array) stream.dict.insert_or_assign("DecodeParms", std::move(kept_parms));
}

bool is_kept_as_stored(const Stream& stream) {
    const auto type = name_of(get(stream.dict, "Type"));
    // XMP metadata stays readable to tools that scan files for it.
    return type == "Metadata" || type == "XRef" || type == "ObjStm";
}

// The stream with its data compressed again at our best, when smaller.
std::optional<Stream> recompressed(Document& doc, const Stream& stream) {
    if (is_kept_as_stored(stream)) return std::nullopt;
    auto plain = unfiltered(doc, stream);
    if (!plain) return std::nullopt;
    Bytes data = zlib_compress(plain->data);
    // Only the data sizes are compared. A tie keeps the stream as stored, since the change would
    // gain nothing.
    if (data.size() >= stream.data.size()) return std::nullopt;
    Stream out{stream.dict, std::move(data)};
    // These entries describe the old coding. Filter and DecodeParms must be gone before the
    // emplace calls below, because emplace does not overwrite an existing key.
    for (std::string_view key : {"Filter", "DecodeParms", "DL", "Length"}) out.dict.erase(std::string(key));
    out.dict.emplace("Filter", Name{"FlateDecode"});
    if (plain->predictor_parms) out.dict.emplace("DecodeParms", std::move(*plain->predictor_parms));
    return out;
}

// ---- Pictures --------------------------------------------------------------

// The largest size, in points, each picture is drawn at on any page.
using DrawnSizes = std::map<std::uint32_t, DrawnSize>;

// Anything but six numbers, a missing entry included, gives the default matrix, so a form with a
// broken Matrix is still walked.
Matrix matrix_entry(Document& doc, const Object* entry) {
    const Object* resolved = entry ? resolve_view(doc, *entry) : nullptr;
    const auto* array = resolved ? std::get_if<Array>(&resolved->value()) : nullptr;
    if (!array || array->size() != 6) return Matrix{};
    double v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const Object* n = resolve_view(doc, (*array)[i]);
        const auto number = n ? as_number(*n) : std::nullopt;
        if (!number) return Matrix{};
        v[i] = *number;
    }
    return Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Walks the content of each page, and of the forms it paints, tracking only the transformation
// matrix, to learn how large each picture is drawn. Results are keyed by object number and
// collected over all pages. read() moves them out at the end, so an instance serves for one call.
class DrawnSizeReader {
public:
    explicit DrawnSizeReader(Document& doc) : doc_(doc) {}

    DrawnSizes read() {
        for (std::size_t i = 0; i < doc_.pages.size(); ++i) {
            const Page& page = page_at(doc_, i);
            const Object* resources = resolve_view(doc_, page.resources);
            // The budget is renewed for each page and shared by all forms painted on it, so nested
            // forms cannot multiply the work.
            budget_ = kMaxOperationsPerPage;
            // The operations of all content streams are joined before they are run, because a
            // matrix or a saved state set in one stream still holds in the next. A stream that
            // cannot be decoded or parsed is passed over.
            std::vector<Operation> ops;
            for (const Object& stream : page_content_streams(doc_, page)) {
                const auto* s = std::get_if<Stream>(&stream.value());
                auto decoded = s ? decode_stream(s->dict, s->data) : std::unexpected(std::string());
                if (!decoded) continue;
                auto parsed = parse_operations(*decoded);
                if (!parsed) continue;
                std::move(parsed->begin(), parsed->end(), std::back_inserter(ops));
            }
            run(ops, resources ? as_dict(*resources) : nullptr, Matrix{}, 0);
            // Comes after run(), which may still be using the resources and forms resolved for
            // this page.
            drop_cached_streams(doc_);
        }
        return std::move(sizes_);
    }

private:
    // ctm is passed by value, so whatever a form does to its matrix ends with the form and the
    // caller's matrix is unchanged.
    void run(const std::vector<Operation>& ops, const Dictionary* resources, Matrix ctm, int depth) {
        std::vector<Matrix> saved;
        for (const Operation& op : ops) {
            if (budget_ == 0) return;
            --budget_;
            switch (op.kind) {
                case OpKind::Save: saved.push_back(ctm); break;
                case OpKind::Restore:
                    // A restore without a matching save is ignored and leaves the matrix as it is.
                    if (!saved.empty()) ctm = saved.back(), saved.pop_back();
                    break;
                case OpKind::ConcatMatrix: {
                    const auto& n = op.numbers;
                    // The new matrix goes in front, so it acts on the coordinates before the
                    // earlier ones do.
                    ctm = multiply(Matrix{n[0], n[1], n[2], n[3], n[4], n[5]}, ctm);
                    break;
                }
                case OpKind::PaintXObject: paint(op.name, resources, ctm, depth); break;
                default: break;
            }
        }
    }

    void paint(const std::string& name, const Dictionary* resources, const Matrix& ctm, int depth) {
        const Object* xobjects = resources ? get(*resources, "XObject") : nullptr;
        if (xobjects) xobjects = resolve_view(doc_, *xobjects);
        const Object* entry = xobjects ? get(*xobjects, name) : nullptr;
        // Sizes are recorded by object number, so an entry that is not a reference has nothing to
        // be recorded under.
        const auto* ref = entry ? std::get_if<ObjectRef>(&entry->value()) : nullptr;
        if (!ref) return;
        const Object* object = object_view(doc_, ref->number, ref->generation);
        const auto* stream = object ? std::get_if<Stream>(&object->value()) : nullptr;
        if (!stream) return;
        const auto subtype = name_of(get(stream->dict, "Subtype"));
        if (subtype == "Image") {
            const DrawnSize drawn = drawn_size(ctm);
            // A first sighting creates a zero entry. Width and height grow separately: a picture
            // drawn at 200 by 50 and again at 100 by 80 is recorded as 200 by 80, enough for both
            // uses.
            DrawnSize& largest = sizes_[ref->number];
            largest.width = std::max(largest.width, drawn.width);
            // The depth limit also ends the recursion for a form that paints itself.
            largest.height = std::max(largest.height, drawn.height);
        } else if (subtype == "Form" && depth < kMaxFormDepth) {
            const Matrix form_ctm = multiply(matrix_entry(doc_, get(stream->dict, "Matrix")), ctm);
            const Object* own = get(stream->dict, "Resources");
            if (own) own = resolve_view(doc_, *own);
            // A form without resources of its own uses those of the content that paints it.
            const Dictionary* form_resources = own && as_dict(*own) ? as_dict(*own) : resources;
            auto decoded = decode_stream(stream->dict, stream->data);
            if (!decoded) return;
            auto ops = parse_operations(*decoded);
            if (ops) run(*ops, form_resources, form_ctm, depth + 1);
        }
    }

    Document& doc_;
    DrawnSizes sizes_;
    std::size_t budget_ = 0;
};

// Components the picture's colour space has when it is one a JPEG can carry
// as it stands (grey or RGB, calibrated or ICC-based); 0 otherwise.
int jpeg_components(Document& doc, const Object* colour_space) {
    const Object* cs = colour_space ? resolve_view(doc, *colour_space) : nullptr;
    if (!cs) return 0;
    if (const auto name = as_name(*cs)) return *name == "DeviceGray" ? 1 : *name == "DeviceRGB" ? 3 : 0;
    const auto* array = std::get_if<Array>(&cs->value());
    // Only two-element arrays, a family and its parameter, can match. Indexed spaces have more
    // elements, and a JPEG could not carry their palette indexes exactly.
    if (!array || array->size() != 2) return 0;
    const auto family = name_of(resolve_view(doc, (*array)[0]));
    if (family == "CalGray") return 1;
    if (family == "CalRGB") return 3;
    if (family != "ICCBased") return 0;
    const Object* profile = resolve_view(doc, (*array)[1]);
    const Object* n = profile ? get(*profile, "N") : nullptr;
    const auto count = n ? as_integer(*n) : std::nullopt;
    // The ICC profile itself is not read; its N entry alone decides. Four components, as for CMYK,
    // give 0 and the picture is not made into a JPEG.
    return count == 1 ? 1 : count == 3 ? 3 : 0;
}

// Area-averaged down to `width` × `height` (each no larger than the source's).
Bytes shrink(const DecodedImage& image, std::uint32_t width, std::uint32_t height) {
    const int channels = image.channels;
    Bytes out(std::size_t(width) * height * channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Each output row covers the source rows from y0 up to but not including y1. Shrinking 5
        // rows to 2 gives 0 to 2 and 2 to 5, so every source row is used once. The product is
        // taken in 64 bits because 32 could overflow.
        const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * image.height / height);
        const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * image.height / height));
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * image.width / width);
            const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * image.width / width));
            for (int c = 0; c < channels; ++c) {
                std::uint64_t sum = 0;
                for (std::uint32_t sy = y0; sy < y1; ++sy)
                    for (std::uint32_t sx = x0; sx < x1; ++sx)
                        sum += image.samples[(std::size_t(sy) * image.width + sx) * channels + c];
                const std::uint64_t count = std::uint64_t(y1 - y0) * (x1 - x0);
                // Adding half the count rounds to nearest: a sum of 7 over 4 samples gives (7 + 2)
                // / 4 = 2, where plain division would give 1.
                out[(std::size_t(y) * width + x) * channels + c] = static_cast<std::uint8_t>((sum + count / 2) / count);
            }
        }
    }
    return out;
}

// The picture as a JPEG no larger than its drawn size at the ceiling, when
// that is smaller than what it holds now.
std::optional<Stream> reencoded_picture(Document& doc, const Stream& stream, DrawnSize drawn_points,
                                        const ImageRecompression& settings) {
    const Dictionary& dict = stream.dict;
    if (name_of(get(dict, "Subtype")) != "Image") return std::nullopt;
    const Object* mask_flag = get(dict, "ImageMask");
    // A stencil mask has no colours of its own, only places to paint, so there is nothing here for
    // a JPEG to hold.
    if (mask_flag && std::get_if<bool>(&mask_flag->value()) && std::get<bool>(mask_flag->value())) return std::nullopt;
    const Object* bits = get(dict, "BitsPerComponent");
    // Bilevel and few-level pictures stay as they are: JPEG suits neither.
    const Object* bits_value = bits ? resolve_view(doc, *bits) : nullptr;
    const auto depth = bits_value ? as_integer(*bits_value) : std::nullopt;
    if (depth != 8 && depth != 16) return std::nullopt;
    // Colour-key masks and decode arrays name exact sample values.
    if (get(dict, "Decode")) return std::nullopt;
    if (const Object* mask = get(dict, "Mask"); mask && std::holds_alternative<Array>(mask->value())) return std::nullopt;
    if (const Object* smask = get(dict, "SMask")) {
        const Object* soft = resolve_view(doc, *smask);
        if (soft && get(*soft, "Matte")) return std::nullopt;  // colours premultiplied at this size
    }
    const int components = jpeg_components(doc, get(dict, "ColorSpace"));
    if (components == 0) return std::nullopt;

    // A point is 1/72 inch: a picture drawn 200 points wide at 150 dpi needs 200 * 150 / 72 =
    // 416.7, rounded up to 417 pixels. The upper bound is the largest side a JPEG header can state
    // in its 16 bits; the lower one keeps a vanishing picture at 1 pixel.
    const double scale = settings.dpi / 72.0;
    const auto target_w = static_cast<std::uint32_t>(std::clamp(std::ceil(drawn_points.width * scale), 1.0, 65535.0));
    const auto target_h = static_cast<std::uint32_t>(std::clamp(std::ceil(drawn_points.height * scale), 1.0, 65535.0));

    // The masks are taken off this copy only, so that the colours are decoded by themselves. The
    // output starts from the untouched dictionary and still refers to its masks.
    Stream plain_copy{dict, stream.data};
    plain_copy.dict.erase("SMask");
    plain_copy.dict.erase("Mask");
    auto image = load_image(doc, Object(std::move(plain_copy)), nullptr, nullptr,
                            DrawnSize{double(target_w), double(target_h)});
    // The channel count must match what the colour space promised, because the output keeps the
    // ColorSpace entry and a reader will interpret the JPEG by it.
    if (!image || (*image)->stencil || (*image)->bits != 8 || (*image)->channels != components) return std::nullopt;
    const DecodedImage& picture = **image;
    // Pictures are never enlarged. The sides are limited separately, which may change the pixel
    // proportions but not the look on the page, where the matrix sets the drawn shape.
    const std::uint32_t width = std::min(picture.width, target_w), height = std::min(picture.height, target_h);
    const bool resized = width != picture.width || height != picture.height;
    const Bytes pixels = resized ? shrink(picture, width, height) : picture.samples;
    auto jpeg = encode_jpeg(pixels, width, height, components, {settings.quality, true});
    if (!jpeg) return std::nullopt;
    // A JPEG coded again at its own size loses a little each time: only for
    // a clear gain.
    const bool was_jpeg = name_of(get(dict, "Filter")) == "DCTDecode";
    // A JPEG of 100000 bytes that keeps its pixel size is replaced only by one under 90000 bytes;
    // after shrinking, or from another coding, anything under 100000 will do.
    const std::size_t limit = was_jpeg && !resized ? stream.data.size() * 9 / 10 : stream.data.size();
    if (jpeg->size() >= limit) return std::nullopt;

    Stream out{dict, std::move(*jpeg)};
    for (std::string_view key : {"Filter", "DecodeParms", "DL", "Length"}) out.dict.erase(std::string(key));
    out.dict.insert_or_assign("Filter", Name{"DCTDecode"});
    out.dict.insert_or_assign("Width", std::int64_t{width});
    out.dict.insert_or_assign("Height", std::int64_t{height});
    // A source of 16 bits per sample also ends up here with 8, so the old value cannot stay.
    out.dict.insert_or_assign("BitsPerComponent", std::int64_t{8});
    return out;
}

// ---- The rewrite -----------------------------------------------------------

std::uint64_t fingerprint(const Stream& stream) {
    Bytes text;
    serialize_object(Object(Dictionary(stream.dict)), text);
    std::uint64_t hash = 1469598103934665603ull;
    for (auto part : {ByteView(text), ByteView(stream.data)})
        for (std::uint8_t byte : part) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// Length is left out of the comparison. References in the dictionaries are compared by their
// source numbers, since renumbering comes later.
bool same_stream(const Stream& a, const Stream& b) {
    if (a.data != b.data) return false;
    Dictionary da = a.dict, db = b.dict;
    da.erase("Length"), db.erase("Length");
    return Object(std::move(da)) == Object(std::move(db));
}

// What the catalog and the information dictionary reach; everything else
// (old page trees, replaced revisions, orphans) is left behind.
struct Reach {
    std::map<std::uint32_t, std::uint16_t> objects;  // number -> generation
    // Referenced but unreadable: numbered like the rest and left free, so
    // references to them stay references (to nothing) and arrays keep their
    // length.
    std::set<std::uint32_t> missing;
    std::vector<std::uint32_t> streams;
};

// Walks with a stack of its own and not by recursion, so long chains of references, as in deep
// page trees or outlines, cannot exhaust the call stack.
Reach reachable(Document& doc, ObjectRef root, const ObjectRef* info) {
    Reach reach;
    std::vector<ObjectRef> stack{root};
    if (info) stack.push_back(*info);
    auto push = [&stack](const ObjectRef& ref) { stack.push_back(ref); };
    while (!stack.empty()) {
        const ObjectRef ref = stack.back();
        stack.pop_back();
        // Stops cycles such as a page and its parent pointing at each other. Objects are told
        // apart by number alone, so the generation met first is the one kept.
        if (reach.objects.contains(ref.number) || reach.missing.contains(ref.number)) continue;
        const Object* object = object_view(doc, ref.number, ref.generation);
        if (!object) {
            reach.missing.insert(ref.number);
            continue;
        }
        reach.objects.emplace(ref.number, ref.generation);
        // Has to run before the cache entry is erased below, because `object` is a view of what
        // the document holds.
        for_each_reference(*object, push);
        if (std::holds_alternative<Stream>(object->value())) {
            reach.streams.push_back(ref.number);
            doc.cache.erase(ref);  // read again when it is written
        }
    }
    return reach;
}

// Streams in their final form; identical ones (dictionary and bytes) are
// kept once, the others named as duplicates of it.
struct FinalStreams {
    std::map<std::uint32_t, Stream> streams;
    std::map<std::uint32_t, std::uint32_t> duplicate_of;
};

FinalStreams final_streams(Document& doc, const Reach& reach, const CompressOptions& options) {
    DrawnSizes drawn;
    // Read before any stream is changed, and only when pictures may be re-encoded, as it means
    // parsing the content of every page.
    if (options.images) drawn = DrawnSizeReader(doc).read();
    FinalStreams out;
    std::map<std::uint64_t, std::vector<std::uint32_t>> by_fingerprint;
    for (std::uint32_t number : reach.streams) {
        const ObjectRef ref{number, reach.objects.at(number)};
        auto object = get_object(doc, ref.number, ref.generation);
        doc.cache.erase(ref);
        auto* stream = object ? std::get_if<Stream>(&object->value()) : nullptr;
        if (!stream) continue;
        // Must come before the recompression, which gives up on any filter it does not know and
        // would leave such a stream uncompressed.
        drop_crypt_stage(doc, *stream);
        std::optional<Stream> better;
        if (options.images) {
            // A picture not found drawn in any page's content has no known size, so it is not made
            // into a JPEG and only gets the lossless attempt below.
            if (const auto use = drawn.find(number); use != drawn.end())
                better = reencoded_picture(doc, *stream, use->second, *options.images);
        }
        if (!better) better = recompressed(doc, *stream);
        Stream final_stream = better ? std::move(*better) : std::move(*stream);
        auto& same_print = by_fingerprint[fingerprint(final_stream)];
        const auto twin = std::ranges::find_if(same_print, [&](std::uint32_t other) {
            return same_stream(out.streams.at(other), final_stream);
        });
        if (twin != same_print.end()) {
            // Only kept streams enter same_print, so a duplicate always points at a kept stream
            // and never at another duplicate. One lookup is therefore enough when references are
            // rewritten.
            out.duplicate_of.emplace(number, *twin);
            continue;
        }
        same_print.push_back(number);
        out.streams.emplace(number, std::move(final_stream));
    }
    return out;
}

std::string header_version(const Document& doc) {
    // "%PDF-1.7": a version above 1.5 is kept; object streams need 1.5.
    const ByteView head = doc.data.first(std::min<std::size_t>(doc.data.size(), 1024));
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    const auto at = text.find("%PDF-");
    if (at != std::string_view::npos && at + 8 <= text.size()) {
        const std::string_view version = text.substr(at + 5, 3);
        // Both strings have three characters of the form digit, point, digit, so comparing them as
        // text orders them as versions: "1.7" and "2.0" are kept, while "1.4" becomes "1.5".
        if (version[0] >= '1' && version[0] <= '9' && version[1] == '.' && version[2] >= '0' && version[2] <= '9' &&
            version > "1.5")
            return std::string(version);
    }
    return "1.5";
}

}  // namespace

std::expected<Bytes, std::string> compress_document(Document& doc, const CompressOptions& options) {
    if (options.images && (options.images->quality < 1 || options.images->quality > 100 ||
                           options.images->dpi < 36 || options.images->dpi > 2400))
        return std::unexpected("图像压缩参数无效");
    const Object* root_entry = get(doc.trailer, "Root");
    const auto* root = root_entry ? std::get_if<ObjectRef>(&root_entry->value()) : nullptr;
    if (!root) return std::unexpected("缺少 Root");
    const Object* info_entry = get(doc.trailer, "Info");
    const auto* info = info_entry ? std::get_if<ObjectRef>(&info_entry->value()) : nullptr;

    const Reach reach = reachable(doc, *root, info);
    // An unreadable catalog lands among the missing objects, so having a root reference is not
    // proof of having a root.
    if (!reach.objects.contains(root->number)) return std::unexpected("缺少 Root");
    const auto& reached = reach.objects;
    const auto& missing = reach.missing;
    // Has to precede the numbering, because duplicates found here get no number of their own.
    FinalStreams finals = final_streams(doc, reach, options);
    const auto& duplicate_of = finals.duplicate_of;

    // Numbers run without gaps from 1, kept objects first and missing ones after them. With 3, 7
    // and 9 reached, 9 a duplicate of 7, and 12 missing, the result is 3 to 1, 7 to 2, 12 to 3,
    // and next ends at 4, one past the last number used.
    std::map<std::uint32_t, std::uint32_t> renumber;
    std::uint32_t next = 1;
    for (const auto& [number, generation] : reached)
        if (!duplicate_of.contains(number)) renumber.emplace(number, next++);
    for (std::uint32_t number : missing) renumber.emplace(number, next++);
    const auto rewrite = [&](const ObjectRef& ref) -> Object {
        std::uint32_t number = ref.number;
        // A reference to a duplicate is turned to the kept stream first, since only that one has a
        // new number.
        if (const auto dup = duplicate_of.find(number); dup != duplicate_of.end()) number = dup->second;
        const auto found = renumber.find(number);
        // A stream's Length was not followed when objects were collected, so a reference there can
        // end up as null; the writer supplies the real length.
        if (found == renumber.end()) return Null{};  // never: every reached number has one
        return ObjectRef{found->second, 0};
    };

    PackedFileWriter writer(next, header_version(doc), doc.data.size() / 2);
    for (const auto& [number, generation] : reached) {
        if (duplicate_of.contains(number)) continue;
        const std::uint32_t out_number = renumber.at(number);
        if (auto stream = finals.streams.find(number); stream != finals.streams.end()) {
            Object object(std::move(stream->second));
            // Each stream is released as soon as it has been moved out, so the finished streams
            // and the growing output are not both held in full.
            finals.streams.erase(stream);
            rewrite_references(object, rewrite);
            writer.add_direct(out_number, object);
            continue;
        }
        const Object* view = object_view(doc, number, generation);
        if (!view) continue;
        // Rewriting works on a copy, because the view belongs to the document, whose objects must
        // keep their source numbers for later lookups.
        Object copy = *view;
        rewrite_references(copy, rewrite);
        // Object streams hold no streams (one read only the second time here).
        if (std::holds_alternative<Stream>(copy.value())) writer.add_direct(out_number, copy);
        else writer.add_packed(out_number, copy);
    }

    // Only Info and ID are carried over from the old trailer. Entries such as Prev or Encrypt
    // describe the source's own layout and protection, which do not apply to the new file.
    Dictionary trailer;
    if (info && renumber.contains(info->number)) trailer.emplace("Info", ObjectRef{renumber.at(info->number), 0});
    if (const Object* id = get(doc.trailer, "ID"); id && std::holds_alternative<Array>(id->value())) {
        Object plain = *id;
        // References inside ID are not followed when objects are collected, so they may have no
        // new number; null keeps the array's length.
        rewrite_references(plain, [](const ObjectRef&) -> Object { return Null{}; });
        trailer.emplace("ID", std::move(plain));
    }
    return writer.finish(renumber.at(root->number), trailer);
}

}  // namespace zoror
