// The pen both charstring formats (Type 1 and CFF Type 2) draw with: moves,
// lines and curves relative to the current point; each move closes the
// subpath before it.
#pragma once

#include "geometry/geometry.hpp"
#include "syntax/object.hpp"

namespace zoror {

struct CharstringPen {
    Path& path;
    double x = 0, y = 0;
    bool open = false;

    void close() {
        if (open) path.push_back(ClosePath{});
        open = false;
    }
    void move(double dx, double dy) {
        close();
        x += dx, y += dy;
        path.push_back(MoveTo{{x, y}});
        open = true;
    }
    // A line or curve before any move starts at the current point.
    void start() {
        if (!open) move(0, 0);
    }
    void line(double dx, double dy) {
        start();
        x += dx, y += dy;
        path.push_back(LineTo{{x, y}});
    }
    void curve(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
        start();
        const Point a{x + dx1, y + dy1}, b{a.x + dx2, a.y + dy2}, c{b.x + dx3, b.y + dy3};
        path.push_back(CurveTo{a, b, c});
        x = c.x, y = c.y;
    }
};

}  // namespace zoror
