// The status window in a real GTK + WebKitGTK window under Xvfb: the install
// button writes both markers, a close while downloading records the cancel,
// "Try again" starts a new run, and the window ends itself about a second
// after success.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../desktop_host/test_support.h"
#include "helper_fixture.h"
#include "quorvane/text.h"

namespace qv::test {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Quorvane Software Update";
// Colours are 0xRRGGBB, the form in which the pixels of the virtual screen are compared.
constexpr std::uint32_t kGreen = 0x0aa767;     // the bar and the buttons
constexpr std::uint32_t kFailedBox = 0xfff7f7;  // the status box of a failure
constexpr std::uint32_t kBadge = 0xedf8f2;      // the badge and the mark outside a failure

// Each test gets its own virtual display, window manager and X connection. The usual path is to
// serve an installer, start the helper, wait for a state in its file, find the window and act on
// it through X as a user would, then wait for the process to end.
class StatusWindowGui : public ::testing::Test {
 protected:
  // The trust store comes before anything that may start a thread or a program, because those take
  // over the mount namespace of their creator. When this skips or fails, googletest leaves out the
  // test body but still calls TearDown.
  void SetUp() override {
    if (auto why = UpdateHelperFixture::enter_private_trust()) GTEST_SKIP() << *why;
    f_ = std::make_unique<UpdateHelperFixture>();
    auto display = VirtualDisplay::start(f_->env().root() / "fb");
    ASSERT_TRUE(display) << display.error();
    display_ = std::move(*display);
    // Set before openbox and the helper are spawned, so both inherit the virtual display. Forcing
    // the X11 backend and hiding any Wayland display keeps the window on the server this test
    // reads and controls.
    env_.set("DISPLAY", display_->name());
    env_.set("GDK_BACKEND", "x11");
    env_.set("NO_AT_BRIDGE", "1");
    env_.unset("WAYLAND_DISPLAY");
    auto wm = platform::ChildProcess::spawn({.argv = {"openbox", "--sm-disable"}});
    ASSERT_TRUE(wm) << wm.error();
    wm_.emplace(std::move(*wm));
    x_ = XOpenDisplay(display_->name().c_str());
    ASSERT_NE(x_, nullptr);
    // A window that has ended meanwhile fails the test's checks, not the process.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  // Both members can still be empty here, after a skipped SetUp or after `wait_for_exit` has
  // cleared the helper.
  void TearDown() override {
    if (helper_) (void)helper_->kill();
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // `first` changes or extends the answer for the installer alone, for instance with a drip or an
  // error status; the signature is answered normally. A later call puts a new script in place.
  void serve(const UpdateHelperFixture::Installer& installer, nlohmann::json first = {}) {
    nlohmann::json body = {{"match", {{"path", "/q.run"}}}, {"body_b64", base64_encode(installer.bytes)}};
    if (!first.is_null()) body.update(first);
    f_->stub().set_script(nlohmann::json::array(
        {body, {{"match", {{"path", "/q.run.sig"}}}, {"body_b64", base64_encode(installer.signature)}, {"repeat", true}}}));
  }

  void start_helper(const fs::path& request) {
    auto child = platform::ChildProcess::spawn({.argv = {UpdateHelperFixture::helper_binary(), "--request", request.string()}});
    ASSERT_TRUE(child) << child.error();
    helper_.emplace(std::move(*child));
  }

  // Polls the state file until `done` holds for it or `seconds` passed.
  nlohmann::json wait_for_state(const std::function<bool(const nlohmann::json&)>& done, int seconds = 60) {
    // With 20 ms between looks a brief state can be missed, so tests wait for states the helper
    // stays in. A timeout records a failure without ending the test and returns the last state
    // seen.
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    nlohmann::json state;
    while (Clock::now() < deadline) {
      state = f_->state();
      if (state.is_object() && done(state)) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "state never came; last: " << state.dump();
    return state;
  }
  // `value` throws on anything but an object, so the predicate relies on the `is_object()` check
  // made before it is called.
  static std::function<bool(const nlohmann::json&)> is(const std::string& name) {
    return [name](const nlohmann::json& s) { return s.value("state", "") == name; };
  }

  // Searches the whole window tree, since a window manager usually reparents a program's window
  // into a frame of its own and it is then no direct child of the root. The 500 rounds with 20 ms
  // pauses give the window at least 10 s to appear.
  Window find_window() {
    for (int i = 0; i < 500; ++i) {
      Window root = DefaultRootWindow(x_), parent = 0, *children = nullptr;
      unsigned count = 0;
      std::vector<Window> todo = {root};
      while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        char* name = nullptr;
        if (XFetchName(x_, w, &name) != 0 && name != nullptr) {
          const bool match = std::string(name) == kTitle;
          XFree(name);
          if (match) return w;
        }
        // A window may have ended since it was listed. The query then returns zero and its
        // children are left out.
        if (XQueryTree(x_, w, &root, &parent, &children, &count) != 0) {
          todo.insert(todo.end(), children, children + count);
          if (children != nullptr) XFree(children);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no window titled " << kTitle;
    return 0;
  }

  // The page's only shown button takes the keyboard focus with Tab; space clicks it.
  void press_the_shown_button(Window w) {
    XWindowAttributes at{};
    XGetWindowAttributes(x_, w, &at);
    int x = 0, y = 0;
    Window child = 0;
    // Fake pointer motion takes screen coordinates, so a point inside the window is translated
    // first: with the window's corner at (100, 50), it becomes (140, 90).
    XTranslateCoordinates(x_, w, DefaultRootWindow(x_), 40, 40, &x, &y, &child);
    // Fake key events go to whichever window has the focus, so a click gives it to this one first.
    // The pause after it lets the focus change take effect.
    XTestFakeMotionEvent(x_, -1, x, y, 0);
    XTestFakeButtonEvent(x_, 1, True, 0);
    XTestFakeButtonEvent(x_, 1, False, 0);
    XSync(x_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The pause after each key lets Tab move the focus to the button before space arrives.
    for (KeySym key : {XK_Tab, XK_space}) {
      XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), True, 0);
      XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, key), False, 0);
      XSync(x_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }

  // What the window manager sends when the user closes the window.
  void request_close(Window w) {
    // This message asks the program to close its window and leaves the decision to it, so its own
    // close handling runs. Destroying the window from here would bypass that.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, w, False, NoEventMask, &e);
    XSync(x_, False);
  }

  // Once the page has painted (the web engine's first frame can take a few
  // seconds with software rendering).
  // `look` is a colour that only the expected state's page shows.
  void keep_screenshot(const std::string& name, std::uint32_t look) {
    // The page's own background, #eef3ef, around its card, and the look.
    const auto painted = [look](const VirtualDisplay::Screen& s) {
      // Both colours must match exactly and cover a minimum area, so an empty window or a few
      // stray pixels don't count as painted.
      return std::count(s.pixels.begin(), s.pixels.end(), 0xeef3efu) > 20000 &&
             std::count(s.pixels.begin(), s.pixels.end(), look) > 200;
    };
    auto screen = display_->read_screen();
    // Up to 150 further reads, 100 ms apart, allow at least 15 s. A failed read ends the loop and
    // is reported by the assertion below.
    for (int i = 0; i < 150 && screen && !painted(*screen); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      screen = display_->read_screen();
    }
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_TRUE(painted(*screen)) << "the page never showed the state";
    std::vector<guchar> rgb;
    rgb.reserve(screen->pixels.size() * 3);
    // Splits each pixel into bytes, with the cast dropping the higher bits: 0x0aa767 becomes 10,
    // 167, 103.
    for (std::uint32_t p : screen->pixels) rgb.insert(rgb.end(), {guchar(p >> 16), guchar(p >> 8), guchar(p)});
    fs::create_directories(QV_TEST_ARTIFACTS);
    // The pixbuf uses the memory of `rgb` without copying it, so the vector must outlive it. Rows
    // are packed, hence a stride of three bytes per pixel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, screen->width,
                                                 screen->height, screen->width * 3, nullptr, nullptr);
    const std::string png = std::string(QV_TEST_ARTIFACTS) + "/" + name;
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr)) << png;
    g_object_unref(pixbuf);
  }

  int wait_for_exit(int seconds) {
    auto status = helper_->wait_for_ms(seconds * 1000);
    EXPECT_TRUE(status && *status) << "the helper did not end";
    // -1 stands for a failed wait, a timeout or an end without an exit code, so a comparison with
    // 0 fails in all three cases.
    const int code = status && *status && (*status)->code ? *(*status)->code : -1;
    helper_.reset();
    return code;
  }

  // Members are destroyed in reverse order: the helper and the window manager go before the
  // display they use, and the display before the fixture whose folder holds its "fb" path.
  std::unique_ptr<UpdateHelperFixture> f_;
  std::unique_ptr<VirtualDisplay> display_;
  EnvScope env_;
  std::optional<platform::ChildProcess> wm_;
  std::optional<platform::ChildProcess> helper_;
  Display* x_ = nullptr;
};

TEST_F(StatusWindowGui, InstallWritesBothMarkersAndTheWindowEndsAfterSuccess) {
  const auto installer = f_->make_installer();
  serve(installer);
  // A long sleep plays the running application. Its pid goes into the request, so the helper stays
  // in "waiting_for_main_exit" until the test kills it.
  auto app = platform::ChildProcess::spawn({.argv = {"sleep", "120"}});
  ASSERT_TRUE(app);
  start_helper(f_->write_request({{"sha256", installer.sha256}, {"sizeBytes", installer.bytes.size()},
                                  {"silent", false}, {"mainPid", app->pid()},
                                  {"mainWindowBounds", {{"x", 100}, {"y", 50}, {"width", 1000}, {"height", 700}}}}));
  wait_for_state(is("waiting_for_main_exit"));
  const Window w = find_window();
  keep_screenshot("update-helper-ready.png", kGreen);
  press_the_shown_button(w);
  // Waits up to about 5 s for this marker alone. The relaunch marker is then read at once, so it
  // has to be written no later than this one.
  for (int i = 0; i < 200 && !fs::exists(f_->updater_dir() / "restart-requested"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(read_file(f_->updater_dir() / "relaunch-after-install"), "1");
  EXPECT_EQ(read_file(f_->updater_dir() / "restart-requested"), "1");

  (void)app->kill();  // the application quits for the update
  wait_for_state(is("succeeded"));
  const auto seen = Clock::now();
  EXPECT_EQ(wait_for_exit(30), 0);
  const auto after = std::chrono::duration<double>(Clock::now() - seen).count();
  // The clock starts when the poll notices the success, slightly after it was written, so the
  // lower bound is below a full second.
  EXPECT_GE(after, 0.75) << "it stays about a second to show the success";
  EXPECT_LE(after, 5.0);
  // `write_request` sets `relaunchAfterInstall` to false, so the relaunch can't come from the
  // request itself.
  EXPECT_TRUE(fs::exists(f_->work() / "relaunched")) << "the install button asked for the relaunch";
  // The request file and both markers must be gone by the end; just the final state and the lock
  // file remain.
  EXPECT_EQ(entries(f_->updater_dir()), (std::vector<std::string>{"update-state.json", "update.lock"}));
}

TEST_F(StatusWindowGui, ClosingWhileDownloadingRecordsTheCancel) {
  const auto installer = f_->make_installer();
  // The slow body keeps the helper in "downloading" while the window is found, photographed and
  // closed. Those steps can take 25 s or more.
  serve(installer, {{"drip_ms", 300}});
  start_helper(f_->write_request({{"sha256", installer.sha256}, {"silent", false}}));
  wait_for_state(is("downloading"));  // the body drips in for about 45 s
  const Window w = find_window();
  keep_screenshot("update-helper-downloading.png", kBadge);
  request_close(w);
  // A cancel by the user is a normal end for the process, with exit code 0, although the state
  // file says "failed".
  EXPECT_EQ(wait_for_exit(20), 0);
  const auto state = f_->state();
  EXPECT_EQ(state["state"], "failed");
  EXPECT_EQ(state["error"], "Update canceled");
  EXPECT_FALSE(fs::exists(f_->updater_dir() / "installing"));
  // The installer script would have written this file, so its absence shows the installer never
  // ran.
  EXPECT_FALSE(fs::exists(f_->work() / "installer-args"));
}

TEST_F(StatusWindowGui, TryAgainRunsTheUpdateAgain) {
  const auto installer = f_->make_installer();
  serve(installer, {{"status", 503}, {"body", "busy"}});
  start_helper(f_->write_request({{"sha256", installer.sha256}, {"silent", false}}));
  const auto failed = wait_for_state(is("failed"));
  EXPECT_NE(failed.value("error", "").find("503"), std::string::npos);
  const Window w = find_window();
  keep_screenshot("update-helper-failed.png", kFailedBox);
  // The good answer must be in place before the button is pressed, or the new attempt could meet
  // the old script.
  serve(installer);
  press_the_shown_button(w);
  wait_for_state(is("succeeded"));
  // The helper was started once, so the second attempt ran in the same process, and its success
  // decides the exit code.
  EXPECT_EQ(wait_for_exit(30), 0);
  EXPECT_TRUE(fs::exists(f_->work() / "installer-args"));
}

}  // namespace
}  // namespace qv::test
