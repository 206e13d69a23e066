// StatusNotifierItem with a com.canonical.dbusmenu menu, exported over GDBus.
#include "quorvane/platform/tray.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace qv::platform {
namespace {

// The icon and its menu are two objects on the bus; the icon's Menu property leads the host to the
// second path.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks calls against this description and refuses unlisted methods, so the formats used
// for unpacking below must agree with it. start() takes the interfaces by position: the icon
// first, the menu second.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
  </interface>
</node>)XML";

// Takes over the error and frees it; a null one gives "unknown error". The caller must not use the
// pointer afterwards.
std::string gerror_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// a(iiay): one pixmap, ARGB32 in network byte order.
GVariant* pixmap_variant(const std::optional<RgbaImage>& image) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // A missing image, or one whose buffer isn't width x height x 4 bytes, gives an empty list
  // instead of an error.
  if (image && image->rgba.size() == std::size_t{image->width} * image->height * 4) {
    std::vector<std::uint8_t> argb(image->rgba.size());
    for (std::size_t i = 0; i < argb.size(); i += 4) {
      // The alpha byte moves to the front: R, G, B, A of 10, 20, 30, 255 become 255, 10, 20, 30.
      // Written byte by byte, the result doesn't depend on the machine's byte order.
      argb[i] = image->rgba[i + 3];
      argb[i + 1] = image->rgba[i];
      argb[i + 2] = image->rgba[i + 1];
      argb[i + 3] = image->rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(image->width), static_cast<gint32>(image->height),
                          bytes);
  }
  return g_variant_builder_end(&list);
}

// One tray icon with a flat menu. The spec is the live state: the setters change it and send a
// signal, and the host then reads the new values through on_property and menu_method. The bus
// registrations hold a raw pointer to the object, so it must stay at one address from start()
// until the destructor has withdrawn them.
class SniTray final : public Tray {
 public:
  // Takes over the caller's reference to the bus; the destructor releases it.
  SniTray(GDBusConnection* bus, TraySpec spec) : bus_(bus), spec_(std::move(spec)) {}
  ~SniTray() override;

  Result<void> start();
  Result<void> set_item_text(std::string_view item_id, std::string_view text) override;
  Result<void> set_item_checked(std::string_view item_id, bool checked) override;
  Result<void> set_tooltip(std::string_view text) override;
  Result<void> set_icon(const RgbaImage& image) override;
  Result<void> set_overlay(const std::optional<RgbaImage>& image) override;

  // The static callbacks are public because kVTable, outside the class, takes their addresses.
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* name, GError**, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);

 private:

  void item_method(const std::string& method, GDBusMethodInvocation* invocation);
  void menu_method(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation);
  bool is_entry(gint32 id) const;
  GVariant* group_properties(GVariant* params);
  void return_property(GVariant* params, GDBusMethodInvocation* invocation);
  void handle_events(bool single, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* item_property(const std::string& name);
  GVariant* menu_item_properties(std::size_t index);
  GVariant* layout(gint32 parent);
  void emit(const char* interface, const char* signal, GVariant* args);
  void item_changed(std::size_t index);
  int index_of(std::string_view item_id) const;

  GDBusConnection* bus_;
  TraySpec spec_;
  // Kept apart from the spec, which has no overlay of its own: there is none until set_overlay().
  std::optional<RgbaImage> overlay_;
  std::string bus_name_;
  // Zero means not acquired; the destructor goes by that after a start() that stopped half way.
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  guint item_reg_ = 0;
  guint menu_reg_ = 0;
  // Goes up with each change of a menu entry. GetLayout returns it with the layout, so a host can
  // tell an old layout from a new one.
  guint32 revision_ = 1;
  GDBusNodeInfo* node_ = nullptr;
};

// One table serves both objects, and the callbacks tell them apart by interface name. There is no
// setter, as the described properties are read-only.
const GDBusInterfaceVTable kVTable = {SniTray::on_method, SniTray::on_property, nullptr, {}};

}  // namespace

SniTray::~SniTray() {
  // The watch ends first, so no new registration starts while the rest is withdrawn. The bus goes
  // last because the unregister calls still use it.
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (owner_id_ != 0) g_bus_unown_name(owner_id_);
  if (item_reg_ != 0) g_dbus_connection_unregister_object(bus_, item_reg_);
  if (menu_reg_ != 0) g_dbus_connection_unregister_object(bus_, menu_reg_);
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
  g_object_unref(bus_);
}

Result<void> SniTray::start() {
  GError* error = nullptr;
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node_ == nullptr) return fail("tray introspection: " + gerror_text(error));
  // Both objects are exported before the name is requested and the watcher looked for, because a
  // host may read the properties as soon as it hears of the icon.
  item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &kVTable, this, nullptr, &error);
  if (item_reg_ == 0) return fail("failed to export the tray icon: " + gerror_text(error));
  menu_reg_ = g_dbus_connection_register_object(bus_, kMenuPath, node_->interfaces[1], &kVTable, this, nullptr, &error);
  if (menu_reg_ == 0) return fail("failed to export the tray menu: " + gerror_text(error));
  static int counter = 0;
  // The process id and a counter keep the names apart: the second tray of process 4321 is
  // "org.kde.StatusNotifierItem-4321-2".
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
  // The callback runs for a watcher that is already there and for one that appears later, so the
  // icon is registered again after a restart of the panel's watcher.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                             nullptr, this, nullptr);
  return {};
}

void SniTray::on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  // No reply is awaited, so a refused registration goes unnoticed and start() has long reported
  // success.
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", tray->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

void SniTray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  if (std::string_view(interface) == "com.canonical.dbusmenu") {
    tray->menu_method(method, params, invocation);
  } else {
    tray->item_method(method, invocation);
  }
}

void SniTray::item_method(const std::string& method, GDBusMethodInvocation* invocation) {
  // The host sends an action, not a mouse event, so each is translated: Activate counts as a left
  // double click, SecondaryActivate as a middle click, ContextMenu as a right click. The
  // coordinates sent along are dropped.
  TrayIconEvent event;
  bool known = true;
  if (method == "Activate") {
    event = {TrayIconEventKind::double_click, TrayMouseButton::left};
  } else if (method == "SecondaryActivate") {
    event = {TrayIconEventKind::click, TrayMouseButton::middle};
  } else if (method == "ContextMenu") {
    event = {TrayIconEventKind::click, TrayMouseButton::right};
  } else {
    known = false;  // Scroll
  }
  // Each call is answered, Scroll too, or the host would wait for its timeout. The answer goes out
  // before the handler runs, so a slow handler doesn't hold up the host.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (known && spec_.on_icon_event) spec_.on_icon_event(event);
}

GVariant* SniTray::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                               const gchar* name, GError**, gpointer self) {
  auto* tray = static_cast<SniTray*>(self);
  if (std::string_view(interface) == "com.canonical.dbusmenu") {
    const std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    // IconThemePath is the one described property left at this point, and its type needs a list,
    // here an empty one.
    return g_variant_new_strv(nullptr, 0);
  }
  return tray->item_property(name);
}

GVariant* SniTray::item_property(const std::string& name) {
  // Each property needs a value of the type given in the introspection text. The fallback at the
  // end is a string, so a new property of another type needs its own line here.
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(spec_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmap_variant(spec_.icon);
  if (name == "OverlayIconPixmap") return pixmap_variant(overlay_);
  if (name == "AttentionIconPixmap") return pixmap_variant(std::nullopt);
  if (name == "ToolTip") {
    // The tooltip text goes into the title field; the icon name, the pixmaps and the longer
    // description stay empty.
    return g_variant_new("(s@a(iiay)ss)", "", pixmap_variant(std::nullopt), spec_.tooltip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(spec_.menu_on_left_click);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return g_variant_new_string("");  // the icon name properties: pixmaps only
}

// Menu ids on the bus: 0 is the root, entry i of the spec is i + 1.
GVariant* SniTray::menu_item_properties(std::size_t index) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // The index isn't checked here: callers pass one that was tested with is_entry() or found by
  // index_of().
  const TrayMenuItem& item = spec_.menu[index];
  // A separator has just its type; label and state would mean nothing to it.
  if (item.kind == TrayItemKind::separator) {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&props);
  }
  // GVariant strings must be valid UTF-8, and so must the entry's text.
  g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
  g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
  g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(true));
  // The toggle properties are sent for check entries alone; without them the host draws a plain
  // entry.
  if (item.kind == TrayItemKind::check) {
    g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
  }
  return g_variant_builder_end(&props);
}

GVariant* SniTray::layout(gint32 parent) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // `parent` is 0 or a valid entry id, which menu_method sees to. The menu has one level, so an
  // entry is returned without children: id 3 gives the properties of index 2 and an empty list.
  if (parent != 0) {
    const auto index = static_cast<std::size_t>(parent - 1);
    GVariant* no_children = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    return g_variant_new("(i@a{sv}@av)", parent, menu_item_properties(index), no_children);
  }
  for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
    GVariant* no_children = g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0);
    // The full properties are sent with each child; the depth and the property names the host
    // asked for are not looked at.
    GVariant* child = g_variant_new("(i@a{sv}@av)", static_cast<gint32>(i + 1), menu_item_properties(i), no_children);
    g_variant_builder_add(&children, "v", child);
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  // Tells the host that the root has a submenu to open.
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(i@a{sv}@av)", 0, g_variant_builder_end(&root), g_variant_builder_end(&children));
}

// With three entries the ids 1, 2 and 3 are valid. The root's 0 is not an entry, nor is a negative
// id.
bool SniTray::is_entry(gint32 id) const { return id > 0 && static_cast<std::size_t>(id) <= spec_.menu.size(); }

void SniTray::menu_method(const std::string& method, GVariant* params, GDBusMethodInvocation* invocation) {
  // Each branch answers the invocation exactly once, as GDBus requires. The last one needs no name
  // test because GDBus lets through described methods alone.
  if (method == "GetLayout") {
    gint32 parent = 0;
    g_variant_get_child(params, 0, "i", &parent);
    // An unknown parent is treated as the root, so the host gets the whole menu and not an error.
    if (!is_entry(parent)) parent = 0;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", revision_, layout(parent)));
  } else if (method == "GetGroupProperties") {
    g_dbus_method_invocation_return_value(invocation, group_properties(params));
  } else if (method == "GetProperty") {
    return_property(params, invocation);
  } else if (method == "Event" || method == "EventGroup") {
    handle_events(method == "Event", params, invocation);
  } else if (method == "AboutToShow") {
    // The setters announce each change themselves, so there is nothing to refresh when the menu is
    // about to open.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else {  // AboutToShowGroup: nothing to update, no unknown ids
    GVariant* updates = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    GVariant* errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai@ai)", updates, errors));
  }
}

GVariant* SniTray::group_properties(GVariant* params) {
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
  GVariantIter* ids = nullptr;
  g_variant_get_child(params, 0, "ai", &ids);
  gint32 id = 0;
  while (g_variant_iter_next(ids, "i", &id)) {
    // Unknown ids and the root are passed over: ids 0, 2 and 9 on a menu of three entries give one
    // result, for 2. Index 1 holds the entry with id 2.
    if (is_entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, menu_item_properties(id - 1));
  }
  g_variant_iter_free(ids);
  return g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out));
}

void SniTray::return_property(GVariant* params, GDBusMethodInvocation* invocation) {
  gint32 id = 0;
  const gchar* name = nullptr;
  // The name is borrowed from `params` and must be used before the reply is sent.
  g_variant_get(params, "(i&s)", &id, &name);
  GVariant* value = nullptr;
  if (is_entry(id)) {
    // The new dictionary is floating; sinking it makes the reference ours, so that the unref below
    // frees it. The looked-up value has a reference of its own and outlives it.
    GVariant* props = g_variant_ref_sink(menu_item_properties(id - 1));
    value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
  }
  // An unknown id, the root and a name the entry doesn't have all end here.
  if (value == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error", "unknown property");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  // The reply took its own reference, so the one from the lookup is dropped.
  g_variant_unref(value);
}

// Answers first, then runs the handlers: a handler may end the loop.
void SniTray::handle_events(bool single, GVariant* params, GDBusMethodInvocation* invocation) {
  // The ids are collected as copies, because the reply gives up the invocation and with it
  // `params`, from which the events are read.
  std::vector<std::string> clicked;
  const auto take = [&](gint32 id, const gchar* event) {
    // Other events, such as hovering or opening, are ignored.
    if (is_entry(id) && std::string_view(event) == "clicked") clicked.push_back(spec_.menu[id - 1].id);
  };
  gint32 id = 0;
  const gchar* event = nullptr;
  if (single) {
    // The event's data and timestamp are skipped by passing null for them.
    g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
    take(id, event);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    GVariantIter* events = nullptr;
    g_variant_get_child(params, 0, "a(isvu)", &events);
    while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) take(id, event);
    g_variant_iter_free(events);
    GVariant* no_errors = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
    // Ids that match no entry are not reported back; the error list stays empty.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", no_errors));
  }
  // A group can hold several clicks, which run in the order they were sent. An entry without an id
  // is skipped, since the owner could not tell which one it was.
  for (const auto& item_id : clicked) {
    if (spec_.on_menu_item && !item_id.empty()) spec_.on_menu_item(item_id);
  }
}

void SniTray::emit(const char* interface, const char* signal, GVariant* args) {
  // The object path follows from the interface, so callers can't pair a menu signal with the
  // icon's object.
  const char* path = std::string_view(interface) == "com.canonical.dbusmenu" ? kMenuPath : kItemPath;
  // Without a destination the signal goes to all listeners on the bus. `args` may be null for a
  // signal without arguments; a floating value is taken over.
  g_dbus_connection_emit_signal(bus_, nullptr, path, interface, signal, args, nullptr);
}

void SniTray::item_changed(std::size_t index) {
  GVariantBuilder updated;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  // Sends the entry's complete properties, whichever of them changed, so the spec has to be
  // updated before this is called.
  g_variant_builder_add(&updated, "(i@a{sv})", static_cast<gint32>(index + 1), menu_item_properties(index));
  GVariant* removed = g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0);
  emit("com.canonical.dbusmenu", "ItemsPropertiesUpdated",
       g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated), removed));
  // Raised before the signal, so a GetLayout that follows returns the announced number. The first
  // change to index 2 sends the properties of id 3, then LayoutUpdated with revision 2 and parent
  // 0, the root.
  ++revision_;
  emit("com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision_, 0));
}

int SniTray::index_of(std::string_view item_id) const {
  auto it = std::ranges::find(spec_.menu, item_id, &TrayMenuItem::id);
  // With duplicate ids the first entry wins. An empty id gives -1 even where an entry has none, so
  // entries without an id can't be changed.
  return it == spec_.menu.end() || item_id.empty() ? -1 : static_cast<int>(it - spec_.menu.begin());
}

Result<void> SniTray::set_item_text(std::string_view item_id, std::string_view text) {
  const int index = index_of(item_id);
  if (index < 0) return fail("no tray menu item " + std::string(item_id));
  spec_.menu[index].text = std::string(text);
  item_changed(static_cast<std::size_t>(index));
  return {};
}

Result<void> SniTray::set_item_checked(std::string_view item_id, bool checked) {
  const int index = index_of(item_id);
  if (index < 0) return fail("no tray menu item " + std::string(item_id));
  // The kind isn't checked: on an entry that is no check item the value is stored, but
  // menu_item_properties() doesn't send it.
  spec_.menu[index].checked = checked;
  item_changed(static_cast<std::size_t>(index));
  return {};
}

Result<void> SniTray::set_tooltip(std::string_view text) {
  spec_.tooltip = std::string(text);
  // The signal carries no text; the host reads the ToolTip property again, so the spec is changed
  // first.
  emit("org.kde.StatusNotifierItem", "NewToolTip", nullptr);
  return {};
}

Result<void> SniTray::set_icon(const RgbaImage& image) {
  // The size is not checked here: an image with a wrong buffer size is accepted, and the host then
  // reads an empty pixmap list.
  spec_.icon = image;
  emit("org.kde.StatusNotifierItem", "NewIcon", nullptr);
  return {};
}

Result<void> SniTray::set_overlay(const std::optional<RgbaImage>& image) {
  // An empty optional takes the overlay away, as the host then reads an empty list.
  overlay_ = image;
  emit("org.kde.StatusNotifierItem", "NewOverlayIcon", nullptr);
  return {};
}

Result<void> session_bus_available() {
  // A bus started on demand for this process alone (X11 autolaunch) has no
  // panel on it, so only a session's own bus counts.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const bool has_address = address != nullptr && address[0] != '\0';
  // This is the socket GDBus tries when no address is set. A relative runtime directory is
  // ignored.
  const bool has_socket = runtime != nullptr && runtime[0] == '/' &&
                          g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
  if (!has_address && !has_socket) return fail("no session bus address");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(gerror_text(error));
  // GLib shares one session connection within the process; this drops our reference to it and
  // doesn't close it for others.
  g_object_unref(bus);
  return {};
}

Result<void> status_notifier_host_available() {
  // Asked first because g_bus_get_sync could otherwise start a bus of its own, as described above.
  QV_TRY(session_bus_available());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail(gerror_text(error));
  // Blocks for up to 2000 ms, so a hung watcher delays the caller by two seconds. The flag keeps
  // the question from starting a watcher that isn't running.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  g_object_unref(bus);
  // A null reply comes with an error set; it is freed, and a plainer text takes its place whatever
  // the cause was.
  if (reply == nullptr) {
    g_error_free(error);
    return fail("no StatusNotifierWatcher on the session bus");
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The value arrives wrapped in a variant and could hold another type, so the type is tested
  // before it is read. A watcher without a host counts as no tray, since nobody would draw the
  // icon.
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  if (!registered) return fail("no tray host registered with the StatusNotifierWatcher");
  return {};
}

// Succeeds without a watcher too, and the icon then registers when one appears;
// status_notifier_host_available() answers whether it can be seen now.
Result<std::unique_ptr<Tray>> create_status_notifier_tray(TraySpec spec) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return fail("no session bus for the tray: " + gerror_text(error));
  // From here the tray owns the bus reference, so if start() fails its destructor releases that
  // and whatever was already registered.
  auto tray = std::make_unique<SniTray>(bus, std::move(spec));
  QV_TRY(tray->start());
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace qv::platform
