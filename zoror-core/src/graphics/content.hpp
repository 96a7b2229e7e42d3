// Page content streams: the operation list the rasterizer and the text
// extraction execute.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "file/document.hpp"
#include "graphics/inline_image.hpp"

namespace zoror {

// The page's Contents (not inherited) resolved to stream objects: a stream,
// a reference to one, or an array of them. Anything that cannot be fetched
// or is not a stream is left out.
std::vector<Object> page_content_streams(Document& doc, const Page& page);

enum class OpKind {
    Save,                     // q
    Restore,                  // Q
    ConcatMatrix,             // cm
    MoveTo,                   // m
    LineTo,                   // l
    CurveTo,                  // c
    CurveToV,                 // v: first control point is the current point
    CurveToY,                 // y: second control point is the end point
    Rectangle,                // re
    ClosePath,                // h
    Fill,                     // f, F
    FillEvenOdd,              // f*
    Stroke,                   // S
    CloseStroke,              // s
    FillStroke,               // B
    FillStrokeEvenOdd,        // B*
    CloseFillStroke,          // b
    CloseFillStrokeEvenOdd,   // b*
    Clip,                     // W
    ClipEvenOdd,              // W*
    LineWidth,                // w
    LineCap,                  // J
    LineJoin,                 // j
    MiterLimit,               // M
    Dash,                     // d
    FillGray,                 // g
    StrokeGray,               // G
    FillRgb,                  // rg
    StrokeRgb,                // RG
    FillCmyk,                 // k
    StrokeCmyk,               // K
    FillColourSpace,          // cs
    StrokeColourSpace,        // CS
    RenderingIntent,          // ri
    BeginText,                // BT
    EndText,                  // ET
    TextMatrix,               // Tm
    TextMove,                 // Td
    TextMoveLeading,          // TD
    NextLine,                 // T*
    Leading,                  // TL
    HorizontalScaling,        // Tz
    CharSpacing,              // Tc
    WordSpacing,              // Tw
    TextRise,                 // Ts
    Font,                     // Tf
    TextRenderMode,           // Tr
    ShowText,                 // Tj
    NextLineShowText,         // ': T* then Tj
    SpacingNextLineShowText,  // ": numbers 1-2 set Tw and Tc, then '
    ShowTextArray,            // TJ
    PaintXObject,             // Do
    EndPath,                  // n
    FillColour,               // sc, scn: values, and name for a pattern
    StrokeColour,             // SC, SCN
    ExtGState,                // gs
    Shade,                    // sh
    InlineImage,              // BI … ID … EI
    BeginMarkedContent,       // BMC, BDC: name is the tag, properties the inline dictionary
    EndMarkedContent,         // EMC
    Unrecognised,             // name holds the operator token
};

// One TJ array item: a positioning number or a string.
using TextItem = std::variant<double, Bytes>;

struct Operation {
    OpKind kind = OpKind::Unrecognised;
    std::int32_t integer = 0;           // J, j, Tr: number 1 truncated, saturating
    std::array<double, 6> numbers{};    // operands in order, missing ones 0
    std::string name;                   // first name operand, or the unknown token
    std::vector<Bytes> strings;         // Tj, ', "
    std::vector<TextItem> items;        // TJ
    std::vector<double> values;         // sc, scn, SC, SCN: every number; d: the dash array
    std::shared_ptr<const InlineImageData> inline_image;  // BI … ID … EI
    Dictionary properties;              // BDC: its inline property list
    std::string properties_name;        // BDC: a named property list (Properties resource)
};

// Operand stack entries while a stream is read.
struct OperandArrayStart {};
struct OperandArrayEnd {};
struct OperandName {
    std::string bytes;
};
using Operand = std::variant<double, Bytes, OperandName, OperandArrayStart, OperandArrayEnd, Dictionary>;

// Reads one decoded content stream an operation at a time, as readers do:
// what cannot be read (a broken string or number, an unknown operator, an
// operator with too few or wrong operands) is skipped, told in `warnings`
// (each text once), and the rest runs.
struct OperationReader {
    ByteView bytes;
    std::vector<std::string>* warnings = nullptr;  // null: skipped silently
    std::size_t pos = 0;
    std::vector<Operand> stack{};
    std::vector<double> numbers{};  // scratch, kept between operations
};

// The next operation into `op` (its storage reused); false at the end.
bool next_operation(OperationReader& reader, Operation& op);

// Adds `text` to `warnings` unless it is there already (or the list is full).
void add_warning(std::vector<std::string>& warnings, std::string text);

// The whole stream as operations (for tests and tools; the interpreter reads
// with next_operation).
std::vector<Operation> parse_operations(ByteView bytes, std::vector<std::string>* warnings = nullptr);

}  // namespace zoror
