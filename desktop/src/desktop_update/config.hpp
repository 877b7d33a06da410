#pragma once
// Values the updater is built with (CMake cache settings of desktop/src/desktop_update).

namespace desktop::desktop_update::config {

inline constexpr const char* kPrdOrigin = VD_UPDATE_PRD_ORIGIN;
inline constexpr const char* kStgOrigin = VD_UPDATE_STG_ORIGIN;
inline constexpr const char* kPrdSigningKey = VD_UPDATE_PRD_KEY;
inline constexpr const char* kStgSigningKey = VD_UPDATE_STG_KEY;
inline constexpr const char* kBundleSigningKey = VD_BUNDLE_SIGNING_KEY;
inline constexpr const char* kTeamId = VD_UPDATE_TEAM_ID;
inline constexpr const char* kArchitecture = VD_UPDATE_ARCHITECTURE;
inline constexpr const char* kPlatformPath = VD_UPDATE_PLATFORM_PATH;

}  // namespace desktop::desktop_update::config
