// The window's first picture: an outline of the page (title bar, sidebar,
// reading area and "正在加载…") drawn by GTK the moment the window maps, over
// the web view's own drawing until the page reports its first frame.
#pragma once

#include <gtk/gtk.h>

#include "app_context.hpp"

namespace zoror::host {

// Paints the outline over everything `widget` draws, from its next frame on;
// answers the handler to disconnect (then queue a redraw) when it may go.
// The outline is painted in the widget's own draw, not by a widget laid on
// top: the web view must keep drawing underneath, or it never paints at all.
// The description must outlive the handler.
gulong paint_skeleton_over(GtkWidget* widget, const WindowDescription& window);

}  // namespace zoror::host
