#include "clip_render/renderer_runtime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "logger.h"
#include "quorvane/platform/files.h"
#include "quorvane/platform/process.h"
#include "quorvane/platform/random.h"
#include "quorvane/platform/user_dirs.h"
#include "quorvane/text.h"
#include "task_store/document_files.h"
#include "task_store/record_text.h"

namespace qv::render {
namespace {

namespace fs = std::filesystem;

// Both paths are relative to the runtime root. The script is also what Node is started with; the
// marker only shows that the packages are installed.
constexpr std::string_view kScript = "scripts/render-local-video-spec.mjs";
constexpr std::string_view kMarker = "node_modules/@remotion/cli/remotion-cli.js";

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
// Symbolic links are followed, so a link to a regular file counts.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Unset and not valid UTF-8 both give none. A variable set to nothing gives an empty string, so
// callers must cope with that case themselves.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// An override that is set decides alone: when it is empty or its layout is wrong the render fails,
// and the resource folder is not tried in its place.
Result<fs::path> choose_root() {
  if (auto root = env_text("QUORVANE_RENDERER_ROOT")) {
    if (!root->empty() && is_renderer_runtime_root(*root)) return fs::path(*root);
    return fail(std::string(kRootOverrideInvalid));
  }
  if (auto resources = platform::resource_dir()) {
    fs::path root = *resources / "renderer-runtime";
    if (is_renderer_runtime_root(root)) return root;
  }
  return fail(std::string(kNoRuntime));
}

// Follows the keys down through nested objects, so {"dependencies", "@napi-rs/canvas"} reads that
// package's entry. Parsing runs without exceptions: broken JSON yields a discarded value, which is
// not an object and so ends as "unknown".
std::string package_string(const fs::path& root, std::initializer_list<std::string_view> keys) {
  auto text = app::read_text_file(root / "package.json", std::size_t{1} << 20);
  if (!text) return "unknown";
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  const nlohmann::json* at = &doc;
  for (std::string_view key : keys) {
    if (!at->is_object()) return "unknown";
    auto it = at->find(std::string(key));
    if (it == at->end()) return "unknown";
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : std::string("unknown");
}

// The ffmpeg the render script runs, found the way it finds it: the
// override, the runtime's own copy, else the one on PATH.
std::string renderer_ffmpeg(const fs::path& root) {
  // An empty override is no regular file, so it falls through to the next choice. "PATH" is only a
  // word for the log, not a path to run.
  if (auto override = env_text("QUORVANE_FFMPEG_PATH"); override && is_regular(*override)) return *override;
  if (const fs::path own = root / "bin" / "ffmpeg"; is_regular(own)) return utf8_lossy(own.native());
  return "PATH";
}

std::string node_version(const fs::path& node) {
  auto run = platform::run_process({.argv = {node.string(), "--version"}});
  if (!run || !run->status.success()) return "unknown";
  std::string trimmed(trim_unicode_white_space(utf8_lossy(run->stdout_text)));
  return trimmed.empty() ? "unknown" : trimmed;
}

// An absolute, canonical form, so a name starting with "-" or holding
// "proto:" never reads as an option or a protocol.
fs::path plain_path(const fs::path& path) {
  // weakly_canonical accepts a path whose last parts do not exist yet, which the output of a first
  // render needs. If resolving fails, the best form reached so far is returned.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : canonical;
}

// The facts of the source that a render's log needs, from ffmpeg's
// description of its input: the file's name (not its folder), the duration
// and the first video and audio stream's codec, size, rate and channels. The
// container's tags and the full path stay out of the log.
std::string source_facts(const fs::path& source) {
  const std::string name = "source=" + nlohmann::json(source.filename().string()).dump();
  // Zero video frames sent to the null muxer give ffmpeg a valid output while encoding no picture.
  // The exit status is not looked at, because the input's description is on standard error whether
  // or not the run succeeds.
  auto run = platform::run_process({.argv = {locate_ffmpeg().string(), "-hide_banner", "-nostdin", "-i",
                                             "file:" + plain_path(source).string(), "-frames:v", "0", "-f", "null",
                                             "-"}});
  if (!run) return name + " probe_error=" + nlohmann::json(run.error()).dump();
  std::string duration = "unknown";
  std::string video = "none";
  std::string audio = "none";
  // "<codec> (profile) (tag), pix_fmt(...), 1280x720 [SAR ...], 697 kb/s, 30 fps, ..." as "codec,1280x720,30fps".
  const auto stream_facts = [](std::string_view rest, bool is_video) {
    // Splits at commas outside parentheses, so "yuv420p(tv, bt709)" stays one part. "h264 (High),
    // yuv420p(tv, bt709), 1280x720 [SAR 1:1], 30 fps" gives four parts and ends as
    // "h264,1280x720,30fps".
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t from = 0;
    // The loop goes one step past the end and sees a comma there, so the last part is stored
    // without extra code after the loop.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      const char c = i < rest.size() ? rest[i] : ',';
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == ',' && depth <= 0) {
        parts.push_back(trim_unicode_white_space(rest.substr(from, i - from)));
        from = i + 1;
      }
    }
    // Only the first word of the first part is the codec; profile and tag after the space are
    // dropped.
    std::string out(parts.empty() ? std::string_view("unknown") : parts[0].substr(0, parts[0].find(' ')));
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::string_view part = parts[i];
      const std::string_view first = part.substr(0, part.find(' '));
      const std::size_t x = first.find('x');
      // A size needs digits on both sides of the "x" and nothing else in the word, which keeps
      // pixel formats and bit rates out.
      const bool size = is_video && x != std::string_view::npos && x > 0 && x + 1 < first.size() &&
                        first.find_first_not_of("0123456789x") == std::string_view::npos;
      if (size) out += "," + std::string(first);
      if (is_video && part.ends_with(" fps")) out += "," + std::string(part.substr(0, part.size() - 4)) + "fps";
      if (!is_video && part.ends_with(" Hz")) {
        out += "," + std::string(part.substr(0, part.size() - 3)) + "Hz";
        // ffmpeg prints the channel layout right after the sample rate, so "aac (LC), 48000 Hz,
        // stereo, fltp" becomes "aac,48000Hz,stereo".
        if (i + 1 < parts.size()) out += "," + std::string(parts[i + 1]);
      }
    }
    return out;
  };
  std::istringstream lines(utf8_lossy(run->stderr_text));
  for (std::string raw; std::getline(lines, raw);) {
    const std::string_view line = trim_unicode_white_space(raw);
    if (line.starts_with("Stream mapping:") || line.starts_with("Output #")) break;  // only the input's own facts
    if (line.starts_with("Duration: ")) {
      // 10 is the length of "Duration: "; "Duration: 00:00:12.50, start: 0.000000" gives
      // "00:00:12.50".
      const std::string_view value = line.substr(10);
      duration = std::string(value.substr(0, value.find(',')));
      continue;
    }
    if (!line.starts_with("Stream #")) continue;
    // The test against "none" keeps the first stream of each kind, so a later one, such as cover
    // art listed as video, does not replace it. 9 is the length of ": Video: " and of ": Audio: ".
    if (const auto at = line.find(": Video: "); at != std::string_view::npos && video == "none") {
      video = stream_facts(line.substr(at + 9), true);
    } else if (const auto sound = line.find(": Audio: "); sound != std::string_view::npos && audio == "none") {
      audio = stream_facts(line.substr(sound + 9), false);
    }
  }
  return name + " duration=" + duration + " video=" + video + " audio=" + audio;
}

// Trimming comes before the cut, so leading blank lines are skipped. An unreadable file gives an
// empty string.
std::string read_first_line(const fs::path& path) {
  auto text = platform::read_file(path, 4096);
  if (!text) return {};
  std::string line(trim_unicode_white_space(*text));
  if (auto nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  return line;
}

// KEY=VALUE lines of a sysfs uevent file.
std::map<std::string, std::string> read_uevent(const fs::path& path) {
  // Splits at the first "=", so a value may hold more of them. Lines without one are skipped, a
  // repeated key keeps its last value, and an unreadable file gives an empty map.
  std::map<std::string, std::string> out;
  auto text = platform::read_file(path, 16384);
  if (!text) return out;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// `lspci -mm` fields of one line: slot "class" "vendor" "device" ...
std::vector<std::string> lspci_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      fields.push_back(line.substr(i + 1, (end == std::string::npos ? line.size() : end) - i - 1));
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      const std::size_t end = line.find(' ', i);
      fields.push_back(line.substr(i, (end == std::string::npos ? line.size() : end) - i));
      i = end == std::string::npos ? line.size() : end;
    }
  }
  return fields;
}

// The renderers running now, so that a quit can end them. Once stopped, no
// renderer starts again in this process.
struct RunningRenderers {
  // Guards both members below, and is also held while a child is being spawned.
  std::mutex mutex;
  bool stopped = false;
  // Borrowed pointers to the child objects on the stacks of run_listed calls; each is valid only
  // while it is listed.
  std::vector<platform::ChildProcess*> children;
};

RunningRenderers& running_renderers() {
  // Initialised on first use, once even when several threads arrive together.
  static RunningRenderers running;
  return running;
}

// Runs the renderer to its end, listed among the running ones meanwhile.
// Standard output lines other than progress are collected into `out`.
Result<platform::ExitStatus> run_listed(platform::SpawnOptions options, std::string& out, std::string& err,
                                        const RenderProgressFn& on_progress) {
  // The callback holds references to the caller's string and progress function, so both must stay
  // alive until the child has been waited for.
  options.on_stdout_line = [&out, &on_progress](std::string_view line) {
    if (auto fraction = renderer_progress_line(line)) {
      if (on_progress) on_progress(*fraction);
      return;
    }
    out.append(line).push_back('\n');
  };
  RunningRenderers& running = running_renderers();
  // One lock covers the stopped check, the spawn and the listing. A quit therefore either comes
  // first and prevents the start, or comes after and finds the child in the list; without this a
  // renderer could slip in between and outlive the quit.
  std::unique_lock lock(running.mutex);
  if (running.stopped) return fail(std::string(kRenderersStopped));
  QV_TRY_ASSIGN(platform::ChildProcess child, platform::ChildProcess::spawn(std::move(options)));
  running.children.push_back(&child);
  // Must be released before the wait: stop_local_renderers needs this mutex to kill the child, and
  // a render may take very long.
  lock.unlock();
  Result<platform::ExitStatus> status = child.wait();
  lock.lock();
  // Taken off the list under the lock before the child object goes out of scope, so a quit never
  // reaches a dangling pointer.
  std::erase(running.children, &child);
  const bool stopped = running.stopped;
  lock.unlock();
  err = child.take_stderr();
  // The flag wins over the exit status: a killed child is reported as stopped, not as a failure,
  // and so is one that finished just before the quit.
  if (stopped) return fail(std::string(kRenderersStopped));
  return status;
}

// A folder of one render's own for the renderer's temporary files (its
// TMPDIR), removed however the renderer ended.
Result<fs::path> make_render_temp_dir() {
  auto base = platform::private_temp_dir();
  if (!base) return fail("Cannot create the renderer's temporary folder: " + base.error());
  // The random name keeps renders apart when they run side by side, and mode 0700 shuts other
  // users out.
  fs::path dir = *base / ("renderer-" + platform::uuid_v4());
  if (auto made = platform::create_dirs(dir, 0700); !made) {
    return fail("Cannot create the renderer's temporary folder " + dir.string() + ": " + made.error());
  }
  return dir;
}

// What a render that did not finish leaves beside its output: the output
// itself and the hidden video the renderer writes before renaming it
// (".<name>.<random>.part").
void remove_partial_outputs(const fs::path& output) {
  std::error_code ec;
  // symlink_status does not follow links, so only a real file is removed here and a link at the
  // output is left alone.
  if (fs::is_regular_file(fs::symlink_status(output, ec))) fs::remove(output, ec);
  const std::string prefix = "." + output.filename().string() + ".";
  // For an output "clip.mp4" the prefix is ".clip.mp4.", so ".clip.mp4.ab12.part" goes while other
  // clips' files stay. Errors on a single entry go to their own variable, since one in ec would
  // end the loop.
  for (fs::directory_iterator it(output.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    if (name.starts_with(prefix) && name.ends_with(".part") && it->symlink_status(kind).type() == fs::file_type::regular) {
      fs::remove(it->path(), kind);
    }
  }
}

// Matches the class names lspci prints, such as "VGA compatible controller", "3D controller" and
// "Display controller"; case matters.
bool is_display_class(std::string_view cls) {
  return cls.find("VGA") != std::string_view::npos || cls.find("3D") != std::string_view::npos ||
         cls.find("Display") != std::string_view::npos;
}

}  // namespace

void stop_local_renderers() {
  // Killed at once with their ffmpeg, never waited for: a loaded machine can
  // hold a renderer's own tidy-up for seconds. What it leaves, the render's
  // thread removes (run_local_renderer_reporting).
  RunningRenderers& running = running_renderers();
  std::lock_guard lock(running.mutex);
  // Set under the same lock as the kills, so a render thread woken by its child's death finds the
  // flag already true when it gets the mutex.
  running.stopped = true;
  for (platform::ChildProcess* child : running.children) {
    // The lock held here keeps the listed children from being destroyed. A failed kill is logged
    // and the loop goes on to the others.
    if (auto ended = child->kill(); !ended) {
      write_log(log_level::warn, log_target::clip_render, "renderer not ended: " + ended.error());
    }
  }
  if (!running.children.empty()) {
    write_log(log_level::info, log_target::clip_render, "renderers ended for the quit count=" + std::to_string(running.children.size()));
  }
}

bool local_renderers_stopped() {
  RunningRenderers& running = running_renderers();
  std::lock_guard lock(running.mutex);
  return running.stopped;
}

std::optional<double> renderer_progress_line(std::string_view line) {
  // The whole rest of the line must be one finite number: "progress 0.42" gives 0.42 and "progress
  // 1.5" gives 1, while "progress 0.5s" and "progress nan" give none and are kept as ordinary
  // output.
  constexpr std::string_view kPrefix = "progress ";
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  double fraction = 0;
  auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), fraction);
  if (ec != std::errc() || end != line.data() + line.size() || !std::isfinite(fraction)) return std::nullopt;
  return std::clamp(fraction, 0.0, 1.0);
}

bool is_renderer_runtime_root(const fs::path& root) {
  return is_regular(root / "package.json") && is_regular(root / kScript) && is_regular(root / kMarker);
}

std::string truncate_text(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  // The limit counts characters, not bytes, and the cut falls between characters. The mark is
  // added on top, so a shortened text is 15 characters longer than the limit.
  if (utf8_char_count(trimmed) <= limit) return std::string(trimmed);
  return std::string(trimmed.substr(0, utf8_prefix_bytes(trimmed, limit))) + "... [truncated]";
}

const fs::path& locate_ffmpeg() {
  // The search runs at the first call only; later changes to the environment or the files have no
  // effect.
  static const fs::path path = [] {
    // Unlike the root override in choose_root, a wrong value here is passed over and the search
    // goes on.
    if (auto named = env_text("QUORVANE_FFMPEG_PATH"); named && !named->empty() && is_regular(*named)) {
      return fs::path(*named);
    }
    std::vector<fs::path> roots;
    // This root is not checked for the full runtime layout; having bin/ffmpeg is enough. The order
    // of the list is the order of preference.
    if (auto root = env_text("QUORVANE_RENDERER_ROOT"); root && !root->empty()) roots.emplace_back(*root);
    if (auto resources = platform::resource_dir()) roots.push_back(*resources / "renderer-runtime");
    if (auto exe = platform::executable_path()) roots.push_back(exe->parent_path() / "renderer-runtime");
    for (const fs::path& root : roots) {
      if (is_regular(root / "bin" / "ffmpeg")) return root / "bin" / "ffmpeg";
    }
    return fs::path("/usr/bin/ffmpeg");
  }();
  return path;
}

std::string gpu_facts() {
  auto run = platform::run_process({.argv = {"lspci", "-mm"}});
  if (!run) return "gpu-query-error=" + run.error();
  if (!run->status.success()) {
    return "gpu-query-exit=" + run->status.text() + " stderr=" + truncate_text(utf8_lossy(run->stderr_text), 1000);
  }
  // Model names by PCI slot (lspci leaves out the "0000:" domain).
  std::map<std::string, std::string> names;
  // Keeps lspci's order and remembers every display adapter, so that those without a card entry
  // can be added at the end.
  std::vector<std::string> display_slots;
  std::istringstream lines(utf8_lossy(run->stdout_text));
  for (std::string line; std::getline(lines, line);) {
    auto f = lspci_fields(line);
    // Fields 0 to 3 are slot, class, vendor and device; a shorter line cannot name an adapter.
    if (f.size() < 4 || !is_display_class(f[1])) continue;
    names[f[0]] = f[2] + " " + f[3];
    display_slots.push_back(f[0]);
  }
  std::string out;
  std::error_code ec;
  std::vector<std::string> seen;
  for (const auto& entry : fs::directory_iterator("/sys/class/drm", ec)) {
    const std::string card = entry.path().filename().string();
    // Keeps "card0" but skips its connectors, such as "card0-HDMI-A-1", and render nodes such as
    // "renderD128".
    if (!card.starts_with("card") || card.find('-') != std::string::npos) continue;
    auto uevent = read_uevent(entry.path() / "device" / "uevent");
    std::string slot = uevent["PCI_SLOT_NAME"];
    // "0000:01:00.0" becomes "01:00.0" to match the lspci keys; a slot in another domain is kept
    // whole.
    const std::string short_slot = slot.starts_with("0000:") ? slot.substr(5) : slot;
    seen.push_back(short_slot);
    // The name falls back from lspci's model to the PCI id, then to the modalias line for devices
    // that have neither.
    std::string name = names.contains(short_slot) ? names[short_slot] : uevent["PCI_ID"];
    if (name.empty()) name = read_first_line(entry.path() / "device" / "modalias");
    if (!out.empty()) out += '\n';
    out += "name=" + name + ";driver=" + uevent["DRIVER"] + ";pnp=" + (slot.empty() ? card : slot);
  }
  for (const std::string& slot : display_slots) {
    // An adapter with no card entry, for example one without a loaded display driver, is still
    // reported, with an empty driver field.
    if (std::ranges::find(seen, slot) != seen.end()) continue;
    if (!out.empty()) out += '\n';
    out += "name=" + names[slot] + ";driver=;pnp=" + slot;
  }
  return truncate_text(out, 4000);
}

Result<void> run_local_renderer(const fs::path& spec, const fs::path& source, const fs::path& output) {
  // The null pointer becomes an empty progress function, which run_listed tests before calling;
  // progress lines are then dropped and still kept out of the collected output.
  return run_local_renderer_reporting(spec, source, output, nullptr);
}

Result<void> run_local_renderer_reporting(const fs::path& spec, const fs::path& source, const fs::path& output,
                                          const RenderProgressFn& on_progress) {
  // Spares a quitting process the probes below. The check that counts is the one in run_listed, as
  // a quit can still arrive in between.
  if (local_renderers_stopped()) return fail(std::string(kRenderersStopped));
  QV_TRY_ASSIGN(const fs::path root, choose_root());
  const fs::path node = root / "bin" / kNodeName;
  if (!is_regular(node)) {
    return fail("Built-in Node not found: " + node.string() +
                ". Run npm --prefix client/app run prepare:renderer first");
  }
  // The child runs with the root as its working directory, so paths relative to this process would
  // point elsewhere; every path handed over is made absolute first.
  const fs::path plain_root = plain_path(root);
  const fs::path plain_output = plain_path(output);

  // What this renderer is: one ffmpeg command line per clip, its overlay
  // layers drawn on a 2D canvas, with no time limit of its own.
  const std::string detail = "profile=default engine=ffmpeg-cli concurrency=1 ffmpeg=" + renderer_ffmpeg(root) +
                             " overlays=canvas canvas_version=" +
                             package_string(root, {"dependencies", "@napi-rs/canvas"}) +
                             " runtime_version=" + package_string(root, {"version"}) +
                             " node_version=" + node_version(node) + " " + source_facts(source) +
                             " gpu=" + gpu_facts();
  write_log(log_level::info, log_target::clip_render, "local renderer starting " + detail);

  QV_TRY_ASSIGN(const fs::path temp_dir, make_render_temp_dir());
  std::string out_text;
  std::string err_text;
  auto status = run_listed({.argv = {plain_path(node).string(), (plain_root / kScript).string(), "--spec",
                                     plain_path(spec).string(), "--source", "main=" + plain_path(source).string(),
                                     "--output", plain_output.string()},
                            .working_dir = plain_root,
                            .extra_env = {{"TMPDIR", temp_dir.string()}}},
                           out_text, err_text, on_progress);
  {
    std::error_code ec;
    // Done before the outcome is looked at, so each return below leaves no temporary folder
    // behind. An error in removing it does not change the render's result.
    fs::remove_all(temp_dir, ec);
  }
  const auto remove_partial = [&] { remove_partial_outputs(plain_output); };
  // The error text is what tells a quit from a renderer that could not be run, so run_listed must
  // return exactly this constant.
  if (!status && status.error() == kRenderersStopped) {
    write_log(log_level::info, log_target::clip_render, "local renderer stopped for the quit");
    remove_partial();
    return fail(status.error());
  }
  if (!status) return fail("Cannot start the local video renderer: " + status.error());
  if (!status->success()) {
    // The log gets both streams in full, while the user sees standard error, or standard output
    // when the former is empty.
    const std::string out(trim_unicode_white_space(utf8_lossy(out_text)));
    const std::string err(trim_unicode_white_space(utf8_lossy(err_text)));
    write_log(log_level::error, log_target::clip_render, "local renderer failed",
              "status=" + status->text() + " " + detail + "\nrenderer_stdout:\n" + out + "\nrenderer_stderr:\n" +
                  err);
    remove_partial();
    return fail("The local video renderer failed: " + (err.empty() ? out : err));
  }
  // Looks at the same resolved path the script was given, so the check and the renderer cannot
  // mean different files.
  if (!app::file_has_content(plain_output)) {
    write_log(log_level::error, log_target::clip_render, "local renderer wrote no video", "status=" + status->text() + " " + detail);
    remove_partial();
    return fail("The local video renderer ended without writing a video to " + plain_output.string());
  }
  write_log(log_level::info, log_target::clip_render, "local renderer completed status=" + status->text() + " " + detail);
  return {};
}

}  // namespace qv::render
