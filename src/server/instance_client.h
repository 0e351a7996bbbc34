// The other end of the loopback server, for a process that finds a running instance through its
// instance file: `nimbramail call` and a second `nimbramail` asking for the window.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "backend/core/result.h"
#include "server/instance_file.h"

namespace nimbra {

// Calls one bound method. The method's own failure comes back as its error text unchanged;
// transport failures as "reach running instance: ...".
Result<nlohmann::json> CallInstance(const InstanceInfo& instance, std::string_view method,
                                    const nlohmann::json& args);
// Asks the running instance to show, maximise and focus its window.
Status AskInstanceToShowWindow(const InstanceInfo& instance);

}  // namespace nimbra
