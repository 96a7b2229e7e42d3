#!/usr/bin/python3
"""Writes the cairo-made corpus file: a text page (Latin and Chinese), a
vector page (curves, strokes, transparency, gradients, a clip) and an image
page, in that order.   cairo_pages.py OUT.pdf PHOTO.png"""
import math
import sys

import cairo


def text_page(cr):
    cr.select_font_face("Nimbus Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    cr.set_font_size(22)
    cr.move_to(60, 80)
    cr.show_text("cairo text page")
    cr.select_font_face("Nimbus Roman", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(12)
    lines = ["The quick brown fox jumps over the lazy dog.",
             "Pack my box with five dozen liquor jugs, then ship it.",
             "Numbers 0123456789 and symbols: (a+b)*c = 42; 50% off!"]
    for i, line in enumerate(lines):
        cr.move_to(60, 120 + 18 * i)
        cr.show_text(line)
    cr.select_font_face("WenQuanYi Micro Hei", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    cr.set_font_size(14)
    cr.move_to(60, 200)
    cr.show_text("中文测试：敏捷的棕色狐狸跳过了懒狗。")


def vector_page(cr):
    cr.set_line_width(6)
    cr.set_source_rgb(0.8, 0.1, 0.1)
    cr.move_to(60, 300)
    cr.curve_to(160, 100, 300, 500, 420, 280)
    cr.stroke()  # an open curve: nothing closes it
    cr.set_source_rgba(0.1, 0.3, 0.9, 0.5)
    cr.arc(300, 420, 120, 0, 2 * math.pi)
    cr.fill()
    cr.set_source_rgba(0.1, 0.7, 0.2, 0.5)
    cr.arc(400, 480, 120, 0, 2 * math.pi)
    cr.fill()
    gradient = cairo.LinearGradient(60, 620, 540, 620)
    gradient.add_color_stop_rgb(0, 1, 0.8, 0)
    gradient.add_color_stop_rgb(1, 0.5, 0, 0.6)
    cr.rectangle(60, 600, 480, 60)
    cr.set_source(gradient)
    cr.fill()
    radial = cairo.RadialGradient(150, 740, 5, 150, 740, 60)
    radial.add_color_stop_rgb(0, 1, 1, 1)
    radial.add_color_stop_rgb(1, 0, 0.3, 0.6)
    cr.set_source(radial)
    cr.arc(150, 740, 60, 0, 2 * math.pi)
    cr.fill()
    cr.save()
    cr.rectangle(300, 690, 200, 100)
    cr.clip()
    cr.set_source_rgb(0, 0, 0)
    cr.set_line_width(3)
    cr.set_dash([10, 5])
    cr.set_line_cap(cairo.LINE_CAP_ROUND)
    for k in range(12):
        cr.move_to(280 + 25 * k, 680)
        cr.line_to(320 + 25 * k, 800)
    cr.stroke()
    cr.restore()


def image_page(cr, photo):
    image = cairo.ImageSurface.create_from_png(photo)
    cr.save()
    cr.translate(80, 100)
    cr.scale(400 / image.get_width(), 300 / image.get_height())
    cr.set_source_surface(image, 0, 0)
    cr.paint()
    cr.restore()


def main():
    out, photo = sys.argv[1], sys.argv[2]
    surface = cairo.PDFSurface(out, 595, 842)
    surface.set_metadata(cairo.PDFMetadata.TITLE, "cairo corpus file — 开罗")
    surface.set_metadata(cairo.PDFMetadata.CREATE_DATE, "2024-01-02T03:04:05Z")
    cr = cairo.Context(surface)
    text_page(cr)
    cr.show_page()
    surface.set_size(612, 792)
    vector_page(cr)
    cr.show_page()
    image_page(cr, photo)
    cr.show_page()
    surface.finish()


if __name__ == "__main__":
    main()
