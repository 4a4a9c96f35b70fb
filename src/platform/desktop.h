// The desktop port: showing a folder in the file manager and the launcher
// badge. Both may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lark::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Asks the file manager to show `folder` (an existing folder) without waiting
  // for it. Throws std::runtime_error with the system's text when nothing could
  // be started.
  virtual void reveal(const std::filesystem::path& folder) = 0;
  // Shows `count` (> 0) on the application's launcher icon; none clears it.
  // Throws std::runtime_error with the cause when the badge cannot be set.
  virtual void set_badge(std::optional<std::int64_t> count) = 0;
};

}  // namespace lark::platform
