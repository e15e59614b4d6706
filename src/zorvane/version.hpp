#pragma once

namespace zorvane {

// Sent to the update server and shown in the interfaces.
inline constexpr const char* APP_VERSION = "1.0.0";

}  // namespace zorvane
