// The editor preview in the real WebKitGTK window on a private Xvfb display:
// the sample clip's edit project as the back end hands it out (through the
// command harness), its video from the playback server, and the player's test
// page served at the application's origin. The frames that the Chromium
// end-to-end test keeps as goldens show the same layout here; screenshots go
// to build/test-artifacts/preview/.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "playback_server.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/webview_window.h"
#include "test_support.h"

namespace qv::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last non-empty line a tool printed (its answer).
std::string last_line(const std::string& out) {
  std::string_view text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  const auto at = text.rfind('\n');
  return std::string(at == std::string_view::npos ? text : text.substr(at + 1));
}

std::string run_tool(std::vector<std::string> argv) {
  auto ran = platform::run_process({.argv = std::move(argv)});
  if (!ran) return "failed: " + ran.error();
  if (!ran->status.success()) return "failed: " + ran->status.text() + ": " + ran->stderr_text;
  return last_line(ran->stdout_text);
}

// Files of the built test page; the path is kept inside its folder.
platform::PageResponse serve_from(const fs::path& root, std::string_view path) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".css", "text/css"}, {".woff2", "font/woff2"},
      {".woff", "font/woff"}};
  std::string rel(path == "/" ? "/index.html" : path);
  if (const auto query = rel.find_first_of("?#"); query != std::string::npos) rel.resize(query);
  const fs::path file = fs::weakly_canonical(root / rel.substr(1));
  const std::string base = root.string() + "/";
  if (file.string().rfind(base, 0) != 0 || !fs::is_regular_file(file)) return {.status = 404, .content_type = "text/plain"};
  std::string type = "application/octet-stream";
  for (const auto& [ext, mime] : kTypes) {
    if (file.extension() == ext) type = mime;
  }
  return {.status = 200, .content_type = type, .body = read_text(file)};
}

void save_png(const platform::Snapshot& image, const fs::path& png) {
  std::vector<guchar> rgba;
  rgba.reserve(image.pixels.size() * 4);
  for (std::uint32_t p : image.pixels) {
    rgba.insert(rgba.end(), {static_cast<guchar>(p >> 16), static_cast<guchar>(p >> 8), static_cast<guchar>(p),
                             static_cast<guchar>(p >> 24)});
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                               image.width * 4, nullptr, nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, png.c_str(), "png", nullptr, nullptr)) << png;
  g_object_unref(pixbuf);
}

// Frame rectangles equal to a pixel (engines round sub-pixel edges apart).
bool same_layout(const json& shown, const json& golden) {
  if (!shown.is_array() || shown.size() != golden.size()) return false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i]["layout"] != golden[i]["layout"] || shown[i]["frames"].size() != golden[i]["frames"].size()) return false;
    for (std::size_t k = 0; k < golden[i]["frames"].size(); ++k) {
      const json& a = shown[i]["frames"][k];
      const json& b = golden[i]["frames"][k];
      if (a["role"] != b["role"]) return false;
      for (const char* key : {"x", "y", "width", "height"}) {
        if (std::abs(a[key].get<double>() - b[key].get<double>()) > 1) return false;
      }
    }
  }
  return true;
}

class GuiPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = test::start_gui_display(home_.root() / "fb");
    ASSERT_TRUE(started) << started.error();
    display_ = std::move(*started);
  }

  json js(const std::string& body) {
    std::optional<Result<std::string>> out;
    host_->call_async_function("preview", body, [&](Result<std::string> r) { out = std::move(r); });
    if (!platform::pump_gui_until([&] { return out.has_value(); }, 60000)) return "timeout";
    if (!*out) return "script error: " + out->error();
    return json::parse(**out);
  }

  // The built page of `page_dir` in window "preview" of the program's web
  // view, once its fixture says it is ready.
  void open_page(const std::string& page_dir, int width, int height) {
    platform::WebHostConfig config;
    config.serve_page = [root = fs::canonical(page_dir)](std::string_view path) { return serve_from(root, path); };
    config.allow_asset_file = [](const fs::path&) { return false; };
    config.on_message = [](const std::string&, std::string, platform::MessageReply) {};
    config.data_dir = home_.root() / "web-data";
    config.cache_dir = home_.root() / "web-cache";
    auto host = platform::WebHost::create(std::move(config));
    ASSERT_TRUE(host) << host.error();
    host_ = std::move(*host);
    ASSERT_TRUE(host_->open_window({.label = "preview", .title = "Preview", .width = width, .height = height,
                                    .min_width = width, .min_height = height}));
    json ready;
    platform::pump_gui_until([&] { return (ready = js("return document.body.dataset.fixture === 'ready'")) == true; }, 60000);
    ASSERT_EQ(ready, true);
  }

  void save_snapshot(const fs::path& png) {
    std::optional<Result<platform::Snapshot>> shot;
    host_->snapshot("preview", [&](Result<platform::Snapshot> s) { shot = std::move(s); });
    ASSERT_TRUE(platform::pump_gui_until([&] { return shot.has_value(); }, 20000));
    ASSERT_TRUE(*shot) << shot->error();
    save_png(**shot, png);
  }

  test::TempEnv home_{"gui-preview"};
  std::unique_ptr<test::VirtualDisplay> display_;
  std::unique_ptr<platform::WebHost> host_;
};

TEST_F(GuiPreview, SampleClipFramesShowTheGoldenLayout) {
  const std::string sample = run_tool({QV_INSTALL_SAMPLE});
  ASSERT_EQ(sample.rfind("failed", 0), std::string::npos) << sample;
  const std::string answer = run_tool({QV_COMMAND_HARNESS, "--app-data", home_.app_dir().string(), "--args",
                                       json{{"localId", sample}, {"clipId", "clip-001"}}.dump(), "load_edit_project"});
  json bundle = json::parse(answer, nullptr, false);
  ASSERT_TRUE(bundle.is_object() && bundle["videoSpec"].is_object()) << answer;

  // The harness's own playback server ended with it: this test serves the video.
  auto playback = PlaybackServer::start();
  ASSERT_TRUE(playback) << playback.error();
  auto url = (*playback)->register_playback_file(bundle["sourceVideoPath"].get<std::string>());
  ASSERT_TRUE(url) << url.error();
  bundle["playbackVideoUrl"] = *url;

  const std::string page_dir = run_tool({QV_NODE, QV_BUILD_PREVIEW_PAGE, QV_UI_DIR, (home_.root() / "page").string()});
  ASSERT_TRUE(fs::is_regular_file(fs::path(page_dir) / "index.html")) << page_dir;

  open_page(page_dir, 400, 600);
  ASSERT_FALSE(HasFatalFailure());

  const json golden = json::parse(read_text(fs::path(QV_PREVIEW_GOLDENS) / "sample-clip-layout.json"));
  const json mounted = js("await window.__preview.mountBundle(" + bundle.dump() + ", " + golden["box"].dump() +
                          "); return window.__preview.errors;");
  ASSERT_EQ(mounted, json::array()) << mounted;

  const fs::path artifacts = fs::path(QV_TEST_ARTIFACTS) / "preview";
  fs::create_directories(artifacts);
  for (const auto& [frame, layout] : golden["frames"].items()) {
    SCOPED_TRACE("frame " + frame);
    const json shown = js("await window.__preview.seek(" + frame + "); return {frame: window.__preview.frame(),"
                          " layout: window.__preview.layout()};");
    EXPECT_EQ(shown["frame"], std::stoi(frame)) << shown;
    EXPECT_TRUE(same_layout(shown["layout"], layout)) << shown["layout"] << " vs golden " << layout;

    save_snapshot(artifacts / ("webkitgtk-sample-clip-frame-" + frame + ".png"));
  }

  // The crops are drawn from the decoded video (an untainted, non-flat frame).
  const json colours = js(
      "const c = document.querySelector('#stage canvas'); const d = c.getContext('2d')"
      ".getImageData(0, 0, c.width, c.height).data; const seen = new Set();"
      " for (let i = 0; i < d.length; i += 4 * 97) seen.add((d[i] >> 4) * 256 + (d[i + 1] >> 4) * 16 + (d[i + 2] >> 4));"
      " return seen.size;");
  EXPECT_TRUE(colours.is_number() && colours.get<int>() > 16) << colours;
  EXPECT_EQ(js("return window.__preview.errors"), json::array());
}

// The renderer's overlay drawings that blur (the flame wipe's sheets, a
// caption's zoom-blur entrance) and space letters (a caption's letter
// spacing, measured and drawn) on this web view's canvas, against the same
// drawings on the render's canvas: the widths and looks scene.mjs compares.
// This canvas takes `filter` without blurring, so the drawings blur here
// by their own means; the drawings of both sides go to
// build/test-artifacts/overlay-drawing/.
TEST_F(GuiPreview, OverlayDrawingsBlurAndSpaceLettersAsTheRenderDoes) {
  const std::string page_dir =
      run_tool({QV_NODE, QV_OVERLAY_DRAWING_REFERENCE, QV_RENDERER_RUNTIME, (home_.root() / "overlay-page").string()});
  ASSERT_TRUE(fs::is_regular_file(fs::path(page_dir) / "reference.json")) << page_dir;
  open_page(page_dir, 1480, 660);
  ASSERT_FALSE(HasFatalFailure());

  const json run = js("return await window.__overlay.run();");
  ASSERT_TRUE(run.is_object() && run["checks"].is_array() && !run["checks"].empty()) << run.dump().substr(0, 2000);
  for (const json& check : run["checks"]) {
    EXPECT_TRUE(check["ok"].get<bool>()) << check["name"].get<std::string>() << ": " << check["detail"].get<std::string>();
  }
  std::cout << "overlay drawings drawn in " << run["drawMs"] << " ms; widths " << run["widths"] << ", the render's "
            << run["reference"] << "\n";

  const fs::path artifacts = fs::path(QV_TEST_ARTIFACTS) / "overlay-drawing";
  fs::create_directories(artifacts);
  for (const auto& [name, url] : run["pngs"].items()) {
    const std::string text = url.get<std::string>();
    const std::string base64 = text.substr(text.find(',') + 1);
    gsize size = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &size);
    std::ofstream(artifacts / ("webkitgtk-" + name + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    g_free(bytes);
    fs::copy_file(fs::path(page_dir) / ("reference-" + name + ".png"), artifacts / ("render-" + name + ".png"),
                  fs::copy_options::overwrite_existing);
  }
  save_snapshot(artifacts / "webkitgtk-window.png");
}

}  // namespace
}  // namespace qv::app
