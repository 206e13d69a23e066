// libnotify behind one lock: the library keeps process-wide state.
#include "quorvane/platform/notifications.h"

#include <libnotify/notify.h>

#include <mutex>

namespace qv::platform {

Result<void> show_notification(const std::string& app_name, const Notification& notification) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return fail("notification service unavailable: cannot start the notification library");
  }
  // The library caches the bus connection; a service that went away shows
  // up as the send's error below.
  NotifyNotification* shown = notify_notification_new(notification.title.c_str(), notification.body.c_str(),
                                                       notification.icon.empty() ? nullptr : notification.icon.c_str());
  GError* error = nullptr;
  const gboolean ok = notify_notification_show(shown, &error);
  g_object_unref(shown);
  if (!ok) {
    std::string text = "notification service unavailable: ";
    text += error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(text);
  }
  return {};
}

}  // namespace qv::platform
