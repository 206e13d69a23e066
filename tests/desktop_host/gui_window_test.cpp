// The real WebKitGTK window on a private Xvfb display, driven in-process: the
// UI's module scripts come from the custom scheme, the page bridge answers,
// events arrive, local files obey the asset scope, the view stays on the
// application's origin, the content security policy holds, and videos play
// from the loopback playback server.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

// X11 after GoogleTest: its macros (None, Bool) clash with names there.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef None
#undef Bool

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "all_commands.h"
#include "desktop_host.h"
#include "pipeline_queue/task_commands.h"
#include "playback_server.h"
#include "shell_operations.h"
#include "quorvane/platform/webview_window.h"
#include "quorvane/version.h"
#include "quorvane_test/stub_server.h"
#include "task_store/task_store.h"
#include "test_support.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;

constexpr char kPng[] =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x04\x00"
    "\x00\x00\xb5\x1c\x0c\x02\x00\x00\x00\x0b\x49\x44\x41\x54\x78\xda\x63\x64\x60\x00\x00\x00\x06\x00\x02\x30\x81"
    "\xd0\x2f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// A 10 s H.264 test pattern.
Result<void> make_video(const fs::path& file) {
  fs::create_directories(file.parent_path());
  auto made = platform::run_process(
      {.argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                "testsrc2=size=320x240:rate=25:duration=10", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "25",
                "-movflags", "+faststart", "-y", file.string()}});
  if (!made) return fail(made.error());
  if (!made->status.success()) return fail(made->stderr_text);
  return {};
}

// Colours in a rectangle of the snapshot (a drawn video frame has many).
std::size_t colours_in(const platform::Snapshot& shot, const nlohmann::json& rect) {
  std::vector<std::uint32_t> pixels;
  const int x0 = std::max(0, rect[0].get<int>() + 4), y0 = std::max(0, rect[1].get<int>() + 4);
  const int x1 = std::min(shot.width, rect[0].get<int>() + rect[2].get<int>() - 4);
  const int y1 = std::min(shot.height, rect[1].get<int>() + rect[3].get<int>() - 4);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) pixels.push_back(shot.pixels[static_cast<std::size_t>(y) * shot.width + x]);
  }
  return test::pixel_stats(pixels, 0xfaf9f5).distinct_colours;
}

constexpr char kRectOf[] =
    "const rectOf = (el) => { const r = el.getBoundingClientRect();"
    " return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)]; };";

// Defines next(event) for the video `v`: resolves on the event, rejects on a
// media error or after 20 s.
constexpr char kNextEvent[] =
    " const next = (event) => new Promise((resolve, reject) => {"
    "   const timer = setTimeout(() => reject('no ' + event), 20000);"
    "   v.addEventListener(event, () => { clearTimeout(timer); resolve(); }, {once: true});"
    "   v.addEventListener('error', () => { clearTimeout(timer); reject('media error ' + v.error?.code); },"
    "                      {once: true}); });";

// A small window that offers one file for dragging, and a pointer driven
// through the XTest extension to drag it somewhere on the display.
class FileDragSource {
 public:
  explicit FileDragSource(const fs::path& file) : uri_(g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), kSize, kSize);
    gtk_window_move(GTK_WINDOW(window_), kX, kY);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window_), box);
    static GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(&FileDragSource::on_data_get), uri_);
    gtk_widget_show_all(window_);
  }
  ~FileDragSource() {
    gtk_widget_destroy(window_);
    g_free(uri_);
  }
  bool mapped() const { return gtk_widget_get_mapped(window_); }

  void press_and_move_to(int x, int y) {
    move(kX + kSize / 2, kY + kSize / 2);
    XTestFakeButtonEvent(display(), 1, True, 0);
    step();
    const int from_x = kX + kSize / 2;
    const int from_y = kY + kSize / 2;
    for (int i = 1; i <= 20; ++i) move(from_x + (x - from_x) * i / 20, from_y + (y - from_y) * i / 20);
    move(x + 1, y + 1);
  }
  void release() {
    XTestFakeButtonEvent(display(), 1, False, 0);
    step();
  }

 private:
  static constexpr int kX = 1120;
  static constexpr int kY = 660;
  static constexpr int kSize = 120;
  static Display* display() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }
  static void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
    gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }
  void move(int x, int y) {
    XTestFakeMotionEvent(display(), -1, x, y, 0);
    step();
  }
  static void step() {
    XFlush(display());
    platform::pump_gui_until([] { return false; }, 40);
  }

  gchar* uri_;
  GtkWidget* window_;
};

class GuiWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::start_gui_display(home_.root() / "fb");
    ASSERT_TRUE(started) << started.error();
    display_ = std::move(*started);
    fs::create_directories(home_.app_dir());
    register_all_commands(handlers_);
    context_ = std::move(*build_application_context(AssetStore::embedded(), handlers_));
    scope_ = std::make_unique<FileAssetScope>(std::vector<fs::path>{home_.app_dir()});
    host_ = std::make_unique<DesktopHost>(*context_, platform::post_to_gui_thread);
    app_ = std::make_unique<AppHandle>(*host_, scope_.get());
    states_.manage<TaskStore>(StateObject::task_store, TaskStore::load_state_file(home_.app_dir() / "state.json"));
    dispatcher_ = std::make_unique<Dispatcher>(
        DispatcherParts{.app = app_.get(), .states = &states_, .handlers = &handlers_, .runtime = &Runtime::global()});
    host_->set_dispatcher(*dispatcher_);
    auto playback = PlaybackServer::start();
    ASSERT_TRUE(playback) << playback.error();
    playback_ = std::move(*playback);
    states_.manage<project_files::PlaybackRegistry>(StateObject::playback_server, playback_);
    auto windows = open_desktop_windows(
        *host_, *context_, *scope_, [this](const std::string& url) { opened_.push_back(url); },
        ShellServices{.current_deep_links = [this] { return deep_links_; },
                      .asset_scope = scope_.get(),
                      .register_playback = [this](const fs::path& p) { return playback_->register_playback_file(p); }});
    ASSERT_TRUE(windows) << windows.error();
    windows_ = std::move(*windows);
  }

  // Runs an async function body in a window and returns its JSON result.
  nlohmann::json js(const std::string& body, const std::string& label = "main") {
    std::optional<Result<std::string>> out;
    windows_.web->call_async_function(label, body, [&](Result<std::string> r) { out = std::move(r); });
    if (!platform::pump_gui_until([&] { return out.has_value(); }, 30000)) return "timeout";
    if (!*out) return "script error: " + out->error();
    return nlohmann::json::parse(**out);
  }

  // Polls `body` until it returns `expected` (pages load asynchronously).
  nlohmann::json js_until(const std::string& body, const nlohmann::json& expected, const std::string& label = "main") {
    nlohmann::json last;
    platform::pump_gui_until(
        [&] {
          last = js(body, label);
          return last == expected;
        },
        30000);
    return last;
  }

  void pump_ms(int ms) { platform::pump_gui_until([] { return false; }, ms); }

  // What the main view shows now.
  Result<platform::Snapshot> snapshot() {
    std::optional<Result<platform::Snapshot>> shot;
    windows_.web->snapshot("main", [&](Result<platform::Snapshot> s) { shot = std::move(s); });
    if (!platform::pump_gui_until([&] { return shot.has_value(); }, 20000)) return fail("no snapshot");
    return std::move(*shot);
  }

  // Kept as build/test-artifacts/<name>.
  static void keep_png(const platform::Snapshot& image, const std::string& name) {
    std::vector<guchar> rgba;
    rgba.reserve(image.pixels.size() * 4);
    for (std::uint32_t p : image.pixels) {
      rgba.insert(rgba.end(), {static_cast<guchar>(p >> 16), static_cast<guchar>(p >> 8), static_cast<guchar>(p),
                               static_cast<guchar>(p >> 24)});
    }
    fs::create_directories(QV_TEST_ARTIFACTS);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                 image.width * 4, nullptr, nullptr);
    const std::string png = std::string(QV_TEST_ARTIFACTS) + "/" + name;
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr)) << png;
    g_object_unref(pixbuf);
  }

  test::TempEnv home_;
  std::unique_ptr<test::VirtualDisplay> display_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<FileAssetScope> scope_;
  std::unique_ptr<DesktopHost> host_;
  std::unique_ptr<AppHandle> app_;
  std::shared_ptr<PlaybackServer> playback_;
  StateRegistry states_;
  HandlerTable handlers_;
  std::unique_ptr<Dispatcher> dispatcher_;
  DesktopWindows windows_;
  std::vector<std::string> opened_;
  std::vector<std::string> deep_links_;
};

TEST_F(GuiWindow, LoadsTheUiAndAnswersThroughTheBridge) {
  // The page's module ran (React rendered the workspace or its start-up notice)
  // and the version is read through the bridge.
  EXPECT_EQ(js_until("return !!document.querySelector('.library, .sign-in-page')", true), true);
  EXPECT_EQ(js("return await window.__QUORVANE__.invoke('plugin:app|version', {})"), std::string(kProductVersion));
  auto script = js("return document.querySelector('script[type=module]').src").get<std::string>();
  EXPECT_TRUE(script.starts_with("quorvane-app://app/assets/index-")) << script;

  // A command of the dispatcher answers through the script message reply.
  EXPECT_EQ(js("const c = await window.__QUORVANE__.invoke('load_config', {});"
               " return c === null || typeof c === 'object';"),
            true);

  EXPECT_EQ(js("try { await window.__QUORVANE__.invoke('no_such_command', {}); return 'resolved'; }"
               " catch (e) { return e; }"),
            "Command no_such_command not allowed by ACL");

  // An event from the back end reaches the listening page as {event, id, payload}.
  js("const s = window.__QUORVANE__; window.__got = new Promise(async (resolve) => {"
     " const h = s.registerCallback(resolve);"
     " window.__listening = await s.invoke('plugin:event|listen', {event: 'task-progress', handler: h}); });"
     " return true;");
  js_until("return window.__listening !== undefined", true);
  host_->emit("task-progress", JsonText{R"({"localId":"t1","progress":0.5})"});
  nlohmann::json event = js("return await window.__got");
  EXPECT_EQ(event["event"], "task-progress");
  EXPECT_EQ(event["payload"]["localId"], "t1");
  EXPECT_TRUE(event["id"].is_number());

  // The first-run dialog dims the whole page; "Not now" puts it away.
  js("document.querySelector('.onboarding-dialog .btn-ghost')?.click(); return true;");
  EXPECT_EQ(js_until("return !document.querySelector('.onboarding-dialog')", true), true);

  // The screen shows the page: more than the background colour.
  auto shot = snapshot();
  ASSERT_TRUE(shot) << shot.error();
  test::PixelStats stats = test::pixel_stats(shot->pixels, 0xfaf9f5);
  EXPECT_GT(stats.distinct_colours, 8u);
  EXPECT_GT(stats.non_background, 500u);
  EXPECT_LT(stats.non_background, shot->pixels.size() / 2) << "mostly background, not a blank or black frame";
}

TEST_F(GuiWindow, AssetScopeOriginAndScriptPolicy) {
  js_until("return !!document.querySelector('.library, .sign-in-page')", true);
  fs::path inside = home_.app_dir() / "tasks" / "t1" / "thumb.png";
  fs::path outside = home_.root() / "Videos" / "cover.png";
  for (const fs::path& p : {inside, outside}) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(kPng, sizeof kPng - 1);
  }
  auto load = [&](const fs::path& p) {
    return js("const url = window.__QUORVANE__.assetBase + encodeURIComponent(" + nlohmann::json(p.string()).dump() +
              "); return await new Promise((r) => { const i = new Image(); i.onload = () => r('load');"
              " i.onerror = () => r('error'); i.src = url; });");
  };
  // Media URLs from the playback server follow the same scope.
  auto media = [&](const fs::path& p) {
    return js("try { return await window.__QUORVANE__.invoke('plugin:asset|playback_url', {path: " +
              nlohmann::json(p.string()).dump() + "}); } catch (e) { return 'refused: ' + e; }")
        .get<std::string>();
  };
  EXPECT_EQ(load(inside), "load");
  EXPECT_TRUE(media(inside).starts_with("http://127.0.0.1:" + std::to_string(playback_->port()) + "/media/"));
  EXPECT_EQ(load(outside), "error");
  EXPECT_EQ(media(outside), "refused: asset not allowed: " + outside.string());
  EXPECT_EQ(load(home_.app_dir() / ".." / "Videos" / "cover.png"), "error");
  EXPECT_TRUE(media(home_.app_dir() / ".." / "Videos" / "cover.png").starts_with("refused: "));
  EXPECT_TRUE(media(home_.app_dir() / "tasks").starts_with("refused: ")) << "a folder is no media file";
  ASSERT_TRUE(allow_asset_path(scope_.get(), outside));
  EXPECT_EQ(load(outside), "load");
  EXPECT_TRUE(media(outside).starts_with("http://127.0.0.1:"));

  // No inline script runs, even one a page adds itself.
  EXPECT_EQ(js("const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
               " document.head.appendChild(s); return window.__inline === 1;"),
            false);

  // The view does not leave the application's origin; a followed link goes
  // to the system's opener instead.
  js("const a = document.createElement('a'); a.href = 'https://example.invalid/docs'; document.body.appendChild(a);"
     " a.click(); return true;");
  // A script's own redirect (outside any user gesture) is refused and not opened.
  js("setTimeout(() => { location.href = 'https://example.invalid/elsewhere'; }, 1500); return true;");
  pump_ms(2500);
  EXPECT_EQ(js("return location.href"), "quorvane-app://app/index.html");
  EXPECT_EQ(opened_, std::vector<std::string>{"https://example.invalid/docs"});
}

// The setup hook waits for the window's first frame: when it runs, the X
// server already shows the window in the page background's colour, and the
// view that loads the page exists.
TEST_F(GuiWindow, AfterFirstFrameRunsOnceTheFrameIsOnScreen) {
  std::optional<Result<std::size_t>> background_pixels;
  windows_.web->after_first_frame("main", [&] {
    gdk_display_sync(gdk_display_get_default());  // everything sent so far is on screen
    auto screen = display_->read_screen();
    if (!screen) {
      background_pixels = fail(screen.error());
      return;
    }
    std::size_t count = 0;
    for (auto p : screen->pixels) count += (p == 0xfaf9f5);
    background_pixels = count;
  });
  ASSERT_TRUE(platform::pump_gui_until([&] { return background_pixels.has_value(); }, 10000));
  ASSERT_TRUE(*background_pixels) << background_pixels->error();
  EXPECT_GT(**background_pixels, 500000u) << "the hook ran before the frame reached the screen";
  EXPECT_EQ(js_until("return document.readyState === 'complete';", true), true);
}

// A page-load hook runs once: when the page has loaded, or at its latest time
// when the load takes longer (a cold machine), never before either and never
// twice; one added after the load, or for a window that is not there, runs
// soon without waiting for its latest time.
TEST_F(GuiWindow, AfterPageLoadWaitsForTheLoadOnce) {
  bool loaded = false;
  windows_.web->set_load_finished_handler([&](const std::string& label) { loaded = loaded || label == "main"; });
  constexpr int kLatestMs = 1500;
  struct Run {
    bool loaded;
    std::chrono::steady_clock::duration after;
  };
  std::vector<Run> runs;
  const auto added = std::chrono::steady_clock::now();
  windows_.web->after_page_load("main", [&] { runs.push_back({loaded, std::chrono::steady_clock::now() - added}); },
                                kLatestMs);
  ASSERT_TRUE(platform::pump_gui_until([&] { return loaded && !runs.empty(); }, 60000));
  pump_ms(kLatestMs + 500);  // past its latest time, and past the load
  ASSERT_EQ(runs.size(), 1u) << "the hook ran twice";
  if (!runs[0].loaded) {
    // The load came late: the hook waited for its latest time instead.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(runs[0].after).count(), kLatestMs - 50);
  }

  int later = 0;
  windows_.web->after_page_load("main", [&] { ++later; }, 60000);
  windows_.web->after_page_load("no-such-window", [&] { ++later; }, 60000);
  EXPECT_EQ(later, 0) << "runs from the loop, not inside the call";
  EXPECT_TRUE(platform::pump_gui_until([&] { return later == 2; }, 5000));
}

// The dialog seam exists only in a build with the test bridge.
#ifdef QV_TEST_BRIDGE
// The shell operations as a page calls them, in the real window with a real
// window manager on the display: a file dialog answered by the test seam,
// minimise, maximise (with the resize event), an editor window opened, used
// and closed from its own page, and the main window closed.
TEST_F(GuiWindow, ShellOperationsFromThePage) {
  auto wm = platform::ChildProcess::spawn({.argv = {"openbox", "--sm-disable"}, .extra_env = {{"DISPLAY", display_->name()}}});
  ASSERT_TRUE(wm) << wm.error();
  js_until("return !!document.querySelector('.library, .sign-in-page')", true);
  auto call = [&](const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                  const std::string& label = "main") {
    return js("try { return {ok: await window.__QUORVANE__.invoke(" + nlohmann::json(cmd).dump() + ", " + args.dump() +
                  ")}; } catch (e) { return {error: e}; }",
              label);
  };
  auto ok = [](const nlohmann::json& value) { return nlohmann::json{{"ok", value}}; };

  fs::path answers = home_.root() / "dialog-answers.jsonl";
  std::ofstream(answers) << R"(["/videos/a.mp4","/videos/b.MOV"])" "\n" "null\n" R"("/clips")" "\n" "true\n";
  ::setenv("QUORVANE_TEST_DIALOG_ANSWERS", answers.c_str(), 1);
  const nlohmann::json video_dialog = {
      {"options", {{"multiple", true}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4", "mov"}}}}}}}};
  EXPECT_EQ(call("plugin:dialog|open", video_dialog), ok({"/videos/a.mp4", "/videos/b.MOV"}));
  EXPECT_EQ(call("plugin:dialog|open", video_dialog), ok(nullptr)) << "cancelled";
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Choose a folder"}}}}),
            ok("/clips"));
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Saved"}, {"kind", "info"}}), ok(true));
  ::unsetenv("QUORVANE_TEST_DIALOG_ANSWERS");

  EXPECT_EQ(call("plugin:deep-link|get_current"), ok(nullptr));
  deep_links_ = {"quorvane://auth/callback?code=1"};
  EXPECT_EQ(call("plugin:deep-link|get_current"), ok({"quorvane://auth/callback?code=1"}));
  EXPECT_EQ(call("plugin:notification|is_permission_granted"), ok(true));
  EXPECT_EQ(call("plugin:window|get_all_windows"), ok({"main"}));
  EXPECT_EQ(call("plugin:window|start_dragging"), (nlohmann::json{{"error", "no mouse button is held"}}));
  EXPECT_EQ(call("plugin:window|minimize", {{"label", "nope"}}), (nlohmann::json{{"error", "window not found: nope"}}));

  EXPECT_EQ(call("plugin:window|minimize"), ok(nullptr));
  ASSERT_TRUE(platform::pump_gui_until([&] { return *windows_.web->is_minimized("main"); }, 10000));
  EXPECT_EQ(call("plugin:window|unminimize"), ok(nullptr));
  EXPECT_EQ(call("plugin:window|set_focus"), ok(nullptr));
  ASSERT_TRUE(platform::pump_gui_until([&] { return !*windows_.web->is_minimized("main"); }, 10000));
  // The frame the window manager put around the main window, at least as large as the window itself.
  const auto bounds = windows_.web->outer_bounds("main");
  ASSERT_TRUE(bounds);
  const auto inner = js("return [window.outerWidth * devicePixelRatio, window.outerHeight * devicePixelRatio]");
  EXPECT_GE(bounds->width, inner[0].get<double>());
  EXPECT_GE(bounds->height, inner[1].get<double>());
  EXPECT_FALSE(windows_.web->outer_bounds("nope"));

  // An editor window: opened by the page, announced, usable, closed by its own page.
  js("window.__created = new Promise(async (resolve) => { const s = window.__QUORVANE__;"
     " await s.invoke('plugin:event|listen', {event: 'window://created', handler: s.registerCallback(resolve)}); });"
     " return true;");
  const nlohmann::json editor = {{"options",
                                  {{"label", "editor-t1"},
                                   {"url", "/?editor-task=t1&editor-title=Clip"},
                                   {"title", "Clip - Quorvane Editor"},
                                   {"width", 1100},
                                   {"height", 700},
                                   {"center", true},
                                   {"backgroundColor", "#f6f7f5"}}}};
  EXPECT_EQ(call("plugin:webview|create_webview_window", editor), ok(nullptr));
  EXPECT_EQ(js("return (await window.__created).payload"), (nlohmann::json{{"label", "editor-t1"}}));
  EXPECT_EQ(call("plugin:webview|create_webview_window", editor),
            (nlohmann::json{{"error", "a window labelled editor-t1 already exists"}}));
  nlohmann::json foreign = editor;
  foreign["options"]["label"] = "editor-t2";
  foreign["options"]["url"] = "https://example.invalid/";
  EXPECT_EQ(call("plugin:webview|create_webview_window", foreign),
            (nlohmann::json{{"error", "window url must be a page of the application: https://example.invalid/"}}));
  EXPECT_EQ(call("plugin:window|get_all_windows"), ok({"editor-t1", "main"}));
  EXPECT_EQ(js_until("return location.search", "?editor-task=t1&editor-title=Clip", "editor-t1"),
            "?editor-task=t1&editor-title=Clip");
  EXPECT_EQ(call("plugin:app|version", nlohmann::json::object(), "editor-t1"), ok(std::string(kProductVersion)));
  // Maximise and back from the editor's own page, which is told each new size.
  js_until("return document.readyState", "complete", "editor-t1");
  for (const char* label : {"main", "editor-t1"}) {
    js("window.__sizes = []; const s = window.__QUORVANE__;"
       " const h = s.registerCallback((m) => window.__sizes.push(m.payload));"
       " await s.invoke('plugin:event|listen', {event: 'window://resized', handler: h}); return true;",
       label);
  }
  EXPECT_EQ(call("plugin:window|is_maximized", {}, "editor-t1"), ok(false));
  EXPECT_EQ(call("plugin:window|toggle_maximize", {}, "editor-t1"), ok(nullptr));
  EXPECT_EQ(js_until("return (await window.__QUORVANE__.invoke('plugin:window|is_maximized', {}))", true, "editor-t1"),
            true);
  EXPECT_EQ(js_until("return window.__sizes.some((s) => s.width > 1100)", true, "editor-t1"), true)
      << js("return window.__sizes", "editor-t1").dump();
  EXPECT_EQ(call("plugin:window|toggle_maximize", {{"label", "editor-t1"}}), ok(nullptr));
  EXPECT_EQ(js_until("return (await window.__QUORVANE__.invoke('plugin:window|is_maximized', {}))", false, "editor-t1"),
            false);
  EXPECT_EQ(js("return window.__sizes.length", "main"), 0) << "resize events go only to that window's pages";
  js("window.__QUORVANE__.invoke('plugin:window|close', {}); return true;", "editor-t1");
  ASSERT_TRUE(platform::pump_gui_until([&] { return !windows_.web->has_window("editor-t1"); }, 10000));
  EXPECT_EQ(call("plugin:window|get_all_windows"), ok({"main"}));
  // The label is free again once its window is gone.
  EXPECT_EQ(call("plugin:webview|create_webview_window", editor), ok(nullptr));
  windows_.web->close_window("editor-t1");

  // Closing "main" is the user's close: the close request handler decides.
  std::vector<std::string> close_requests;
  windows_.web->set_close_request_handler([&](const std::string& label) {
    close_requests.push_back(label);
    return true;  // kept open
  });
  EXPECT_EQ(call("plugin:window|close"), ok(nullptr));
  ASSERT_TRUE(platform::pump_gui_until([&] { return !close_requests.empty(); }, 10000));
  EXPECT_TRUE(windows_.web->has_window("main"));
  windows_.web->set_close_request_handler([](const std::string&) { return false; });
  js("window.__QUORVANE__.invoke('plugin:window|close', {}); return true;");
  EXPECT_TRUE(platform::pump_gui_until([&] { return !windows_.web->has_window("main"); }, 10000));
  (void)wm->kill();
}
#endif  // QV_TEST_BRIDGE

// The library page in the real window: it renders (the screenshot is kept as
// build/test-artifacts/library-webkitgtk.png), and a file dropped on the
// window reaches the page as its selection through the host's drop events.
TEST_F(GuiWindow, LibraryRendersAndTakesADroppedFile) {
  ASSERT_EQ(js_until("return !!document.querySelector('.library .drop-zone')", true), true)
      << js("return document.body.innerText.slice(0, 300)");

  auto shot = snapshot();
  ASSERT_TRUE(shot) << shot.error();
  keep_png(*shot, "library-webkitgtk.png");
  test::PixelStats stats = test::pixel_stats(shot->pixels, 0xfffaf9f5);
  EXPECT_GT(stats.distinct_colours, 8u) << "the library is drawn";

  // A real drag from another window of the display, driven by XTest: GTK's
  // drag and drop hands the file to the view, the host turns it into the
  // page's drop events.
  const fs::path video = home_.root() / "videos" / "dropped match.mp4";
  FileDragSource source(video);
  ASSERT_TRUE(platform::pump_gui_until([&] { return source.mapped(); }, 10000));
  nlohmann::json zone = js("const r = document.querySelector('.drop-zone').getBoundingClientRect();"
                           " return [Math.round(window.screenX + r.x + r.width / 2),"
                           " Math.round(window.screenY + r.y + r.height / 2)];");
  ASSERT_TRUE(zone.is_array()) << zone;
  source.press_and_move_to(zone[0].get<int>(), zone[1].get<int>());
  EXPECT_EQ(js_until("return document.querySelector('.drop-zone')?.dataset.dropActive", "true"), "true");
  source.release();
  EXPECT_EQ(js_until("return document.querySelector('[data-testid=selection-name]')?.textContent ?? ''",
                     "dropped match.mp4"),
            "dropped match.mp4");
  EXPECT_EQ(js("return document.querySelector('.drop-zone').dataset.dropActive"), "false");
}

// A generated H.264 MP4 through the loopback playback server in the real
// window: GStreamer plays it, a seek lands where asked, and the frame is on
// screen (kept as build/test-artifacts/playback-webkitgtk.png).
TEST_F(GuiWindow, PlaysAVideoFromThePlaybackServerWithSeeking) {
  const fs::path video = home_.root() / "videos" / "match.mp4";
  auto made = make_video(video);
  ASSERT_TRUE(made) << made.error();
  auto server = PlaybackServer::start();
  ASSERT_TRUE(server) << server.error();
  auto url = (*server)->register_playback_file(video);
  ASSERT_TRUE(url) << url.error();
  ASSERT_EQ(js_until("return !!document.querySelector('.library, .sign-in-page')", true), true);

  const nlohmann::json outcome = js(
      "const v = document.createElement('video'); v.muted = true;"
      " v.style = 'position:fixed;left:0;top:0;width:320px;height:240px;z-index:2147483647';"
      " document.body.appendChild(v);" + std::string(kNextEvent) +
      " try {"
      "   v.src = " + nlohmann::json(*url).dump() + "; const playing = next('playing'); await v.play(); await playing;"
      "   v.pause(); const seeked = next('seeked'); v.currentTime = 7.5; await seeked;"
      "   return {time: v.currentTime, duration: v.duration, ready: v.readyState, width: v.videoWidth};"
      " } catch (e) { return {error: String(e)}; }");
  ASSERT_TRUE(outcome.is_object() && !outcome.contains("error")) << outcome;
  EXPECT_NEAR(outcome["time"].get<double>(), 7.5, 0.1) << outcome;
  EXPECT_NEAR(outcome["duration"].get<double>(), 10.0, 0.1) << outcome;
  EXPECT_GE(outcome["ready"].get<int>(), 2) << "the frame at the new position is decoded";
  EXPECT_EQ(outcome["width"], 320);

  // The test pattern fills the video's corner of the view with many colours.
  pump_ms(500);
  auto shot = snapshot();
  ASSERT_TRUE(shot) << shot.error();
  keep_png(*shot, "playback-webkitgtk.png");
  std::vector<std::uint32_t> corner;
  for (int y = 20; y < 220; ++y) {
    for (int x = 20; x < 300; ++x) corner.push_back(shot->pixels[static_cast<std::size_t>(y) * shot->width + x]);
  }
  EXPECT_GT(test::pixel_stats(corner, 0xfaf9f5).distinct_colours, 50u) << "a video frame is drawn";
}


// Behind a proxy that the environment names (also with no_proxy=localhost,
// which does not cover 127.0.0.1): the playback server's media plays and is
// fetched straight from this machine, the proxy never sees it, and a host
// elsewhere still goes through the proxy.
struct ProxyEnvironment {
  const char* variable;
  const char* no_proxy;  // nullptr: unset
};

class GuiWindowBehindAProxy : public GuiWindow, public ::testing::WithParamInterface<ProxyEnvironment> {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      env_.unset(name);
    }
    env_.set(GetParam().variable, proxy_.base_url());
    if (GetParam().no_proxy != nullptr) env_.set("no_proxy", GetParam().no_proxy);
    GuiWindow::SetUp();
  }

  test::StubServer proxy_{test::StubOptions{
      .script = "proxy_stub.py",
      .answers = nlohmann::json::array({{{"match", {{"method", "CONNECT"}}}, {"status", 403}, {"repeat", true}},
                                        {{"body", "via proxy"}, {"repeat", true}}})}};
  test::EnvScope env_;
};

TEST_P(GuiWindowBehindAProxy, PlaybackMediaGoesDirectlyAndOtherHostsThroughTheProxy) {
  const fs::path video = home_.root() / "videos" / "match.mp4";
  auto made = make_video(video);
  ASSERT_TRUE(made) << made.error();
  auto url = playback_->register_playback_file(video);
  ASSERT_TRUE(url) << url.error();
  ASSERT_EQ(js_until("return !!document.querySelector('.library, .sign-in-page')", true), true);

  // Loaded as the workspace's players load it: crossOrigin from the
  // application's scheme.
  const nlohmann::json outcome = js(
      "const v = document.createElement('video'); v.muted = true; v.crossOrigin = 'anonymous';"
      " document.body.appendChild(v);" + std::string(kNextEvent) +
      " try {"
      "   v.src = " + nlohmann::json(*url).dump() + "; const playing = next('playing'); await v.play(); await playing;"
      "   const part = await fetch(" + nlohmann::json(*url).dump() + ", {headers: {Range: 'bytes=0-99'}});"
      "   const bytes = (await part.arrayBuffer()).byteLength;"
      "   const elsewhere = await fetch('http://quorvane-proxy-test.invalid/probe', {mode: 'no-cors'})"
      "       .then(() => 'answered', (e) => String(e));"
      "   return {width: v.videoWidth, status: part.status, bytes, elsewhere};"
      " } catch (e) { return {error: String(e)}; }");
  ASSERT_TRUE(outcome.is_object() && !outcome.contains("error")) << outcome;
  EXPECT_EQ(outcome["width"], 320) << outcome;
  EXPECT_EQ(outcome["status"], 206) << outcome;
  EXPECT_EQ(outcome["bytes"], 100) << outcome;
  EXPECT_EQ(outcome["elsewhere"], "answered") << outcome;

  // The back end's calls to the online services may pass the proxy too.
  bool probed = false;
  for (const auto& request : proxy_.requests()) {
    const std::string target = request["target"];
    probed |= target == "http://quorvane-proxy-test.invalid/probe";
    EXPECT_EQ(target.find("127.0.0.1"), std::string::npos) << request;
    EXPECT_EQ(target.find("localhost"), std::string::npos) << request;
    EXPECT_EQ(target.find(":" + std::to_string(playback_->port())), std::string::npos) << request;
  }
  EXPECT_TRUE(probed) << "the host elsewhere did not go through the proxy";
}

INSTANTIATE_TEST_SUITE_P(Environments, GuiWindowBehindAProxy,
                         ::testing::Values(ProxyEnvironment{"http_proxy", "localhost"},
                                           ProxyEnvironment{"ALL_PROXY", nullptr}),
                         [](const auto& test) {
                           return std::string(test.param.variable) + (test.param.no_proxy ? "_and_no_proxy" : "");
                         });

// The workspace's own media in the real window: a rendered clip of the sample
// project plays from its card and seeks to the middle, and the "Create clips"
// dialog shows a picked video's frame and duration. Both come from the
// playback server; screenshots are kept as build/test-artifacts/.
TEST_F(GuiWindow, RenderedClipAndCreateDialogPlayInTheWindow) {
  register_task_states(states_);
  ASSERT_EQ(js_until("return !!document.querySelector('.library, .sign-in-page')", true), true);
  const nlohmann::json sample = js("return await window.__QUORVANE__.invoke('install_sample_project', {})");
  ASSERT_TRUE(sample.is_object() && sample["localId"].is_string()) << sample;
  const std::string local_id = sample["localId"];
  js("window.location.reload(); return true;");
  ASSERT_EQ(js_until("return !!document.querySelector('[data-project-id=\"" + local_id + "\"] .card-open')", true),
            true);
  js("document.querySelector('.onboarding-dialog .btn-ghost')?.click(); return true;");
  js("document.querySelector('[data-project-id=\"" + local_id + "\"] .card-open').click(); return true;");
  ASSERT_EQ(js_until("return !!document.querySelector('.clip-card video')", true), true)
      << js("return document.body.innerText.slice(0, 400)");

  const nlohmann::json card = js(std::string(kRectOf) +
      "const c = document.querySelector('.clip-card'); const v = c.querySelector('video');" + kNextEvent +
      " try {"
      "   const playing = next('playing'); c.querySelector('.clip-play').click(); await playing;"
      "   const start = Date.now(); while (v.currentTime === 0 && Date.now() - start < 5000)"
      "     await new Promise((r) => setTimeout(r, 50));"
      "   const played = v.currentTime;"
      "   v.pause(); const middle = v.duration / 2; v.currentTime = middle;"
      "   while ((v.seeking || Math.abs(v.currentTime - middle) > 0.1 || v.readyState < 2) && Date.now() - start < 25000)"
      "     await new Promise((r) => setTimeout(r, 50));"
      "   return {src: v.currentSrc, played, time: v.currentTime, duration: v.duration, ready: v.readyState,"
      "           rect: rectOf(v)};"
      " } catch (e) { return {error: String(e), src: v.currentSrc}; }");
  ASSERT_TRUE(card.is_object() && !card.contains("error")) << card;
  EXPECT_TRUE(card["src"].get<std::string>().starts_with("http://127.0.0.1:")) << card;
  EXPECT_GT(card["played"].get<double>(), 0.0) << card;
  EXPECT_NEAR(card["time"].get<double>(), card["duration"].get<double>() / 2, 0.1) << card;
  EXPECT_GE(card["ready"].get<int>(), 2) << "the frame at the middle is decoded";
  pump_ms(500);
  auto shot = snapshot();
  ASSERT_TRUE(shot) << shot.error();
  keep_png(*shot, "clip-card-playback-webkitgtk.png");
  EXPECT_GT(colours_in(*shot, card["rect"]), 50u) << "the card shows the clip's frame";

  // A video outside the data folder, picked in the file dialog, previews in
  // "Create clips".
  const fs::path picked = home_.root() / "Videos" / "ranked match.mp4";
  auto made = make_video(picked);
  ASSERT_TRUE(made) << made.error();
  const fs::path answers = home_.root() / "dialog-answers.jsonl";
  std::ofstream(answers) << nlohmann::json::array({picked.string()}).dump() << "\n";
  ::setenv("QUORVANE_TEST_DIALOG_ANSWERS", answers.c_str(), 1);
  js("document.querySelector('.breadcrumb button, .back-button')?.click(); return true;");
  ASSERT_EQ(js_until("return !!document.querySelector('.library .drop-zone .picker')", true), true)
      << js("return document.body.innerText.slice(0, 300)");
  js("document.querySelector('.drop-zone .picker').click(); return true;");
  EXPECT_EQ(js_until("return document.querySelector('[data-testid=selection-name]')?.textContent ?? ''",
                     "ranked match.mp4"),
            "ranked match.mp4");
  ::unsetenv("QUORVANE_TEST_DIALOG_ANSWERS");
  js("[...document.querySelectorAll('.selection-actions .btn-primary')].pop().click(); return true;");
  nlohmann::json dialog;
  platform::pump_gui_until([&] {
    dialog = js(std::string(kRectOf) +
          "const v = document.querySelector('.production-dialog video');"
          " if (!v || v.readyState < 2 || v.seeking || !document.querySelector('.production-source h3 span'))"
          "   return 'waiting';"
          " return {src: v.currentSrc, heading: document.querySelector('.production-source h3').textContent,"
          " clock: document.querySelector('.production-dialog .preview-controls .muted').textContent,"
          " rect: rectOf(v)};");
    return dialog.is_object();
  }, 30000);
  ASSERT_TRUE(dialog.is_object()) << dialog << js("return document.querySelector('.production-dialog')?.innerText");
  EXPECT_TRUE(dialog["src"].get<std::string>().starts_with("http://127.0.0.1:")) << dialog;
  EXPECT_EQ(dialog["heading"], "Source video 0:10") << dialog;
  EXPECT_EQ(dialog["clock"], "0:00 / 0:10") << dialog;
  pump_ms(500);
  shot = snapshot();
  ASSERT_TRUE(shot) << shot.error();
  keep_png(*shot, "create-dialog-preview-webkitgtk.png");
  EXPECT_GT(colours_in(*shot, dialog["rect"]), 50u) << "the dialog shows the video's first frame";
}

}  // namespace
}  // namespace qv::app
