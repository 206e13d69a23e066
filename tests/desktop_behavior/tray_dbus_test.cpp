// The real tray over a private session bus (run under dbus-run-session): this
// test plays the StatusNotifierWatcher and the panel, reads what the tray
// probe exports and clicks its menu.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes.h"
#include "quorvane/platform/process.h"

namespace qv {
namespace {

// Takes the watcher name on the bus, starts QV_TRAY_PROBE and waits until its tray registers,
// which tells the test the bus name to call. From then on the test acts as the panel: it reads the
// tooltip, the icon and the menu through synchronous calls, then clicks entries and checks the
// effect in the menu, the settings file and the log. The callbacks run only while pump_until turns
// the default main context, so name ownership and registration must be waited for that way, in
// that order.
constexpr const char* kWatcherXml = R"XML(
<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
</interface></node>)XML";

// The callbacks fill item_service and name_owned on the test's own thread, from inside pump_until,
// so no lock is needed. They hold a pointer to this object, so it must stay where it is.
struct Watcher {
  GDBusConnection* bus = nullptr;
  std::string item_service;
  bool name_owned = false;

  Watcher() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          // "&s" borrows the text from params; item_service then makes its own copy, which stays
          // valid after the call is answered.
          g_variant_get(params, "(&s)", &service);
          // A service given as a bus name is reached there; else at the sender.
          static_cast<Watcher*>(self)->item_service = service[0] == '/' ? sender : service;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr,
                                      nullptr);
    g_dbus_node_info_unref(node);
    // Owning a name is asynchronous: name_owned turns true when the callback is dispatched, not
    // when this returns. The object is already registered by then.
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Watcher*>(self)->name_owned = true; },
        nullptr, this, nullptr);
  }
  ~Watcher() {
    if (bus != nullptr) g_object_unref(bus);
  }
  template <typename Pred>
  bool pump_until(Pred done, int timeout_sec = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_sec);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The iteration doesn't block, so the deadline is still checked when nothing arrives; the
      // sleep is taken only when there was nothing to dispatch.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Needs item_service, so the tray must have registered first. A failed call or a reply of
  // another type than asked records a test failure and returns null; otherwise the caller owns the
  // result and has to unref it.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args, const char* reply) {
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(bus, item_service.c_str(), path, iface, method, args,
                                                G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (out == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return out;
  }
  GVariant* item_property(const char* name) {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // The reply wraps the value in a variant. "v" hands out a reference of its own, so the value
    // outlives the reply and the caller must unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // Each menu entry as "label" / "-" for a separator, "[x] " or "[ ] " before a check item.
  std::vector<std::string> menu_entries() {
    std::vector<std::string> entries;
    // Parent 0 is the root of the menu, depth -1 asks for all levels, and an empty name list asks
    // for all properties.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (reply == nullptr) return entries;
    GVariant* children = nullptr;
    // Only the root's children are taken, as one array; each null skips the revision, the id or
    // the properties.
    g_variant_get(reply, "(u(ia{sv}@av))", nullptr, nullptr, nullptr, &children);
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&iter, "v", &child)) {
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* type = nullptr;
      const gchar* label = "";
      const gchar* toggle = nullptr;
      gint32 state = 0;
      // A lookup that finds no key leaves its variable alone, so an entry without a label becomes
      // an empty string. The texts are borrowed from props and copied into entry before props is
      // released.
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "label", "&s", &label);
      std::string entry = type != nullptr && std::string_view(type) == "separator" ? "-" : label;
      // Both toggle keys must be there to count as a check item. State 1 with the label "Keep"
      // gives "[x] Keep"; another state gives "[ ] Keep".
      if (g_variant_lookup(props, "toggle-type", "&s", &toggle) && g_variant_lookup(props, "toggle-state", "i", &state)) {
        entry = (state == 1 ? "[x] " : "[ ] ") + entry;
      }
      entries.push_back(entry);
      g_variant_unref(props);
      g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(reply);
    return entries;
  }
  // Waits for the reply, so the tray has answered the click before the test goes on. The ids start
  // at 1: the entry at index 3 of menu_entries is clicked as 4.
  void click(gint32 id) {
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (reply != nullptr) g_variant_unref(reply);
  }
};

TEST(TrayOverDbus, PanelReadsMenuAndTooltipAndQuits) {
  const testing::AppDir app_dir("tray-dbus");
  const auto& dir = app_dir.path();
  Watcher watcher;
  ASSERT_NE(watcher.bus, nullptr) << "run under dbus-run-session";
  // The name must be owned before the probe starts, so that its tray finds a watcher to register
  // with.
  ASSERT_TRUE(watcher.pump_until([&] { return watcher.name_owned; }));

  platform::SpawnOptions options;
  options.argv = {QV_TRAY_PROBE};
  options.extra_env = {{"QV_PROBE_APP_DIR", dir.string()}};
  auto probe = platform::ChildProcess::spawn(std::move(options));
  ASSERT_TRUE(probe) << probe.error();
  ASSERT_TRUE(watcher.pump_until([&] { return !watcher.item_service.empty(); })) << "the tray never registered";

  GVariant* tooltip = watcher.item_property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  // The fields are icon name, pixmaps, title and description. The title is borrowed from tooltip,
  // which is therefore released after the comparison.
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Quorvane \u00b7 3 unread notifications");
  g_variant_unref(tooltip);

  // The icon carries the badge: ARGB bytes, red at the badge centre (26, 6).
  GVariant* pixmaps = watcher.item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  GVariant* pixmap = g_variant_get_child_value(pixmaps, 0);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get(pixmap, "(ii@ay)", &w, &h, &bytes);
  gsize size = 0;
  // With an element size of 1, size is the number of bytes: 32 * 32 pixels of 4 bytes make 4096.
  const auto* argb = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
  ASSERT_EQ(w, 32);
  ASSERT_EQ(size, 32u * 32u * 4u);
  // Row 6, column 26 is pixel 6 * 32 + 26 = 218, which starts at byte 872. Alpha comes first, so
  // 255 is opaque and 231, 76, 60 are red, green and blue.
  const std::size_t at = (6 * 32 + 26) * 4;
  EXPECT_EQ((std::array<int, 4>{argb[at], argb[at + 1], argb[at + 2], argb[at + 3]}),
            (std::array<int, 4>{255, 231, 76, 60}));
  // argb points into bytes, so the releases wait until the pixel has been compared.
  g_variant_unref(bytes);
  g_variant_unref(pixmap);
  g_variant_unref(pixmaps);

  EXPECT_EQ(watcher.menu_entries(),
            (std::vector<std::string>{"Open Quorvane", "3 unread notifications", "-",
                                      "[x] Keep running when window closes", "-", "Quit Quorvane"}));
  watcher.click(4);  // the check item
  // The menu is fetched again, since the earlier list was a copy. The same click must also have
  // saved the choice as confirmed.
  EXPECT_EQ(watcher.menu_entries()[3], "[ ] Keep running when window closes");
  EXPECT_EQ(testing::read_file(dir / "desktop-behavior.json"),
            "{\n  \"closeToTray\": false,\n  \"closeBehaviorConfirmed\": true\n}");

  watcher.click(6);  // "Quit Quorvane"
  auto status = probe->wait_for_ms(20000);
  ASSERT_TRUE(status);
  // An empty value means the probe was still running after 20 seconds, which is different from a
  // failed wait, checked just before.
  ASSERT_TRUE(status->has_value()) << "the probe did not quit";
  EXPECT_EQ((*status)->code, 0) << probe->take_stdout();
  EXPECT_NE(testing::session_log_text(dir).find("[info] [desktop] explicit application quit requested"),
            std::string::npos);
}

}  // namespace
}  // namespace qv
