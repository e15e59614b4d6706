#include "platform/launcher.hpp"

namespace platform {

void RecordingLauncher::start_process(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  requests_.push_back({LaunchRequest::Kind::start_process, program, arguments});
}

void RecordingLauncher::open_with_shell(const std::filesystem::path& target) {
  std::lock_guard lock(mutex_);
  requests_.push_back({LaunchRequest::Kind::open_with_shell, target, {}});
}

std::vector<LaunchRequest> RecordingLauncher::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

#ifndef _WIN32
std::shared_ptr<Launcher> default_launcher() { return std::make_shared<RecordingLauncher>(); }
#endif

}  // namespace platform
