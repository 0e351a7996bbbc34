// GET /api/download/<kind>/<id>: the bytes of a file the back end offers (an attachment) as a
// browser download. It sits under /api/, so the server's access check covers it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "backend/core/logging.h"

namespace httplib {
class Server;
struct Response;
}

namespace nimbra {

class MethodTable;

// Registers the route. `methods` and `logger` must outlive the server. `admit` decides, like for
// method calls, whether the services may be asked now; it answers the request itself when not.
void RouteDownloads(httplib::Server& server, const MethodTable& methods, const Logger& logger,
                    std::function<bool(httplib::Response&)> admit);

// The Content-Disposition value proposing `filename`: an ASCII fallback plus the UTF-8 name
// (RFC 6266, RFC 5987), never a quote, backslash or control character from the name.
std::string AttachmentDisposition(std::string_view filename);

}  // namespace nimbra
