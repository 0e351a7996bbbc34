/*
 * Serves back-end attachments as downloads. RouteDownloads registers a GET handler that parses
 * kind and id from the URL, asks the MethodTable for the file, and sends it with a
 * Content-Disposition header. AttachmentDisposition builds that header, turning an arbitrary name
 * into a safe quoted fallback plus a percent-encoded UTF-8 form.
 */
#include "server/download_route.h"

#include <charconv>

#include <fmt/format.h>
#include <httplib.h>

#include "app/method_table.h"

namespace nimbra {

std::string AttachmentDisposition(std::string_view filename) {
  std::string ascii;
  std::string encoded;
  for (unsigned char c : filename) {
    // Bytes outside printable ASCII become '_' in the fallback, as do quote, backslash, percent
    // and semicolon. Each UTF-8 byte of "é" gives its own '_'.
    const bool plain = c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '%' && c != ';';
    ascii += plain ? static_cast<char>(c) : '_';
    const bool attr_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
    if (attr_char) {
      encoded += static_cast<char>(c);
    } else {
      // Every byte that is not an attr-char is percent-encoded with two upper-case hex digits,
      // space included, so "a b" becomes "a%20b".
      encoded += fmt::format("%{:02X}", c);
    }
  }
  if (ascii.empty()) ascii = "attachment";
  return fmt::format("attachment; filename=\"{}\"; filename*=UTF-8''{}", ascii, encoded);
}

void RouteDownloads(httplib::Server& server, const MethodTable& methods, const Logger& logger,
                    std::function<bool(httplib::Response&)> admit) {
  server.Get(R"(/api/download/([a-z]+)/([0-9]{1,18}))",
             [&methods, &logger, admit = std::move(admit)](const httplib::Request& req,
                                                          httplib::Response& res) {
               if (!admit(res)) return;
               const std::string kind = req.matches[1];
               const std::string digits = req.matches[2];
               int64_t id = 0;
               // The route allows at most 18 digits, so the value always fits in int64_t and
               // from_chars cannot overflow.
               std::from_chars(digits.data(), digits.data() + digits.size(), id);
               auto file = methods.FetchDownload(kind, id);
               res.set_header("Cache-Control", "no-store");
               if (!file) {
                 logger.Warn("download failed", {{"kind", kind}, {"error", file.error()}});
                 res.status = 404;
                 res.set_content(file.error().Text(), "text/plain; charset=utf-8");
                 return;
               }
               // Never rendered by the browser: a hostile HTML attachment stays a file.
               res.set_header("Content-Disposition", AttachmentDisposition(file->filename));
               res.set_content(std::move(file->data), "application/octet-stream");
             });
}

}  // namespace nimbra
