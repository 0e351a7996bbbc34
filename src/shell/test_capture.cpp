/*
 * Takes a screenshot of the shell window for tests, but only when NIMBRA_TEST_SCREENSHOT names a
 * prefix. FromEnvironment connects the view's load-changed signal. Once a load finishes,
 * OnLoadChanged runs a script in the page that waits two animation frames, and its completion,
 * success or not, schedules Capture after kSettleMs. Capture grabs the window from the screen,
 * writes it as PNG and PPM, and can close the window. The flags done_ and timeout_id_ keep the
 * capture to one, and the destructor disconnects the handlers and drops a pending timeout so no
 * callback reaches a freed object.
 */
#include "shell/test_capture.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace nimbra {
namespace {

// WebKit composites a frame after the page reports it painted; give the X server a moment
// to show it before reading the screen back.
constexpr unsigned kSettleMs = 300;

// Writes a binary P6 image by walking rows by rowstride, since rows may be padded. It copies only
// the first three bytes of each pixel, which drops alpha when there are four channels. Its result
// reflects only the open and the close.
bool WritePpm(GdkPixbuf* pixbuf, const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) std::fwrite(pixels + y * stride + x * channels, 1, 3, out);
  }
  return std::fclose(out) == 0;
}

}  // namespace

std::unique_ptr<TestCapture> TestCapture::FromEnvironment(std::shared_ptr<Logger> logger,
                                                          GtkWidget* window, GtkWidget* view) {
  // An unset or empty prefix arms nothing and returns null, so no signal is connected.
  const char* prefix = std::getenv("NIMBRA_TEST_SCREENSHOT");  // NOLINT(concurrency-mt-unsafe)
  if (prefix == nullptr || *prefix == '\0') return nullptr;
  // Only the first character is checked, so any value starting with '1' arms the close.
  const char* close = std::getenv("NIMBRA_TEST_CLOSE_AFTER_SCREENSHOT");  // NOLINT
  auto capture = std::unique_ptr<TestCapture>(
      new TestCapture(std::move(logger), window, view, prefix, close != nullptr && *close == '1'));
  // The raw object pointer is the signal data; the destructor disconnects by that same pointer.
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), capture.get());
  return capture;
}

TestCapture::TestCapture(std::shared_ptr<Logger> logger, GtkWidget* window, GtkWidget* view,
                         std::string prefix, bool close_after)
    : logger_(std::move(logger)),
      window_(window),
      view_(view),
      prefix_(std::move(prefix)),
      close_after_(close_after) {}

TestCapture::~TestCapture() {
  g_signal_handlers_disconnect_by_data(view_, this);
  if (timeout_id_ != 0) g_source_remove(timeout_id_);
}

void TestCapture::OnLoadChanged(GtkWidget* view, int event, gpointer data) {
  auto* self = static_cast<TestCapture*>(data);
  // load-changed fires for every load stage; only a finished load before the first capture goes
  // on.
  if (event != WEBKIT_LOAD_FINISHED || self->done_) return;
  // Two animation frames: the page has laid out and painted.
  static constexpr const char* kPainted =
      "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
      "return document.location.pathname;";
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), kPainted, -1, nullptr,
                                                 nullptr, nullptr, nullptr, OnPainted, self);
}

void TestCapture::OnPainted(GObject* view, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<TestCapture*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // A script failure is only logged; the capture is still scheduled, so a page that cannot report
  // painting still gets a screenshot.
  if (value == nullptr) {
    self->logger_->Warn("test: page did not report painting", {{"error", error ? error->message : ""}});
    g_clear_error(&error);
  } else {
    g_object_unref(value);
  }
  // A second finished load before the timer fires must not schedule a second capture.
  if (self->done_ || self->timeout_id_ != 0) return;
  self->timeout_id_ = g_timeout_add(kSettleMs, Capture, self);
}

gboolean TestCapture::Capture(gpointer data) {
  auto* self = static_cast<TestCapture*>(data);
  // The source is removed by returning G_SOURCE_REMOVE, so the id is cleared first; otherwise the
  // destructor would remove a source that no longer exists.
  self->timeout_id_ = 0;
  // Set before any failure, so a failed grab is never retried.
  self->done_ = true;
  GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
  const int width = gdk_window_get_width(gdk_window);
  const int height = gdk_window_get_height(gdk_window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, width, height);
  if (shot == nullptr) {
    self->logger_->Error("test: screenshot failed");
    return G_SOURCE_REMOVE;
  }
  const std::string png = self->prefix_ + ".png";
  const std::string ppm = self->prefix_ + ".ppm";
  // The && short-circuits: if the PNG fails, no PPM is written and saved is false.
  const bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr) && WritePpm(shot, ppm);
  g_object_unref(shot);
  self->logger_->Info("test: screenshot saved",
                      {{"path", ppm}, {"saved", saved}, {"width", width}, {"height", height}});
  if (self->close_after_) gtk_window_close(GTK_WINDOW(self->window_));
  return G_SOURCE_REMOVE;
}

}  // namespace nimbra
