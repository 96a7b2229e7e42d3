// The page's outline in cairo: it sits where the page will put the same
// parts (36 px title bar, 216 px sidebar card, the reading card), so the
// page replaces it without a jump.
#include "skeleton_gtk.hpp"

#include <numbers>
#include <string>

namespace zoror::host {
namespace {

// Lays a static picture of the page over a GTK widget through the widget's "draw" signal.
// paint_skeleton_over queues a frame and connects draw, which then covers the widget's own output
// with an opaque background and paints the title bar, sidebar and reading card. Nothing is cached
// between frames: positions come from the constants below and the widget's current size, so the
// outline follows a resize. The caller's WindowDescription is held by pointer and read again on
// each draw, which is why it has to stay alive while the handler is connected.
constexpr double kTitleBar = 36;
constexpr double kMargin = 12;
constexpr double kSidebar = 216;
constexpr double kRadius = 14;

struct Colour {
    double r, g, b, a = 1;
};
constexpr Colour kInk{0x1e / 255.0, 0x29 / 255.0, 0x3b / 255.0};
constexpr Colour kInkSoft{0x64 / 255.0, 0x74 / 255.0, 0x8b / 255.0};
constexpr Colour kAccent{0xdc / 255.0, 0x26 / 255.0, 0x26 / 255.0};
constexpr Colour kCard{1, 1, 1, 0.62};
constexpr Colour kEdge{0x1e / 255.0, 0x29 / 255.0, 0x3b / 255.0, 0.08};
constexpr Colour kBar{0x1e / 255.0, 0x29 / 255.0, 0x3b / 255.0, 0.07};

void use(cairo_t* cr, Colour c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Cairo's y axis points down, so angles grow clockwise: the arcs run top right, bottom right,
// bottom left, top left, and cairo_arc joins each to the last with a straight edge. The new
// sub-path keeps a line from being drawn in from an earlier current point.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
    const double q = std::numbers::pi / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -q, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, q);
    cairo_arc(cr, x + r, y + h - r, r, q, 2 * q);
    cairo_arc(cr, x + r, y + r, r, 2 * q, 3 * q);
    cairo_close_path(cr);
}

void card(cairo_t* cr, double x, double y, double w, double h) {
    rounded(cr, x, y, w, h, kRadius);
    use(cr, kCard);
    // Filling with preserve keeps the path, so the same outline can be stroked as the edge.
    cairo_fill_preserve(cr);
    use(cr, kEdge);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

void bar(cairo_t* cr, double x, double y, double w, double h) {
    rounded(cr, x, y, w, h, h / 2);
    use(cr, kBar);
    cairo_fill(cr);
}

// Text with its middle at y and its left edge at x (centred on x when
// `centred`); answers its width.
double text(cairo_t* cr, const std::string& s, double x, double y, const char* font, Colour c, bool centred = false) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string(font);
    pango_layout_set_font_description(layout, description);
    // The layout keeps its own copy of the description, so it can be freed here.
    pango_font_description_free(description);
    pango_layout_set_text(layout, s.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    use(cr, c);
    // A Pango layout is drawn from its top left corner, hence the half height. Dividing by 2.0
    // keeps the half pixel of an odd size: 15 gives 7.5.
    cairo_move_to(cr, centred ? x - w / 2.0 : x, y - h / 2.0);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    return w;
}

void title_bar(cairo_t* cr, double width, const WindowDescription& window) {
    cairo_rectangle(cr, 0, 0, width, kTitleBar);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.6);
    cairo_fill(cr);
    cairo_rectangle(cr, 0, kTitleBar - 1, width, 1);
    use(cr, kEdge);
    cairo_fill(cr);
    const double mid = kTitleBar / 2;
    double x = kMargin + 9;
    x += text(cr, "← 工具箱", x, mid, "Sans 9.5", kInkSoft) + 9 + 14;
    rounded(cr, x, mid - 10, 34, 20, 6);
    use(cr, kAccent);
    cairo_fill(cr);
    text(cr, "PDF", x + 7, mid, "Sans Heavy 8", {1, 1, 1});
    text(cr, std::string(window.title), x + 42, mid, "Sans Bold 10", kInk);
    // Minimise, maximise and close, 44 px each at the right.
    use(cr, kInk);
    cairo_set_line_width(cr, 1.2);
    // A 10 px glyph is centred in its 44 px button by a 17 px inset. At width 1000 the three
    // glyphs start at 885, 929 and 973.
    const double left = width - 3 * 44 + 17;
    cairo_move_to(cr, left, mid + 0.5);
    cairo_line_to(cr, left + 10, mid + 0.5);
    rounded(cr, left + 44, mid - 5, 10, 10, 2);
    cairo_move_to(cr, left + 88, mid - 5);
    cairo_line_to(cr, left + 98, mid + 5);
    cairo_move_to(cr, left + 98, mid - 5);
    cairo_line_to(cr, left + 88, mid + 5);
    // One stroke paints all three glyphs, since each began its own sub-path.
    cairo_stroke(cr);
}

void sidebar(cairo_t* cr, double height) {
    const double top = kTitleBar + kMargin;
    card(cr, kMargin, top, kSidebar, height - top - kMargin);
    cairo_arc(cr, kMargin + 37, top + 41, 19, 0, 2 * std::numbers::pi);
    use(cr, kAccent);
    cairo_fill(cr);
    bar(cr, kMargin + 66, top + 30, 60, 10);
    bar(cr, kMargin + 66, top + 46, 110, 8);
    // Widths repeat every three rows: 100, 88, 76, 100, 88, 76.
    for (int item = 0; item < 6; ++item) bar(cr, kMargin + 20, top + 100 + 46 * item, 100 - 12 * (item % 3), 14);
}

// The reading pane: a toolbar row of buttons and the loading words.
void reading_card(cairo_t* cr, double width, double height) {
    const double left = kMargin + kSidebar + kMargin;
    const double top = kTitleBar + kMargin;
    const double w = width - left - kMargin;
    const double h = height - top - kMargin;
    if (w <= 0 || h <= 0) return;
    card(cr, left, top, w, h);
    double x = left + 16;
    for (double button : {84.0, 64.0, 96.0, 64.0, 120.0}) {
        // Stops before a button would cross the 16 px right inset. At width 500 the limit is x =
        // 472: buttons end at 340 and 414, the third would end at 520, so two are drawn.
        if (x + button > left + w - 16) break;
        rounded(cr, x, top + 16, button, 32, 9);
        use(cr, kEdge);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        x += button + 10;
    }
    text(cr, "正在加载…", left + w / 2, top + h / 2, "Sans 11.5", kInkSoft, true);
}

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto& window = *static_cast<const WindowDescription*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    const Rgba& bg = window.background;
    cairo_save(cr);
    // Alpha is fixed at 1 so that nothing the widget drew shows through.
    cairo_set_source_rgba(cr, bg.red / 255.0, bg.green / 255.0, bg.blue / 255.0, 1);
    cairo_paint(cr);
    title_bar(cr, width, window);
    sidebar(cr, height);
    reading_card(cr, width, height);
    cairo_restore(cr);
    // FALSE lets the draw signal carry on to other handlers.
    return FALSE;
}

}  // namespace

gulong paint_skeleton_over(GtkWidget* widget, const WindowDescription& window) {
    gtk_widget_queue_draw(widget);
    // Connecting "after" runs draw once the widget's default handler has painted. The cast only
    // fits the gpointer parameter; draw reads the description as const.
    return g_signal_connect_after(widget, "draw", G_CALLBACK(draw), const_cast<WindowDescription*>(&window));
}

}  // namespace zoror::host
