// A stand-in for the panel: a StatusNotifierWatcher with a registered tray
// host on the session bus (tests run under dbus-run-session), served on a
// connection and thread of its own. Only then does the program build a tray.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv::testing {

// Owns the watcher name on the session bus from a background thread, so that a program started
// later finds a panel with a tray host. The constructor returns once run() has finished its setup,
// and the destructor stops the loop and joins the thread. The object therefore has to be created
// before the program under test and outlive it.
class PanelWatcher {
 public:
  PanelWatcher() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The predicate covers the case where run() signals before this wait begins.
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~PanelWatcher() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers calls to an object in the context that was the thread default when it was
    // registered. Pushed later, the handlers would not run in this thread's loop.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // g_bus_get_sync would return the connection shared by the whole process; this one belongs to
    // the watcher alone.
    GDBusConnection* bus = address == nullptr ? nullptr : g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    // Without a bus the setup is skipped, but ready_ is still set below, so the constructor
    // doesn't hang.
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(R"XML(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
</interface></node>)XML", nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) { g_dbus_method_invocation_return_value(invocation, nullptr); },
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
            return g_variant_new_boolean(TRUE);
          },
          nullptr, {}};
      // The object is registered before the name is requested, so a client that sees the name can
      // already call it.
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                    "org.freedesktop.DBus", "RequestName",
                                                    g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
                                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    if (bus != nullptr) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  // Written by run() before it sets ready_ under the mutex, so the destructor can read it once the
  // constructor has returned.
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
};

}  // namespace qv::testing
