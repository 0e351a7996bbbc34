/*
 * Draws the application icon at run time with cairo: a rounded tile in the same rgb(27,38,54) as
 * the desktop window's background, with a blue envelope outline. NewAppIcon renders into an ARGB
 * surface and copies it into a GdkPixbuf. WriteTrayIcon saves a 64-pixel copy as a PNG under the
 * user cache directory.
 */
#include "shell/app_icon.h"

#include <gdk/gdk.h>
#include <glib/gstdio.h>

#include <cmath>

namespace nimbra {

GdkPixbuf* NewAppIcon(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  const double s = size;
  // A rounded tile in the window's colour with a light envelope on it.
  const double r = s * 0.18;
  // Four quarter arcs, each centred r in from a corner, trace the rounded square; at size 64, r is
  // 11.52 pixels.
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 27 / 255.0, 38 / 255.0, 54 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.36, 0.62, 0.98);
  cairo_set_line_width(cr, s * 0.07);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_rectangle(cr, s * 0.2, s * 0.3, s * 0.6, s * 0.4);
  cairo_stroke(cr);
  // The two lines from the top corners meet below the middle and form the envelope's flap.
  cairo_move_to(cr, s * 0.2, s * 0.3);
  cairo_line_to(cr, s * 0.5, s * 0.52);
  cairo_line_to(cr, s * 0.8, s * 0.3);
  cairo_stroke(cr);
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

std::string WriteTrayIcon() {
  gchar* dir = g_build_filename(g_get_user_cache_dir(), "nimbramail", "icons", nullptr);
  std::string result;
  // When the directory cannot be made, nothing is drawn and the result stays empty.
  if (g_mkdir_with_parents(dir, 0700) == 0) {
    gchar* file = g_build_filename(dir, "nimbramail.png", nullptr);
    GdkPixbuf* icon = NewAppIcon(64);
    if (icon != nullptr && gdk_pixbuf_save(icon, file, "png", nullptr, nullptr)) result = file;
    if (icon != nullptr) g_object_unref(icon);
    g_free(file);
  }
  g_free(dir);
  return result;
}

}  // namespace nimbra
