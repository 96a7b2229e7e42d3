/*
 * Turns a list of encoded JPEG and PNG files into a PDF with one page per picture. Each input is
 * recognised by its first bytes and becomes an image object with its size in points and EXIF
 * orientation; from these the page size and drawing matrix are worked out, and the writer receives
 * image, optional mask, content and page in turn. JPEG data and simple PNG data are carried over
 * still compressed, while other PNGs are decoded first. Object numbers are handed out twice, once
 * to fill the page tree and once while writing, and both passes must count alike.
 */
#include "writing/images_to_pdf.hpp"

#include <algorithm>
#include <cmath>

#include "codecs/jpeg.hpp"
#include "codecs/png_reader.hpp"
#include "writing/split.hpp"
#include "writing/writer.hpp"

namespace zoror {

namespace {

constexpr double kMargin = 36;  // half an inch
// Stands in when a file gives no usable density, so that one pixel becomes one point.
constexpr double kDefaultDpi = 72;

struct Picture {
    Object image;                    // the image XObject
    // When set, the picture takes four object numbers instead of three.
    std::optional<Object> soft_mask;  // its alpha, when it has one
    // Not yet turned by the orientation: for values 5 to 8 the page sees these two swapped.
    double width = 0, height = 0;    // as stored, in points
    int orientation = 1;             // EXIF
};

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The JFIF density, when it is given in dots per inch or per centimetre.
std::optional<std::pair<double, double>> jfif_dpi(ByteView jpeg) {
    // Segments start after the two-byte start-of-image marker. A segment's length counts its own
    // two bytes but not the marker, so a segment at 2 with length 16 is followed by the next one
    // at 20.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = be16(&jpeg[at + 2]);
        // After start of scan comes entropy-coded data, which has no segment lengths to follow.
        // The last test keeps every read of the body inside the file.
        if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
        const std::uint8_t* body = &jpeg[at + 4];
        // Five bytes are compared, so the zero after the letters must match too. The length of 16
        // covers the density fields read below.
        if (marker == 0xE0 && length >= 16 && std::equal(body, body + 5, "JFIF")) {
            const int units = body[7];
            const double x = be16(body + 8), y = be16(body + 10);
            if (x > 0 && y > 0 && (units == 1 || units == 2)) {
                // 2.54 centimetres make an inch: 118 dots per centimetre become 299.72 per inch.
                const double per_inch = units == 1 ? 1 : 2.54;
                return std::pair{x * per_inch, y * per_inch};
            }
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// Walks the segments as jfif_dpi does, looking for an APP14 segment that starts with the name; a
// length of 7 leaves just the five bytes compared.
bool adobe_marker(ByteView jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = be16(&jpeg[at + 2]);
        if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
        if (marker == 0xEE && length >= 7 && std::equal(&jpeg[at + 4], &jpeg[at + 9], "Adobe")) return true;
        at += 2 + length;
    }
    return false;
}

// A point is 1/72 inch: 1500 pixels at 300 dpi give 360 points. Zero or negative density falls
// back to the default.
double points(std::uint32_t pixels, double dpi) { return pixels * 72.0 / (dpi > 0 ? dpi : kDefaultDpi); }

// The JPEG is embedded byte for byte under DCTDecode, so nothing is lost to re-encoding; only its
// headers are read, for size, components, density and orientation.
std::expected<Picture, std::string> jpeg_picture(ByteView bytes) {
    auto info = read_jpeg_info(bytes);
    if (!info) return std::unexpected(std::move(info.error()));
    if (info->components != 1 && info->components != 3 && info->components != 4)
        return std::unexpected("不支持的 JPEG 颜色");
    Dictionary dict{{"Type", Object{Name{"XObject"}}}, {"Subtype", Object{Name{"Image"}}},
                    {"Width", Object{std::int64_t{info->width}}}, {"Height", Object{std::int64_t{info->height}}},
                    {"BitsPerComponent", Object{std::int64_t{8}}}, {"Filter", Object{Name{"DCTDecode"}}}};
    const char* space = info->components == 1 ? "DeviceGray" : info->components == 3 ? "DeviceRGB" : "DeviceCMYK";
    dict.emplace("ColorSpace", Object{Name{space}});
    // CMYK written by Adobe's tools is stored inverted.
    if (info->components == 4 && adobe_marker(bytes))
        dict.emplace("Decode", Object{Array{1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0}});
    const auto dpi = jfif_dpi(bytes);
    Picture picture;
    picture.image = Object{Stream{std::move(dict), Bytes(bytes.begin(), bytes.end())}};
    // Horizontal and vertical density are applied separately, so pictures with non-square pixels
    // keep their proportions.
    picture.width = points(info->width, dpi ? dpi->first : 0);
    picture.height = points(info->height, dpi ? dpi->second : 0);
    picture.orientation = jpeg_orientation(bytes);
    return picture;
}

// The samples go in as given and no Filter is named, so they must be plain 8-bit values matching
// the colour space.
Object image_stream(std::uint32_t width, std::uint32_t height, const char* space, Bytes samples) {
    Dictionary dict{{"Type", Object{Name{"XObject"}}}, {"Subtype", Object{Name{"Image"}}},
                    {"Width", Object{std::int64_t{width}}}, {"Height", Object{std::int64_t{height}}},
                    {"BitsPerComponent", Object{std::int64_t{8}}}, {"ColorSpace", Object{Name{space}}}};
    return Object{Stream{std::move(dict), std::move(samples)}};
}

// An opaque, non-interlaced PNG keeps its compressed data: the PNG row
// filters are the PNG predictors of FlateDecode. Anything else is decoded
// and written with its alpha apart.
std::expected<Picture, std::string> png_picture(ByteView bytes) {
    auto info = read_png_info(bytes);
    if (!info) return std::unexpected(std::move(info.error()));
    Picture picture;
    picture.width = points(info->width, info->dpi_x);
    picture.height = points(info->height, info->dpi_y);
    // Interlaced rows come in several passes, which the predictor cannot undo, and colour types 4
    // and 6 mix alpha into the samples, where PDF wants it in a separate mask.
    const bool as_stored = !info->interlaced && !info->has_transparency &&
                           (info->colour_type == 0 || info->colour_type == 2 || info->colour_type == 3);
    if (as_stored) {
        const int colours = info->colour_type == 2 ? 3 : 1;
        // Colors, BitsPerComponent and Columns give the predictor its row length and must match
        // the PNG: 10 RGB pixels at 8 bits are 30 bytes, plus the filter byte in front of each
        // row.
        Dictionary params{{"Predictor", Object{std::int64_t{15}}}, {"Colors", Object{std::int64_t{colours}}},
                          {"BitsPerComponent", Object{std::int64_t{info->bit_depth}}},
                          {"Columns", Object{std::int64_t{info->width}}}};
        Dictionary dict{{"Type", Object{Name{"XObject"}}}, {"Subtype", Object{Name{"Image"}}},
                        {"Width", Object{std::int64_t{info->width}}}, {"Height", Object{std::int64_t{info->height}}},
                        {"BitsPerComponent", Object{std::int64_t{info->bit_depth}}},
                        {"Filter", Object{Name{"FlateDecode"}}}, {"DecodeParms", Object{std::move(params)}}};
        if (info->colour_type == 3) {
            // Indexed takes the highest index, not the count: a palette of 768 bytes has 256
            // colours and gives 255.
            const std::int64_t last = static_cast<std::int64_t>(info->palette.size() / 3) - 1;
            dict.emplace("ColorSpace", Object{Array{Name{"Indexed"}, Name{"DeviceRGB"}, last, String{info->palette}}});
        } else {
            dict.emplace("ColorSpace", Object{Name{colours == 3 ? "DeviceRGB" : "DeviceGray"}});
        }
        picture.image = Object{Stream{std::move(dict), std::move(info->image_data)}};
        return picture;
    }
    auto image = decode_png(bytes);
    if (!image) return std::unexpected(std::move(image.error()));
    picture.image = image_stream(image->width, image->height, image->channels == 3 ? "DeviceRGB" : "DeviceGray",
                                 std::move(image->samples));
    if (!image->alpha.empty())
        picture.soft_mask = image_stream(image->width, image->height, "DeviceGray", std::move(image->alpha));
    return picture;
}

// The matrix that draws the image's unit square as a w × h box at (x, y)
// upright, for each EXIF orientation (row 0 of the stored picture is its top).
Array placement(int orientation, double w, double h, double x, double y) {
    // In PDF order: a point (u, v) of the unit square lands at (m0·u + m2·v + m4, m1·u + m3·v +
    // m5). Here w and h are the upright size, after any swap of sides.
    double m[6];
    switch (orientation) {
        case 2: m[0] = -w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = w, m[5] = 0; break;
        case 3: m[0] = -w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = w, m[5] = h; break;
        case 4: m[0] = w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = 0, m[5] = h; break;
        case 5: m[0] = 0, m[1] = -h, m[2] = -w, m[3] = 0, m[4] = w, m[5] = h; break;
        // The stored top left corner is (0, 1); with w = 200 and h = 100 it lands at (200, 100),
        // the top right, which is a quarter turn clockwise.
        case 6: m[0] = 0, m[1] = -h, m[2] = w, m[3] = 0, m[4] = 0, m[5] = h; break;
        case 7: m[0] = 0, m[1] = h, m[2] = w, m[3] = 0, m[4] = 0, m[5] = 0; break;
        case 8: m[0] = 0, m[1] = h, m[2] = -w, m[3] = 0, m[4] = w, m[5] = 0; break;
        default: m[0] = w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = 0, m[5] = 0; break;
    }
    // The cases already bring the turned or mirrored square back to the origin, so the position is
    // simply added.
    m[4] += x, m[5] += y;
    Array out;
    for (double v : m) out.emplace_back(std::round(v * 1000) / 1000);
    return out;
}

// Uses the writer's own serializer, so numbers in page content are written like those in the other
// objects.
std::string number_text(const Object& value) {
    Bytes out;
    serialize_object(value, out);
    return std::string(out.begin(), out.end());
}

}  // namespace

// Reads the orientation tag from the first Exif segment. A missing, damaged or out-of-range value
// gives 1, the upright case, so bad metadata does not reject a picture.
int jpeg_orientation(ByteView jpeg) {
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        const std::size_t length = be16(&jpeg[at + 2]);
        if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
        const ByteView body = jpeg.subspan(at + 4, length - 2);
        // Six bytes of signature and the eight-byte TIFF header, so the byte-order mark and the
        // directory offset are there to read.
        if (marker == 0xE1 && body.size() >= 14 && std::equal(body.begin(), body.begin() + 6, "Exif\0\0")) {
            const ByteView tiff = body.subspan(6);
            const bool little = tiff[0] == 'I' && tiff[1] == 'I';
            if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
            // Offsets come from the file: kept in 64 bits so that none wraps.
            const auto u16 = [&](std::uint64_t p) -> std::uint32_t {
                // A read past the end gives 0, which later counts as an empty directory or an
                // invalid orientation.
                return p + 2 > tiff.size() ? 0 : little ? tiff[p] | tiff[p + 1] << 8 : tiff[p] << 8 | tiff[p + 1];
            };
            const auto u32 = [&](std::uint64_t p) -> std::uint32_t { return little ? u16(p) | u16(p + 2) << 16 : u16(p) << 16 | u16(p + 2); };
            // Offsets count from the TIFF header, not from the start of the JPEG.
            const std::uint64_t ifd = u32(4);
            const std::uint32_t count = u16(ifd);
            // A directory is a two-byte count and then 12-byte entries. The bound stops at the
            // last whole entry even when the count claims more: with the directory at 8, the first
            // entry needs bytes 10 to 21.
            for (std::uint32_t i = 0; i < count && ifd + 2 + 12 * std::uint64_t(i + 1) <= tiff.size(); ++i) {
                const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t(i);
                if (u16(entry) == 0x0112) {
                    // A short value sits in the first two bytes of the four-byte value field, in
                    // either byte order, so it is read as 16 bits.
                    const std::uint32_t value = u16(entry + 8);
                    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
                }
            }
            return 1;
        }
        at += 2 + length;
    }
    return 1;
}

namespace {

// Chooses the reader by signature and puts the picture's position, counted from 1, into every
// error.
std::expected<Picture, std::string> read_picture(ByteView bytes, std::size_t index) {
    const std::string which = "第 " + std::to_string(index + 1) + " 个图片";
    std::expected<Picture, std::string> picture;
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) picture = jpeg_picture(bytes);
    else if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P') picture = png_picture(bytes);
    else return std::unexpected(which + "不是 JPEG 或 PNG 文件");
    if (!picture) return std::unexpected(which + "无法读取: " + picture.error());
    return picture;
}

struct Placed {
    double page_w, page_h;
    Array matrix;
};

// The page for a picture and where on it the picture goes.
Placed place(const Picture& picture, PageSize size) {
    // The picture as seen: sideways orientations swap its sides.
    const bool sideways = picture.orientation >= 5;
    double w = sideways ? picture.height : picture.width;
    double h = sideways ? picture.width : picture.height;
    double page_w = w, page_h = h, x = 0, y = 0;
    if (size != PageSize::picture) {
        const double short_side = size == PageSize::a4 ? 595.28 : 612;
        const double long_side = size == PageSize::a4 ? 841.89 : 792;
        // Wide pictures get a landscape page; square ones stay upright.
        page_w = w > h ? long_side : short_side;
        page_h = w > h ? short_side : long_side;
        // The 1.0 keeps small pictures from being enlarged. A 1000 × 500 point picture on
        // landscape A4 has 769.89 × 523.28 inside the margins, so the scale is 0.76989 and x
        // becomes 36.
        const double scale = std::min({1.0, (page_w - 2 * kMargin) / w, (page_h - 2 * kMargin) / h});
        w *= scale, h *= scale;
        x = (page_w - w) / 2, y = (page_h - h) / 2;
    }
    return Placed{std::round(page_w * 100) / 100, std::round(page_h * 100) / 100,
                  placement(picture.orientation, w, h, x, y)};
}

}  // namespace

std::expected<Bytes, std::string> images_to_pdf(std::span<const ByteView> pictures, PageSize size) {
    if (pictures.empty()) return std::unexpected("没有图片");
    // All pictures are read before anything is written, because the page numbers depend on which
    // of them have a mask. The first failure ends the whole conversion.
    std::vector<Picture> read;
    std::size_t expected = 4096;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        auto picture = read_picture(pictures[i], i);
        if (!picture) return std::unexpected(std::move(picture.error()));
        read.push_back(std::move(*picture));
        expected += pictures[i].size() + 512;
    }
    // 1 catalog, 2 page tree; then per picture its image, mask, content and page.
    std::vector<std::uint32_t> page_numbers;
    std::uint32_t next = 3;
    for (const Picture& picture : read) {
        // The page comes last in its group: an opaque first picture uses 3 to 5 with page 5, and a
        // masked second one 6 to 9 with page 9.
        next += picture.soft_mask ? 4 : 3;
        page_numbers.push_back(next - 1);
    }
    FileWriter writer(expected);
    writer.add(1, Object{Dictionary{{"Type", Object{Name{"Catalog"}}}, {"Pages", Object{ObjectRef{2, 0}}}}});
    Array kids;
    for (std::uint32_t number : page_numbers) kids.emplace_back(ObjectRef{number, 0});
    writer.add(2, Object{Dictionary{{"Type", Object{Name{"Pages"}}}, {"Kids", Object{std::move(kids)}},
                                    {"Count", Object{static_cast<std::int64_t>(read.size())}}}});
    // Starts the same count again; the order of next++ below must match it, or the page tree would
    // point at the wrong objects.
    next = 3;
    for (Picture& picture : read) {
        const Placed placed = place(picture, size);
        const std::uint32_t image_number = next++;
        if (picture.soft_mask) {
            // The link has to be in the dictionary before the image is written; the mask then
            // takes the very next number.
            if (auto* stream = std::get_if<Stream>(&picture.image.value()))
                stream->dict.insert_or_assign("SMask", ObjectRef{image_number + 1, 0});
        }
        writer.add(image_number, picture.image);
        // Drops the image data once written, so memory does not hold every picture until the end.
        picture.image = Object{};
        if (picture.soft_mask) writer.add(next++, *picture.soft_mask);
        std::string content = "q";
        for (const Object& value : placed.matrix) {
            content += ' ';
            content += number_text(value);
        }
        content += " cm /Im0 Do Q\n";
        const std::uint32_t content_number = next++;
        writer.add(content_number, Object{Stream{Dictionary{}, Bytes(content.begin(), content.end())}});
        // Resources belong to the page alone, so each page can call its image Im0.
        Dictionary resources{{"XObject", Object{Dictionary{{"Im0", Object{ObjectRef{image_number, 0}}}}}}};
        writer.add(next++, Object{Dictionary{
            {"Type", Object{Name{"Page"}}}, {"Parent", Object{ObjectRef{2, 0}}},
            {"MediaBox", Object{Array{0.0, 0.0, placed.page_w, placed.page_h}}},
            {"Resources", Object{std::move(resources)}}, {"Contents", Object{ObjectRef{content_number, 0}}}}});
    }
    return writer.finish(1);
}

}  // namespace zoror
