// The progress of a synchronisation run, as the "sync:progress" event and GetSyncStatus carry it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra {

// Values of SyncProgressEvent::status.
inline constexpr std::string_view kSyncIdle = "idle";
inline constexpr std::string_view kSyncConnecting = "connecting";
inline constexpr std::string_view kSyncSyncingFolders = "syncing_folders";
inline constexpr std::string_view kSyncSyncingHeaders = "syncing_headers";
inline constexpr std::string_view kSyncComplete = "complete";
inline constexpr std::string_view kSyncError = "error";

// The error type of a run that failed because the account's OAuth sign-in ran out.
inline constexpr std::string_view kSyncErrorOAuthExpired = "oauth_expired";

struct SyncProgressEvent {
  int64_t account_id = 0;
  std::string status{};
  std::string folder_path{};  // the folder being synchronised, else empty
  int current_count = 0;      // not counted (always 0)
  int total_count = 0;        // not counted (always 0)
  std::string message{};
  std::string error_detail{};
  std::string error_type{};  // "oauth_expired" or empty
};

}  // namespace nimbra
