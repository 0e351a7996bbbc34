// JSON of the calendar records (lower camel-case keys, RFC 3339 times, null for absent links and
// unloaded lists). Request decoding treats an absent or null key as not given; a value of the
// wrong type is an error (nlohmann's type_error) that names the key.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "backend/dto/calendar_dto.h"

namespace nimbra {

void to_json(nlohmann::json& j, const CalendarDTO& d);
void to_json(nlohmann::json& j, const EventReminderDTO& d);
void to_json(nlohmann::json& j, const EventAttendeeDTO& d);
void to_json(nlohmann::json& j, const EventDTO& d);
void to_json(nlohmann::json& j, const ICSParseResult& d);

void from_json(const nlohmann::json& j, CreateCalendarRequest& r);
void from_json(const nlohmann::json& j, UpdateCalendarRequest& r);
void from_json(const nlohmann::json& j, CreateEventRequest& r);
void from_json(const nlohmann::json& j, UpdateEventRequest& r);
void from_json(const nlohmann::json& j, MoveEventRequest& r);
void from_json(const nlohmann::json& j, EventRangeRequest& r);
void from_json(const nlohmann::json& j, ICSImportRequest& r);
void from_json(const nlohmann::json& j, RSVPRequest& r);

}  // namespace nimbra
