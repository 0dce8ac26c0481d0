/*
 * Renders a fixed text, centred on a white square, through pango into an off-screen cairo surface,
 * then copies the pixels into the caller's buffer. The font is sized before the layout is
 * measured, because the measured height decides where the text starts. The buffer is written only
 * after drawing ends, so a failed surface leaves it untouched.
 */
#include "shellhandlers/Thumbnail.h"

#include <cairo.h>
#include <pango/pangocairo.h>

namespace {

// A font height of 36 in the drawing's terms is the cell height (ascent plus
// descent), not the em size that pango's absolute size sets: the em is
// scaled down by the font's own ratio, so each wrapped line takes 36 pixels.
void SetCellHeight(PangoContext* context, PangoFontDescription* font, int cellPx) {
    pango_font_description_set_absolute_size(font, cellPx * PANGO_SCALE);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, font, nullptr);
    const int cell =
        pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    if (cell <= 0) return;  // no metrics: keep the em size
    // Both metrics are in pango units, so PANGO_SCALE cancels and em is in pixels: a 36-pixel em
    // measuring 42 pixels (43008 units) gives 36 * 36 / 42, about 30.9.
    const double em = static_cast<double>(cellPx) * cellPx * PANGO_SCALE / cell;
    pango_font_description_set_absolute_size(font, em * PANGO_SCALE);
}

}  // namespace

bool DrawThumbnail(UINT size, ThumbnailBits& bits) {
    const int s = static_cast<int>(size);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, s, s);
    // Cairo reports failure through an error surface, never null, so it is checked by status and
    // still destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    SetCellHeight(pango_layout_get_context(layout), font, kThumbnailTextCellHeight);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_text(layout, "TODO: implement thumbnail drawing here", -1);
    pango_layout_set_width(layout, s * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    int textW = 0, textH = 0;
    pango_layout_get_pixel_size(layout, &textW, &textH);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // With s = 256 and a text height of 108, the text starts at 74; text taller than the square
    // starts above it and is cut equally at both ends.
    cairo_move_to(cr, 0, (s - textH) / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface);

    bits.width = size;
    bits.height = size;
    bits.pixels.assign(static_cast<size_t>(size) * size, 0);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < s; ++y) {
        // Stride counts bytes and may include row padding, so rows are located by it, not by
        // width.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        // RGB24 leaves the top byte undefined; the OR makes each pixel opaque.
        for (int x = 0; x < s; ++x)
            bits.pixels[static_cast<size_t>(y) * size + x] = row[x] | 0xFF000000u;
    }
    cairo_surface_destroy(surface);
    return true;
}
