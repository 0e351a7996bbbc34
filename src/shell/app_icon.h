// The application icon, drawn at run time so that no image file has to ship beside the binary.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

namespace nimbra {

// A new reference to the icon at `size` pixels square.
GdkPixbuf* NewAppIcon(int size);
// Writes the icon as a PNG file for the tray (which wants a file) and returns its path; empty
// when it could not be written.
std::string WriteTrayIcon();

}  // namespace nimbra
