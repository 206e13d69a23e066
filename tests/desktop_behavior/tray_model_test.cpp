// The tray's menu, texts, unread badge pixels and handlers, over a fake tray.
#include <gtest/gtest.h>

#include "desktop_behavior.h"
#include "fakes.h"

namespace qv {
namespace {

using platform::RgbaImage;
using testing::FakeShell;
using testing::FakeTray;

using Pixel = std::array<std::uint8_t, 4>;
// Channels are in R, G, B, A order. The clear pixel is zero in its colour channels as well as in
// alpha, so a transparent pixel with leftover colour would not compare equal.
constexpr Pixel kClear{0, 0, 0, 0};
constexpr Pixel kGreen{35, 91, 67, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kRed{231, 76, 60, 255};

// Rows are stored top to bottom with four bytes per pixel, so (30, 16) in an image 32 wide starts
// at byte (16 * 32 + 30) * 4 = 2168. Nothing checks the bounds; callers must keep x and y inside
// the image and the buffer full-sized.
Pixel at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const auto* p = &image.rgba[(std::size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(TrayTexts, UnreadTextAndTooltip) {
  struct Case {
    std::uint32_t count;
    std::string_view menu;
    std::string_view tooltip;
  };
  // Zero has its own wording in both texts, one is singular and the rest are plural. The last row
  // is the largest 32-bit unsigned value, so a signed conversion or a display cap such as "99+"
  // would fail here.
  const Case cases[] = {
      {0, "No unread activity", "Quorvane \u00b7 Running"},
      {1, "1 unread notification", "Quorvane \u00b7 1 unread notification"},
      {3, "3 unread notifications", "Quorvane \u00b7 3 unread notifications"},
      {1000000, "1000000 unread notifications", "Quorvane \u00b7 1000000 unread notifications"},
      {4294967295u, "4294967295 unread notifications", "Quorvane \u00b7 4294967295 unread notifications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(unread_activity_text(c.count), c.menu);
    EXPECT_EQ(tray_tooltip_text(c.count), c.tooltip);
  }
}

TEST(TrayMenu, SixEntriesInOrder) {
  const auto items = tray_menu_items(false);
  // The loop below indexes six entries, so a wrong size has to end the test first.
  ASSERT_EQ(items.size(), 6u);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"quorvane-tray-open", "Open Quorvane"},
      {"quorvane-tray-unread", "No unread activity"},
      {"", ""},
      {"quorvane-tray-background", "Keep running when window closes"},
      {"", ""},
      {"quorvane-tray-quit", "Quit Quorvane"},
  };
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].id, expected[i].first);
    EXPECT_EQ(items[i].text, expected[i].second);
    // An entry must be a separator exactly when its expected id is empty, which holds for rows 2
    // and 4 and for no other.
    EXPECT_EQ(items[i].kind == platform::TrayItemKind::separator, expected[i].first.empty());
  }
  EXPECT_FALSE(items[1].enabled) << "the unread line is information only";
  EXPECT_EQ(items[3].kind, platform::TrayItemKind::check);
  EXPECT_FALSE(items[3].checked);
  // The argument of tray_menu_items ends up as the check mark of entry 3, the one that says
  // whether closing keeps the program running.
  EXPECT_TRUE(tray_menu_items(true)[3].checked);
}

TEST(TrayImages, GeneratedBaseIsAGreenDisc) {
  const auto image = generated_tray_base_image();
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.rgba.size(), 32u * 32u * 4u);
  // Counts the pixels the formula calls green, not those of the image. A disc of radius 14 covers
  // about 3.14 * 196 = 616 pixels, so the bound of 600 at the end confirms that the loop really
  // visited a disc.
  std::size_t green = 0;
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      // The coordinates become signed before the subtraction; as unsigned values, 2 - 16 would
      // wrap around.
      const int d = (int(x) - 16) * (int(x) - 16) + (int(y) - 16) * (int(y) - 16);
      EXPECT_EQ(at(image, x, y), d < 197 ? kGreen : kClear) << x << "," << y;
      green += d < 197;
    }
  }
  EXPECT_EQ(at(image, 30, 16), kGreen) << "(14,0): 196 < 197";
  EXPECT_EQ(at(image, 2, 11), kClear) << "(-14,-5): 221";
  EXPECT_GT(green, 600u);
}

TEST(TrayImages, BadgeAtEachSize) {
  struct Case {
    std::uint32_t w, h, r, cx, cy;
  };
  // r from the smaller side; the centre sits r + 1 in from the upper right.
  const Case cases[] = {{32, 32, 5, 26, 6}, {16, 16, 3, 12, 4}, {8, 8, 2, 5, 3}, {64, 20, 3, 60, 4}, {24, 24, 4, 19, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Filling each channel with 7 gives a pixel that is neither red nor white, so both a missed
    // badge pixel and a stray write outside the badge show up.
    RgbaImage base{c.w, c.h, std::vector<std::uint8_t>(std::size_t{c.w} * c.h * 4, 7)};
    const auto badged = draw_tray_badge(base);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const int dx = int(x) - int(c.cx), dy = int(y) - int(c.cy);
        const int d = dx * dx + dy * dy;
        const int r = int(c.r);
        // Squared distances avoid a square root. For the 32 x 32 image r is 5: up to 25 is red, 26
        // to 36 is the white ring, and beyond that the base must be untouched. The ring touches
        // the top row (6 - 6 = 0), but to the right it would reach x = 26 + 6 = 32, one past the
        // last column, so drawing has to clip there.
        const Pixel want = d <= r * r ? kRed : d <= (r + 1) * (r + 1) ? kWhite : Pixel{7, 7, 7, 7};
        // ASSERT stops at the first wrong pixel; one misplaced centre would otherwise report
        // hundreds of them.
        ASSERT_EQ(at(badged, x, y), want) << x << "," << y;
      }
    }
  }
}

TEST(TrayImages, BadgeSkippedForSmallOrMisSizedImages) {
  // The buffer has the right length for 7 x 16, so the narrow side alone is the reason to leave it
  // as it is. The 8 x 8 case above does get a badge.
  const RgbaImage small{7, 16, std::vector<std::uint8_t>(7 * 16 * 4, 1)};
  EXPECT_EQ(draw_tray_badge(small).rgba, small.rgba);
  // Here the sides are large enough but the buffer has 1023 bytes instead of 1024. The image must
  // come back unchanged, with no pixel written.
  const RgbaImage short_bytes{16, 16, std::vector<std::uint8_t>(16 * 16 * 4 - 1, 1)};
  EXPECT_EQ(draw_tray_badge(short_bytes).rgba, short_bytes.rgba);
}

// The samples run along row 16 from the centre at (16, 16), and the trailing numbers are squared
// distances: 11 * 11 = 121 is still red, 12 * 12 = 144 is in the white ring, and 15 * 15 = 225 is
// outside. Unlike the tray badge there is no base picture, so the outside is transparent.
TEST(TrayImages, OverlayBadge) {
  const auto image = overlay_badge_image();
  ASSERT_EQ(image.width, 32u);
  EXPECT_EQ(at(image, 16, 16), kRed);
  EXPECT_EQ(at(image, 27, 16), kRed);    // 121
  EXPECT_EQ(at(image, 28, 16), kWhite);  // 144
  EXPECT_EQ(at(image, 30, 16), kWhite);  // 196
  EXPECT_EQ(at(image, 31, 16), kClear);  // 225
  EXPECT_EQ(at(image, 0, 0), kClear);
}

// Runs setup_tray with a factory that keeps the spec and a pointer to the fake. Tests then act as
// the desktop by calling the handlers in spec, and read the results from tray, shell and the
// settings file. The factory captures this and setup_tray receives shell by reference, so a
// fixture must stay where it was built.
struct TrayFixture {
  TrayFixture() : app_dir("tray"), dir(app_dir.path()) {
    auto made = setup_tray(shell, dir, [this](platform::TraySpec s) -> Result<std::unique_ptr<platform::Tray>> {
      spec = std::move(s);
      auto fake = std::make_unique<FakeTray>();
      // The raw pointer is taken before ownership moves out through the return value. It does not
      // own the fake and is usable only while the receiver keeps the tray alive.
      tray = fake.get();
      return std::unique_ptr<platform::Tray>(std::move(fake));
    });
    EXPECT_TRUE(made) << made.error();
    state = *made;
  }
  // Members are initialised in declaration order, and dir is read from app_dir, so app_dir has to
  // come first.
  testing::AppDir app_dir;
  std::filesystem::path dir;
  FakeShell shell;
  platform::TraySpec spec;
  FakeTray* tray = nullptr;
  // Declared last and so destroyed first: the fixture lets go of the state while the shell and the
  // folder still exist.
  std::shared_ptr<DesktopBehaviorState> state;
};

TEST(TraySetup, BuildsTheIconAndLogs) {
  TrayFixture f;
  EXPECT_EQ(f.spec.id, "quorvane-main-tray");
  EXPECT_EQ(f.spec.tooltip, "Quorvane \u00b7 Running");
  EXPECT_TRUE(f.spec.menu_on_left_click);
  EXPECT_EQ(f.spec.icon.rgba, generated_tray_base_image().rgba);
  EXPECT_TRUE(f.spec.menu[3].checked) << "closeToTray starts true";
  EXPECT_NE(testing::session_log_text(f.dir).find("[info] [desktop] system tray initialized"), std::string::npos);

  FakeShell shell;
  // A factory that fails makes the whole setup fail, and its error text comes through without a
  // prefix.
  auto failed = setup_tray(shell, f.dir, [](platform::TraySpec) -> Result<std::unique_ptr<platform::Tray>> {
    return fail("no session bus");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no session bus");
}

TEST(TrayUnreadCount, SetsTextTooltipIconAndOverlay) {
  TrayFixture f;
  ASSERT_TRUE(set_tray_unread_count(f.shell, *f.state, 3));
  EXPECT_EQ(f.tray->texts.at("quorvane-tray-unread"), "3 unread notifications");
  EXPECT_EQ(f.tray->tooltip, "Quorvane \u00b7 3 unread notifications");
  EXPECT_EQ(f.tray->icon.rgba, draw_tray_badge(generated_tray_base_image()).rgba);
  ASSERT_TRUE(f.tray->overlay);
  EXPECT_EQ(f.tray->overlay->rgba, overlay_badge_image().rgba);

  // Going back to zero must undo each part of the count of 3: the icon is the plain base again,
  // not the badged one kept from before.
  ASSERT_TRUE(set_tray_unread_count(f.shell, *f.state, 0));
  EXPECT_EQ(f.tray->texts.at("quorvane-tray-unread"), "No unread activity");
  EXPECT_EQ(f.tray->tooltip, "Quorvane \u00b7 Running");
  EXPECT_EQ(f.tray->icon.rgba, generated_tray_base_image().rgba);
  EXPECT_FALSE(f.tray->overlay) << "count 0 removes the overlay";
}

TEST(TrayUnreadCount, MissingWindowAndFailingStep) {
  TrayFixture f;
  // A missing main window is not an error. The call succeeds and the menu text, tooltip and icon
  // do not depend on it.
  f.shell.window_exists = false;
  ASSERT_TRUE(set_tray_unread_count(f.shell, *f.state, 1));
  EXPECT_EQ(f.tray->tooltip, "Quorvane \u00b7 1 unread notification");
  EXPECT_FALSE(f.tray->overlay_set) << "no window, no overlay";

  // The count goes from 1 to 2 with the tooltip refusing. The menu line already reads 2
  // afterwards, which fixes the order: text before tooltip, with no rollback on failure.
  f.tray->tooltip_error = "tooltip refused";
  auto failed = set_tray_unread_count(f.shell, *f.state, 2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "tooltip refused");
  EXPECT_EQ(f.tray->texts.at("quorvane-tray-unread"), "2 unread notifications") << "earlier steps stay done";
}

TEST(TrayHandlers, MenuAndIconEvents) {
  TrayFixture f;
  f.shell.window_visible = false;
  // Two near misses come first: the right button count with the wrong kind of event, then the
  // right kind with the wrong button.
  f.spec.on_icon_event({platform::TrayIconEventKind::click, platform::TrayMouseButton::left});
  f.spec.on_icon_event({platform::TrayIconEventKind::double_click, platform::TrayMouseButton::right});
  EXPECT_EQ(f.shell.shows, 0) << "only a left double click shows the window";
  f.spec.on_icon_event({platform::TrayIconEventKind::double_click, platform::TrayMouseButton::left});
  EXPECT_EQ(f.shell.shows, 1);
  f.spec.on_menu_item("quorvane-tray-open");
  EXPECT_EQ(f.shell.shows, 2);

  // The check item flips the stored choice and rewrites the file each time.
  const auto path = f.dir / "desktop-behavior.json";
  // The choice starts as true, so the first pick stores false and the second returns to true.
  // Either pick also marks the close behaviour as confirmed, and the file is compared byte for
  // byte, including its two-space indent and the missing final newline.
  f.spec.on_menu_item("quorvane-tray-background");
  EXPECT_EQ(testing::read_file(path), "{\n  \"closeToTray\": false,\n  \"closeBehaviorConfirmed\": true\n}");
  EXPECT_FALSE(f.tray->checks.at("quorvane-tray-background"));
  f.spec.on_menu_item("quorvane-tray-background");
  EXPECT_EQ(testing::read_file(path), "{\n  \"closeToTray\": true,\n  \"closeBehaviorConfirmed\": true\n}");
  EXPECT_TRUE(f.tray->checks.at("quorvane-tray-background"));

  // An unknown id must be ignored. It is sent before the quit item, because after that the exit
  // code is set.
  f.spec.on_menu_item("something-else");
  EXPECT_FALSE(f.shell.exit_code);
  f.spec.on_menu_item("quorvane-tray-quit");
  EXPECT_EQ(f.shell.exit_code, 0);
  // Quitting also leaves a mark in the shared state, besides asking the shell to end with code 0.
  EXPECT_TRUE(f.state->quit_requested);
}

}  // namespace
}  // namespace qv
