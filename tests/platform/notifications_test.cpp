// Desktop notifications against a stand-in notification service on a private
// session bus (run under dbus-run-session): what the service receives, and
// the error when no service answers.
#include "quorvane/platform/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qv::platform {
namespace {

// org.freedesktop.Notifications on a connection and thread of its own.
class NotificationService {
 public:
  // Blocks until run() sets ready_ on the new thread, so a constructed service has its loop_ and
  // has already made its bus name request. The predicate also covers a notify that comes before
  // the wait.
  NotificationService() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return ready_; });
  }
  // Quitting the loop lets run() go on to its cleanup. The join must finish before the members are
  // destroyed, because run() and the method handler use them through this.
  ~NotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void run() {
    // GDBus delivers method calls to the context that is thread-default at registration. Without
    // this push they would go to the global context, which nothing here iterates, and Notify would
    // get no answer.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Opens a connection of its own instead of the process-wide shared one from g_bus_get_sync, so
    // the service is a separate bus client whose life ends with run().
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // GDBus checks incoming arguments and replies against this description, so the types and their
    // order must match what the handler below reads and returns.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"XML(
<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>)XML", nullptr);
    // The lambda captures nothing, since it has to convert to a plain C function pointer; the
    // service reaches it as the user data given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          auto* service = static_cast<NotificationService*>(self);
          if (std::string_view(method) == "Notify") {
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            // "&s" borrows pointers into params, so the text is copied into received_ before the
            // handler returns. Child 1, the unsigned integer, is skipped, and the icon is read but
            // not recorded.
            g_variant_get_child(params, 0, "&s", &app);
            g_variant_get_child(params, 2, "&s", &icon);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            {
              std::lock_guard lock(service->mutex_);
              service->received_ = std::string(app) + "|" + summary + "|" + body;
            }
            // The reply goes out after received_ is stored, so a caller that has waited for it
            // finds its own text in received().
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
          } else if (std::string_view(method) == "GetServerInformation") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
          } else {
            // "^as" reads a null-terminated string array, so this lone null makes an empty list.
            const gchar* none[] = {nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", none));
          }
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that can find the name
    // also finds the object behind it.
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    {
      // Calls that arrive between this point and g_main_loop_run wait in the context until the
      // loop dispatches them.
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    // Dropping the connection gives up the bus name, which the second half of the test relies on
    // to find no service.
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::string received_;
};

TEST(Notifications, ReachTheServiceOrFailWithItsReason) {
  {
    NotificationService service;
    auto shown = show_notification("Quorvane", {.title = "Clips ready", .body = "3 highlights"});
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(service.received(), "Quorvane|Clips ready|3 highlights");
  }
  auto failed = show_notification("Quorvane", {.title = "t", .body = "b"});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("notification service unavailable: ")) << failed.error();
}

}  // namespace
}  // namespace qv::platform
