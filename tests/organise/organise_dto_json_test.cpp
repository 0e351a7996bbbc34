/*
 * Checks the organise DTOs' JSON mapping in both directions through nlohmann::json's conversions.
 * Encoding gives camelCase keys, writes a condition's op under "operator" and writes timestamps as
 * UTC with a T and a trailing Z. Decoding fills absent or null fields with empty values, or leaves
 * optionals unset so the request means "unchanged". Input of the wrong shape throws
 * json::type_error, and its text names the field and the JSON type it actually had. Every value is
 * built inline, so no database or fixture is involved.
 */
#include "backend/dto/organise_dto_json.h"

#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

namespace nimbra {
namespace {

using json = nlohmann::json;

TEST(OrganiseDTOJSONTest, EncodesTheKeysTheInterfaceReads) {
  // The input uses a space and a +00:00 offset. The expected output writes the same instant as
  // "2024-03-01T09:05:07Z", so the encoder reformats rather than copying the text.
  const Timestamp at = *ParseTimestamp("2024-03-01 09:05:07+00:00");
  // The second filter group has no conditions, yet it is still encoded as {"conditions":[]} rather
  // than dropped.
  InboxSplitDTO split{.id = 3,
                      .name = "Bills",
                      .position = 1.5,
                      .filters = {{.conditions = {{.field = "subject", .op = "contains", .value = "x"}}},
                                  {.conditions = {}}},
                      .icon = "i",
                      .color = "c",
                      .created_at = at,
                      .updated_at = at};
  EXPECT_EQ(json(split), json::parse(R"({"id":3,"name":"Bills","position":1.5,
      "filters":[{"conditions":[{"field":"subject","operator":"contains","value":"x"}]},
                 {"conditions":[]}],
      "icon":"i","color":"c","createdAt":"2024-03-01T09:05:07Z","updatedAt":"2024-03-01T09:05:07Z"})"));
  // Only the five listed keys are expected, so this DTO encodes no updatedAt.
  EXPECT_EQ(json(SenderOverrideDTO{.id = 1, .value = "a@b.org", .override_type = "sender",
                                   .target_category = 1, .created_at = at}),
            json::parse(R"({"id":1,"value":"a@b.org","overrideType":"sender","targetCategory":1,
                            "createdAt":"2024-03-01T09:05:07Z"})"));
  // A split id of -1 encodes as a plain negative number.
  EXPECT_EQ(json(SplitTabCountDTO{.split_id = -1, .unread_count = 2, .total_count = 5}),
            json::parse(R"({"splitId":-1,"unreadCount":2,"totalCount":5})"));
}

TEST(OrganiseDTOJSONTest, DecodesRequestsWithAbsentMeaningUnchanged) {
  auto create = json::parse(R"({"name":"N","filters":[{"conditions":[
      {"field":"sender","operator":"is","value":"a@b"}]}],"icon":null})")
                    .get<CreateInboxSplitRequest>();
  EXPECT_EQ(create.name, "N");
  ASSERT_EQ(create.filters.size(), 1u);
  EXPECT_EQ(create.filters[0].conditions[0].op, "is");
  // An explicit null icon decodes to an empty string, the same as leaving the key out.
  EXPECT_EQ(create.icon, "");

  auto update = json::parse(R"({"color":"blue"})").get<UpdateSplitInfoRequest>();
  // Absent name and icon leave the optionals empty, while the one key that is present is filled.
  EXPECT_FALSE(update.name);
  EXPECT_FALSE(update.icon);
  EXPECT_EQ(update.color, "blue");

  // The ids keep the order the request gives them, not a sorted one.
  EXPECT_EQ(json::parse(R"({"splitIds":[3,1,2]})").get<ReorderSplitsRequest>().split_ids,
            (std::vector<int64_t>{3, 1, 2}));
  auto add = json::parse(R"({"splitId":4,"conditions":[{"field":"domain","operator":"is","value":"x"}]})")
                 .get<AddFilterToSplitRequest>();
  EXPECT_EQ(add.split_id, 4);
  EXPECT_EQ(add.conditions.size(), 1u);
  auto category = json::parse(R"({"conditions":[],"targetCategory":1})").get<AddFilterToCategoryRequest>();
  EXPECT_EQ(category.target_category, 1);
  auto set = json::parse(R"({"value":"a@b","overrideType":"domain","targetCategory":0})")
                 .get<SetSenderOverrideRequest>();
  EXPECT_EQ(set.override_type, "domain");
}

// Each case pairs JSON text with the decoder to run and a fragment that the error message must
// contain.
TEST(OrganiseDTOJSONTest, WrongShapesAreClearErrors) {
  struct Case {
    const char* text;
    std::function<void(const json&)> decode;
    const char* want;  // part of the error text
  } cases[] = {
      {R"([])", [](const json& j) { j.get<CreateInboxSplitRequest>(); }, "create split request must be an object"},
      {R"({"filters":"x"})", [](const json& j) { j.get<CreateInboxSplitRequest>(); }, "\"filters\" must be an array, but is string"},
      {R"({"filters":[5]})", [](const json& j) { j.get<CreateInboxSplitRequest>(); }, "filter group must be an object"},
      {R"({"filters":[{"conditions":[{"field":3}]}]})", [](const json& j) { j.get<CreateInboxSplitRequest>(); }, "\"field\" must be a string, but is number"},
      {R"({"name":7})", [](const json& j) { j.get<UpdateSplitInfoRequest>(); }, "\"name\" must be a string"},
      {R"({"splitIds":[1,"2"]})", [](const json& j) { j.get<ReorderSplitsRequest>(); }, "each of \"splitIds\" must be a number"},
      {R"({"splitId":"4"})", [](const json& j) { j.get<AddFilterToSplitRequest>(); }, "\"splitId\" must be a number"},
      {R"({"conditions":{}})", [](const json& j) { j.get<AddFilterToCategoryRequest>(); }, "\"conditions\" must be an array"},
      {R"({"targetCategory":true})", [](const json& j) { j.get<SetSenderOverrideRequest>(); }, "\"targetCategory\" must be a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // A decode that returns normally is a failure. Only json::type_error is caught, so any other
      // exception escapes and fails the test as well.
      c.decode(json::parse(c.text));
      ADD_FAILURE() << "decoded";
    } catch (const json::type_error& e) {
      // Only a fragment is compared, so any text around it does not matter. The full message is
      // printed when the fragment is missing.
      EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace nimbra
