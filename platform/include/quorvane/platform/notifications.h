// Desktop notifications through the session's notification service
// (org.freedesktop.Notifications, by libnotify). Owns the library's start-up
// with the application's name; what a notification says is the caller's.
//
// Thread rules: any thread; show_notification blocks for one bus round trip,
// so callers keep it off the event-loop thread.
#pragma once

#include <string>

#include "quorvane/result.h"

namespace qv::platform {

struct Notification {
  std::string title;
  std::string body;
  std::string icon;  // an icon name or file path; empty: the application's
};

// Fails with "notification service unavailable: <reason>" when no service
// answers, or the service's error text.
[[nodiscard]] Result<void> show_notification(const std::string& app_name, const Notification& notification);

}  // namespace qv::platform
