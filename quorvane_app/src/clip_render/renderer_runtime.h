// The application's only door to the renderer runtime: finding its root
// folder (QUORVANE_RENDERER_ROOT, else <resource folder>/renderer-runtime),
// checking its layout, gathering version and machine facts for the session
// log, running one render of a video spec over a source video into an MP4,
// and turning the outcome into success or a user-facing error text. Also the
// FFmpeg executable that other FFmpeg users of the application take.
//
// Executables come only from the resource folder and the two documented
// overrides (QUORVANE_RENDERER_ROOT, QUORVANE_FFMPEG_PATH); the system's
// FFmpeg package is the last resort for FFmpeg. The render itself is the
// runtime's business (see renderer-runtime/ in the resources).
//
// Thread rules: no shared state except the once-initialised FFmpeg path and
// the list of renderers running now; any thread may call everything. A render
// blocks its thread until the renderer exits (no time limit): callers run it
// on the blocking pool. stop_local_renderers ends those renders at once.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/result.h"

namespace qv::render {

inline constexpr std::string_view kRootOverrideInvalid =
    "QUORVANE_RENDERER_ROOT does not point to a valid remotion renderer runtime. Run npm --prefix client/app run "
    "prepare:renderer first";
inline constexpr std::string_view kNoRuntime =
    "No built-in Remotion Renderer available. Run npm --prefix client/app run prepare:renderer, or set "
    "QUORVANE_RENDERER_ROOT";

// The Node executable's name inside <root>/bin on this platform.
inline constexpr std::string_view kNodeName = "node-linux-x64";

// True when package.json, scripts/render-local-video-spec.mjs and the
// packages' marker file are regular files under `root`.
[[nodiscard]] bool is_renderer_runtime_root(const std::filesystem::path& root);

inline constexpr std::string_view kRenderersStopped = "Render stopped: Quorvane is quitting";

// How far a render is, from 0 to 1, as the renderer counts ffmpeg's frames.
// Called on the renderer's output thread; it must not throw.
using RenderProgressFn = std::function<void(double fraction)>;

// Renders `spec` over `source` into `output`. Exit code 0 counts only when a
// non-empty regular file stands at `output`; a failed render removes what it
// left at `output` and the hidden partial video beside it. The renderer's
// temporary files go in a folder of this render's own (its TMPDIR), removed
// when it ends, however it ends.
[[nodiscard]] Result<void> run_local_renderer(const std::filesystem::path& spec, const std::filesystem::path& source,
                                              const std::filesystem::path& output);
// The same render, its progress lines ("progress <fraction>" on the
// renderer's standard output) handed to `on_progress`.
[[nodiscard]] Result<void> run_local_renderer_reporting(const std::filesystem::path& spec,
                                                        const std::filesystem::path& source,
                                                        const std::filesystem::path& output,
                                                        const RenderProgressFn& on_progress);

// The application quits: every renderer running now is killed with its
// ffmpeg at once, without waiting for it (their renders fail with
// kRenderersStopped; the render's thread removes the partial video and the
// renderer's temporary folder), and renders asked for later fail with that
// text at once. For good: the process is ending.
void stop_local_renderers();
[[nodiscard]] bool local_renderers_stopped();

// The fraction of a renderer's "progress <fraction>" line, clamped to 0..1;
// none for any other line.
[[nodiscard]] std::optional<double> renderer_progress_line(std::string_view line);

// The FFmpeg executable, found once per process: QUORVANE_FFMPEG_PATH when it
// names a regular file, else bin/ffmpeg of a renderer root
// (QUORVANE_RENDERER_ROOT, the resource folder's, beside the executable),
// else /usr/bin/ffmpeg.
[[nodiscard]] const std::filesystem::path& locate_ffmpeg();

// Trims Unicode white space; more than `limit` characters keep the first
// `limit` followed by "... [truncated]".
[[nodiscard]] std::string truncate_text(std::string_view text, std::size_t limit);

// One line per display adapter: "name=<model>;driver=<kernel driver>;pnp=<PCI slot>",
// from /sys/class/drm and `lspci -mm`; the query's error text otherwise.
[[nodiscard]] std::string gpu_facts();

}  // namespace qv::render
