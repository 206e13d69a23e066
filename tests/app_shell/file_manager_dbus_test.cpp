// Revealing a file over a private session bus (run under dbus-run-session):
// this test plays the file manager's ShowItems; without it, the folder is
// opened with a recording xdg-open instead.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "quorvane/platform/desktop_open.h"
#include "quorvane_test/stub_server.h"
#include "quorvane_test/temp_env.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileManagerXml = R"XML(
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems">
    <arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/>
  </method>
</interface></node>)XML";

// Plays the file manager on the session bus and records the URIs it is asked to show. Its
// callbacks run only while the default main context is being iterated, so a test has to call
// pump_until for anything to arrive. The object must not move or be copied, because GLib holds its
// address as user data.
struct FileManager {
  GDBusConnection* bus = nullptr;
  std::vector<std::string> shown;
  bool name_owned = false;
  guint owner_id = 0;
  guint object_id = 0;

  FileManager() {
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Without a session bus the object stays inert: bus remains null, the test can check for that,
    // and leave() does nothing.
    if (bus == nullptr) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // The format allocates an iterator for the array, which is freed below, and borrows the
          // strings from params. The URIs are therefore copied into shown before the handler
          // returns.
          g_variant_get(params, "(as&s)", &uris, &startup);
          for (const gchar* uri = nullptr; g_variant_iter_loop(uris, "&s", &uri);) {
            static_cast<FileManager*>(self)->shown.emplace_back(uri);
          }
          g_variant_iter_free(uris);
          // ShowItems returns no values, yet the reply must still be sent, or a caller waiting for
          // it would block until its own time-out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name owned also
    // finds the object behind it. The registration keeps its own reference to the interface, which
    // lets the node be released next.
    object_id = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // Owning the name is asynchronous: this call returns at once and name_owned turns true later,
    // from the main context.
    owner_id = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FileManager*>(self)->name_owned = true; },
        nullptr, this, nullptr);
  }
  ~FileManager() { leave(); }
  void leave() {
    // Makes a second call harmless, such as the destructor's after an explicit leave().
    if (bus == nullptr) return;
    // The name goes first and the object second, so there is no moment when the name is owned but
    // nothing answers. The flush then sends what is still queued before the reference is dropped.
    g_bus_unown_name(owner_id);
    g_dbus_connection_unregister_object(bus, object_id);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }
  template <typename Pred>
  static bool pump_until(Pred done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The iteration does not block; the thread sleeps 5 ms only when nothing was ready, so the
      // predicate and the 20 s deadline keep being checked.
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

// The reveal runs on its own thread: its D-Bus call blocks, while this thread
// dispatches the file manager's side.
Result<void> reveal_while_pumping(const fs::path& file) {
  auto outcome = std::async(std::launch::async, [&] { return reveal_in_file_manager(file); });
  // A wait of zero seconds merely asks whether the result is there. If the deadline passes first,
  // get() below still waits for the call to end.
  FileManager::pump_until([&] { return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return outcome.get();
}

TEST(RevealInFileManager, ShowItemsSelectsTheFileElseTheFolderIsOpened) {
  test::TempEnv temp("reveal");
  test::EnvScope env;
  const fs::path bin = temp.root() / "bin";
  const fs::path argv_log = temp.root() / "xdg-open.jsonl";
  fs::create_directories(bin);
  fs::create_symlink(test::stubs_dir() / "argv_recorder.py", bin / "xdg-open");
  // The recorder's folder comes first so that it is found before a real xdg-open, and the old PATH
  // stays behind it for other programs.
  env.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  env.set("QV_ARGV_LOG", argv_log.string());
  const fs::path file = temp.root() / "my videos" / "clip\xC3\xA9 #1.mp4";
  test::write_file(file, "mp4");

  {
    FileManager manager;
    ASSERT_NE(manager.bus, nullptr) << "no session bus: run under dbus-run-session";
    // The reveal must not start before the name is owned, or it would find no file manager and
    // open the folder instead.
    ASSERT_TRUE(FileManager::pump_until([&] { return manager.name_owned; }));
    auto shown = reveal_while_pumping(file);
    ASSERT_TRUE(shown) << shown.error();
    ASSERT_EQ(manager.shown.size(), 1U);
    // The URI is percent-encoded byte by byte: a space becomes %20, the two UTF-8 bytes C3 A9
    // become %C3%A9, and # becomes %23, which would otherwise begin a fragment.
    EXPECT_EQ(manager.shown[0], "file://" + (temp.root() / "my%20videos").string() + "/clip%C3%A9%20%231.mp4");
    // An empty log shows that the folder was not opened in addition to ShowItems.
    EXPECT_EQ(test::read_file(argv_log), "");
  }

  // Nobody owns the name any more: the folder opens instead.
  auto opened = reveal_while_pumping(file);
  ASSERT_TRUE(opened) << opened.error();
  // The opener is not awaited for long: its record may come a little later.
  for (int i = 0; i < 500 && test::read_file(argv_log).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The opener gets the containing folder as a plain path, with its space unescaped, and not the
  // file.
  EXPECT_EQ(test::read_file(argv_log),
            R"({"argv0": "xdg-open", "args": [")" + (temp.root() / "my videos").string() + "\"]}\n");
}

}  // namespace
}  // namespace qv::platform
