#pragma once
// A stand-in for the desktop window: it records the status line, banner
// redraws, the jobs shown, message boxes and reported errors, and arms its
// timers on the virtual clock.

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/desktop/host.hpp"
#include "app/virtual_timers.hpp"

namespace app::testing {

class FakeWindow : public desktop::DesktopUi {
 public:
  explicit FakeWindow(VirtualTimers& timers) : timers_(timers) {}

  std::string status;
  std::vector<std::string> statuses;  // every text the status line took
  int banner_redraws = 0;
  std::string refusal;  // what the banner shows besides the copy state
  desktop::CopyView banner;  // the copy state last drawn
  std::vector<ShownBox> boxes;
  // Every job shown, Job::none at each end, with the virtual time it was
  // shown at.
  std::vector<std::pair<desktop::Job, std::chrono::nanoseconds>> jobs;
  std::vector<std::string> errors;
  bool cancel_fails = false;

  // As a fresh window: nothing shown yet.
  void reset() {
    status.clear();
    statuses.clear();
    banner_redraws = 0;
    refusal.clear();
    banner = {};
    boxes.clear();
    jobs.clear();
    errors.clear();
    cancel_fails = false;
  }

  void set_status(const std::string& text) override {
    status = text;
    statuses.push_back(text);
  }
  void _update_banner(const desktop::CopyView& view) override {
    banner = view;
    ++banner_redraws;
  }
  void show_refusal(const std::string& text) override { refusal = text; }
  void show_telemetry(platform::Pid, const session::CardTelemetry&) override {}
  void show_job(desktop::Job job) override { jobs.emplace_back(job, timers_.now()); }
  void report_error(const std::string& message) override { errors.push_back(message); }
  desktop::TimerId after(std::chrono::milliseconds delay, std::function<void()> callback) override {
    return timers_.after(delay, std::move(callback));
  }
  void after_cancel(desktop::TimerId id) override {
    timers_.cancel(id);
    if (cancel_fails) throw std::runtime_error("invalid timer");
  }
  void showerror(const std::string& title, const std::string& text) override { boxes.push_back({"error", title, text}); }
  void showinfo(const std::string& title, const std::string& text) override { boxes.push_back({"info", title, text}); }

 private:
  VirtualTimers& timers_;
};

}  // namespace app::testing
