// How far back an account keeps its mail: the per-account "sync_depth" setting ("1month",
// "3months", "6months", "1year" or "all", the default). A folder's first synchronisation stores
// only mail that arrived since the cutoff; widening the depth later brings the older mail in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/context.h"
#include "backend/core/time_format.h"

namespace nimbra {

class AccountSettingsRepository;

inline constexpr const char* kSyncDepthKey = "sync_depth";
// The narrowest depth any folder of the account was first synchronised under: widening beyond it
// asks each folder once for the mail it left out.
inline constexpr const char* kSyncDepthAppliedKey = "sync_depth_applied";

// Months a depth reaches back; nullopt for "all" and for values it does not know (all mail).
std::optional<int> SyncDepthMonths(std::string_view depth);
// The earliest arrival kept under the depth at `now`; nullopt: all mail.
std::optional<Timestamp> SyncDepthCutoff(std::string_view depth, Timestamp now);
// The account's depth ("all" when unset or unreadable; without settings too).
std::string ReadSyncDepth(const Context& ctx, const AccountSettingsRepository* settings,
                          int64_t account_id);
// True when `wider` keeps mail that `narrower` leaves out.
bool SyncDepthWider(std::string_view wider, std::string_view narrower);

}  // namespace nimbra
