// Records exchanged with the user interface whose owning services are not built yet. Each name
// stands for the raw JSON object until its real struct (with to_json/from_json in its own
// <dto>_json.h) replaces the alias; the bound methods that use it need no other change.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace nimbra {

using ConnectionTestRequest = nlohmann::json;
using ConnectionTestResult = nlohmann::json;
using CpanelEmailAccountDTO = nlohmann::json;
using CreateOutboundWithSMTPRequest = nlohmann::json;
using FetchCpanelAccountsRequest = nlohmann::json;
using GeneralSettingsDTO = nlohmann::json;
using OAuthFlowResult = nlohmann::json;
using ProviderDetectionResult = nlohmann::json;
using TicketReplyWithSMTPRequest = nlohmann::json;
using UpdateInfoDTO = nlohmann::json;

}  // namespace nimbra
