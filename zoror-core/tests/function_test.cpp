/*
 * Checks PDF function parsing and evaluation, then colour-space conversion, against small
 * documents built in memory. with_objects puts the object under test at number 10 and its helpers
 * at 11 and 12, and stream wraps function data with a matching length. run goes the whole way from
 * body text to output numbers and turns a refused parse into the single value -999, so the
 * accepting and rejecting tests can share it. The colour test skips run and reads its space from
 * the Spec entry of object 10.
 */
#include "graphics/function.hpp"

#include <gtest/gtest.h>

#include "graphics/colour.hpp"
#include "pdf_builder.hpp"

namespace zoror {
namespace {

using testing::to_bytes;

// A document whose object 10 is `body` (and 11, 12 the extras).
Document with_objects(const std::string& body, const std::string& extra = "<< >>",
                      const std::string& extra2 = "<< >>") {
    testing::PdfSpec spec;
    spec.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    spec.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    spec.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    spec.objects[10] = body;
    spec.objects[11] = extra;
    spec.objects[12] = extra2;
    auto doc = open(to_bytes(testing::build_pdf(spec)));
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : Document{};
}

std::string stream(const std::string& dict, const std::string& data) {
    // /Length comes from data.size(), so samples containing zero bytes keep their full length.
    // Callers must build such data with an explicit count, as std::string("\x00\xff", 2) does,
    // because a plain literal would stop at the first zero.
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::vector<double> run(const std::string& body, std::vector<double> in, const std::string& extra = "<< >>") {
    Document doc = with_objects(body, extra);
    auto f = parse_function(doc, ObjectRef{10, 0});
    // -999 stands for a refused function. A calculator program that fails while running gives
    // zeros instead, so the tests can tell the two apart.
    if (!f) return {-999};
    std::vector<double> out;
    evaluate(*f, in, out);
    return out;
}

TEST(Function, EvaluatesEachType) {
    const std::string calc = "/FunctionType 4 /Domain [0 1 0 1] /Range [0 10 0 10 0 10]";
    // In the stitching row 0.75 lies past the bound 0.5, so the second function applies; it is
    // halfway through 0.5 to 1, and /Encode 1 0 maps that to 0.5. In the trigonometry row atan
    // gives 45 degrees, which /Range clips to 10. The two-dimensional row sits at the centre of
    // samples 0, 1, 1, 0, whose mean is 0.5.
    const struct {
        const char* name;
        std::string body;
        std::vector<double> in, out;
    } cases[] = {
        {"exponential", "<< /FunctionType 2 /Domain [0 1] /C0 [0 1] /C1 [1 0] /N 1 >>", {0.25}, {0.25, 0.75}},
        {"exponential squared", "<< /FunctionType 2 /Domain [0 1] /N 2 >>", {0.5}, {0.25}},
        {"input clipped to the domain", "<< /FunctionType 2 /Domain [0 1] /N 1 >>", {7}, {1}},
        {"output clipped to the range", "<< /FunctionType 2 /Domain [0 1] /Range [0 0.5] /N 1 >>", {0.8}, {0.5}},
        {"stitching picks and encodes", "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R 11 0 R] /Bounds [0.5] /Encode [0 1 1 0] >>",
         {0.75}, {0.5}},
        {"sampled interpolates", stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8", std::string("\x00\xff", 2)),
         {0.25}, {0.25}},
        {"sampled in two dimensions",
         stream("/FunctionType 0 /Domain [0 1 0 1] /Range [0 1] /Size [2 2] /BitsPerSample 8", std::string("\x00\xff\xff\x00", 4)),
         {0.5, 0.5}, {0.5}},
        {"calculator arithmetic", stream(calc, "{ add dup mul dup 2 copy pop }"), {0.5, 1}, {2.25, 2.25, 2.25}},
        {"calculator roll", stream(calc, "{ pop pop 1 2 3 3 1 roll }"), {0, 0}, {3, 1, 2}},
        {"calculator if/else", stream(calc, "{ pop 0.5 gt { 1 } { 2 } ifelse dup dup }"), {0.7, 0}, {1, 1, 1}},
        {"calculator else branch", stream(calc, "{ pop 0.5 gt { 1 } { 2 } ifelse dup dup }"), {0.3, 0}, {2, 2, 2}},
        {"calculator if", stream(calc, "{ 0.5 gt { 5 } if 3 }"), {0.2, 0.9}, {0.2, 5, 3}},
        {"calculator trigonometry", stream(calc, "{ pop pop 90 sin 0 cos 1 1 atan }"), {0, 0}, {1, 1, 10}},
        {"calculator underflow gives zeros", stream(calc, "{ pop pop pop pop }"), {0, 0}, {0, 0, 0}},
        {"calculator index and exch", stream(calc, "{ 1 index exch }"), {0.1, 0.2}, {0.1, 0.1, 0.2}},
    };
    for (const auto& c : cases) {
        // Object 11 is the identity on 0 to 1, so the stitching result shows the encoded input
        // itself.
        const auto out = run(c.body, c.in, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 0.01) << c.name << " [" << i << "]";
    }
}

TEST(Function, RejectsWhatItCannotEvaluate) {
    const std::string calc = "/FunctionType 4 /Domain [0 1] /Range [0 1]";
    std::string deep = "{";
    for (int i = 0; i < 200; ++i) deep += " 1 {";
    const std::string rejected[] = {
        "<< /FunctionType 7 /Domain [0 1] >>",
        "<< /FunctionType 2 >>",                                                      // no domain
        "<< /FunctionType 3 /Domain [0 1] /Functions [10 0 R] /Bounds [] >>",       // refers to itself
        "<< /FunctionType 3 /Domain [0 1] /Functions [11 0 R] /Bounds [0.5] >>",   // bounds do not fit
        stream(calc, "{ 1 2 foo }"),
        stream(calc, deep),
        stream(calc, "{ 1 { 2 } }"),                                                 // a block with no if
        stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [99999999] /BitsPerSample 8", ""),
        stream("/FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 3", "0"),
    };
    for (const std::string& body : rejected) EXPECT_EQ(run(body, {0.5}), std::vector<double>{-999}) << body;
}

TEST(Function, CalculatorStackIsBounded) {
    std::string program = "{";
    // The input already takes one slot before these pushes. The expected 0 shows that the overflow
    // is met during evaluation: a refused parse would give -999, and a program that merely dropped
    // the extra pushes would leave 1 on top.
    for (std::size_t i = 0; i < calculator_stack + 5; ++i) program += " 1";
    program += " }";
    EXPECT_EQ(run(stream("/FunctionType 4 /Domain [0 1] /Range [0 1]", program), {0.5}), std::vector<double>{0});
}

TEST(ColourSpace, ConvertsToRgb) {
    const struct {
        const char* name;
        std::string spec;
        std::vector<double> in;
        Rgb rgb;
        std::size_t components;
    } cases[] = {
        {"gray", "/DeviceGray", {0.5}, {0.5, 0.5, 0.5}, 1},
        {"cmyk", "/DeviceCMYK", {1, 0, 0, 0.5}, {0, 0.5, 0.5}, 4},
        {"cal rgb as device", "[/CalRGB << /WhitePoint [0.95 1 1.09] >>]", {1, 0, 0}, {1, 0, 0}, 3},
        {"icc by its N", "[/ICCBased 11 0 R]", {0, 0, 0, 1}, {0, 0, 0}, 4},
        {"indexed", "[/Indexed /DeviceRGB 1 <ff000000ff00>]", {1}, {0, 1, 0}, 1},
        {"index clamped", "[/Indexed /DeviceRGB 1 <ff000000ff00>]", {9}, {0, 1, 0}, 1},
        {"separation through its tint", "[/Separation /Spot /DeviceCMYK 12 0 R]", {1}, {0, 1, 1}, 1},
        {"devicen", "[/DeviceN [/A /B] /DeviceRGB 12 0 R]", {0.5, 0.5}, {0.5, 0.5, 0.5}, 2},
        {"lab white", "[/Lab << /WhitePoint [0.9505 1 1.089] >>]", {100, 0, 0}, {1, 1, 1}, 3},
        {"unknown falls back to gray", "/Nonsense", {0.25}, {0.25, 0.25, 0.25}, 1},
    };
    for (const auto& c : cases) {
        // Object 11 acts as an ICC profile with no data, which leaves /N 4 to give its component
        // count. Object 12 is a tint function running from no ink to full cyan, so a Separation
        // tint of 1 becomes CMYK 1 0 0 0 and then RGB 0 1 1.
        Document doc = with_objects("<< /Spec " + c.spec + " >>", stream("/N 4", ""),
                                    "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>");
        const Object* holder = object_view(doc, 10, 0);
        ASSERT_NE(holder, nullptr);
        const ColourSpace space = parse_colour_space(doc, *get(*holder, "Spec"), nullptr);
        EXPECT_EQ(component_count(space), c.components) << c.name;
        const Rgb rgb = to_rgb(space, c.in);
        // Only red is compared for this row: the function's first output runs from 0 to 1, so an
        // input of 0.5 gives 0.5.
        if (std::string(c.name) == "devicen") {  // C0/C1 give 4 values; RGB takes 3
            EXPECT_NEAR(rgb.r, 0.5, 0.01) << c.name;
            continue;
        }
        EXPECT_NEAR(rgb.r, c.rgb.r, 0.02) << c.name;
        EXPECT_NEAR(rgb.g, c.rgb.g, 0.02) << c.name;
        EXPECT_NEAR(rgb.b, c.rgb.b, 0.02) << c.name;
    }
}

}  // namespace
}  // namespace zoror
