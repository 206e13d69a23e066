/*
 * quorvane_core: media work on local files behind a flat C interface.
 *
 * What it does: cuts exact clips by stream copy, extracts thumbnails, mono
 * 16-bit WAV audio and analysis frames (parallel, with hardware-decode
 * fallback), transcodes low-resolution proxies (resumable, parallel segments
 * for long sources), probes processors, memory and the graphics adapter, and
 * talks to a media server (resumable upload, analysis job, manifest).
 * What it is not: a player, an editor or a general FFmpeg wrapper; it keeps no
 * state between calls apart from the last-error text and the log file path.
 *
 * Thread rules
 *   - Every export runs synchronously on the calling thread and returns only
 *     when its work is done; it never leaves a thread running behind it.
 *   - Every export may be called from several threads at once. The calls share
 *     only the log file and the last-error text, both under one internal lock.
 *   - Progress callbacks run on the calling thread (see each export).
 *   - A cancel flag is a caller-owned int that the library only reads; the
 *     caller may set it to non-zero from any thread and must keep it alive
 *     until the call returns.
 *
 * Texts: every text argument is NUL-terminated UTF-8 (qv_transcode_w: UTF-16),
 * owned by the caller and only read during the call. The result texts of
 * qv_upload and qv_start_analysis belong to the caller: release them with
 * qv_free().
 *
 * Status: 0 is success, every failure is negative. Codes shared by every
 * guarded export:
 *   -100  a standard exception escaped the operation; qv_last_error() says
 *         which (read it at once).
 *   -101  any other exception escaped; qv_last_error() ends in
 *         "unknown exception".
 *   -203  the caller's cancel flag was set.
 * The other codes are listed per export below.
 *
 * Log: guarded exports append "enter" and an exit line ("exit ok" or
 * "exit rc=<code> | <last error>") plus one "error: " line per failure to the
 * session log, "<YYYY-MM-DD HH:MM:SS.mmm> [info] [native] <operation>: <text>".
 * The file is the one last given to qv_set_session_log_path(); before any such
 * call it is $QUORVANE_SESSION_LOG, or when that is unset or empty
 * $XDG_DATA_HOME/Quorvane/logs/native.log ($XDG_DATA_HOME defaulting to
 * ~/.local/share). libav's own lines go there too ("libav: [mp4 @ ...] ...",
 * "libav_warning: ...", "libav_error: ...", at libav's log level), never to
 * the host's standard error. Logging never fails a call.
 *
 * Usage sketch
 *   qv_set_session_log_path("/home/u/.local/share/Quorvane/logs/2026-01-02.log");
 *   int rc = qv_extract_thumbnail("in.mp4", "thumb.jpg", 12.5, 1280);
 *   if (rc == -100 || rc == -101) {
 *     char copy[512];
 *     snprintf(copy, sizeof copy, "%s", qv_last_error());
 *   }
 *
 */
#ifndef QUORVANE_CORE_H
#define QUORVANE_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QV_EXPORT __attribute__((visibility("default")))

/* Filled by the resource probes; owned by the caller. Natural alignment. */
typedef struct SystemResources {
  uint32_t logical_cpu_count;          /* 0 when unknown */
  uint64_t total_memory_bytes;         /* 0 when unknown */
  uint64_t available_memory_bytes;     /* at the time of the call; 0 when unknown */
  uint64_t dedicated_gpu_memory_bytes; /* chosen adapter's own video memory */
  uint64_t shared_gpu_memory_bytes;    /* system memory the adapter may use */
  uint64_t gpu_budget_bytes;           /* current local memory budget; 0 when unknown */
  uint64_t gpu_usage_bytes;            /* current local memory usage; 0 when unknown */
  int32_t memory_known;                /* 1 when the memory query gave a non-zero total */
  int32_t gpu_memory_known;            /* 1 when an adapter was chosen with dedicated memory or budget */
  int32_t gpu_memory_architecture;     /* 0 unknown, 1 discrete, 2 unified */
  char gpu_adapter_name[256];          /* UTF-8, NUL-terminated, cut to 255 bytes; empty when none */
} SystemResources;

/* Progress: fraction done, a stage text valid only during the call, and the
 * caller's user pointer handed back unchanged. */
typedef void (*qv_progress_callback)(double fraction, const char* stage, void* user);

/* Options of qv_transcode. Null pointer = all defaults. */
typedef struct TranscodeOptions {
  double fps;              /* output frames per second; <= 0 or NaN means 1.0 */
  int32_t short_side;      /* shorter output side in pixels; <= 0 means 480 */
  const char* temp_dir;    /* checkpoint/work folder, may be null */
  int32_t hardware_decode; /* non-zero tries hardware decoding */
  const int* cancel;       /* caller-owned cancel flag, may be null */
} TranscodeOptions;

/* Options of qv_upload. Null pointer = all defaults (which fail: a token is required). */
typedef struct UploadOptions {
  uint64_t chunk_size;            /* bytes per chunk; 0 means 4 MiB */
  const char* state_dir;          /* folder of the upload state files; null means "." */
  const char* access_token;       /* bearer token; required */
  const char* candidate_strategy; /* null or empty means "auto" */
} UploadOptions;

/* ---- Library ------------------------------------------------------------ */

/* "0.1.0"; static storage, never freed, never changes. */
QV_EXPORT const char* qv_version(void);

/* The text of the most recent recorded failure in the whole process
 * ("<operation>: <message>"), or "" before the first one; never null, never
 * cleared by later successes. The pointer is a copy owned by the library for
 * the calling thread and stays valid until the same thread calls
 * qv_last_error() again (or ends); failures on other threads do not touch it. */
QV_EXPORT const char* qv_last_error(void);

/* Releases a block returned by qv_upload or qv_start_analysis; null is fine. */
QV_EXPORT void qv_free(void* block);

/* Points the library's log lines at `path` (copied; the caller keeps its
 * string). The application calls it whenever it opens or switches its daily
 * session log; later lines of every thread go to the new file. Null or ""
 * returns to the default location described at the top. No log line, no
 * failure recorded. */
QV_EXPORT void qv_set_session_log_path(const char* path);

/* ---- Resource probe (not guarded: no log lines, no failure recorded) ---- */

/* Fills *out for the first hardware graphics adapter (software/CPU devices
 * never count). -1: out is null (nothing written). Otherwise 0, also on a
 * machine without an adapter (adapter fields 0, name empty). */
QV_EXPORT int qv_query_system_resources(SystemResources* out);

/* Like qv_query_system_resources, but chooses the adapter whose name equals
 * `adapter_name` after removing ASCII blanks and lower-casing ASCII letters;
 * null or empty chooses the first. A name that matches none gives an empty
 * adapter part and 0. -1: out is null. */
QV_EXPORT int qv_query_system_resources_for_gpu(const char* adapter_name, SystemResources* out);

/* ---- Media operations (guarded) ----------------------------------------- */

/* Copies the video and audio packets of [start_sec, end_sec) into a new file
 * whose container follows the output name, without re-encoding; the clip
 * starts at the key frame at or before start_sec, marked (edit list) so that
 * players begin at start_sec. An existing output is overwritten.
 *  -1 a path is null              -2 input not found
 *  -3 input cannot be opened or inspected
 *  -4 no video or audio stream to copy
 *  -5 output cannot be set up (format, stream, parameters, file, packet)
 *  -6 output header cannot be written (a partial file may stay)
 *  -7 start/end not finite or start >= end
 *  -8 nothing in the range (output deleted)
 *  -9 a packet or the trailer cannot be written (output deleted)
 * An MP4 or MOV output has its index (moov) before the media (mdat). */
QV_EXPORT int qv_export_highlight_clip(const char* input_path, const char* output_path,
                                       double start_sec, double end_sec);

/* Writes the first frame that starts no earlier than 40 ms before time_sec as
 * a full-range JPEG whose longest side is longest_side (clamped to 160..1920,
 * never above the source, both sides even). Software decoding; pictures that
 * lie before the time and that no other picture needs are skipped.
 *  -1 a path is null              -2 time not finite or negative
 *  -3 input not found             -4 input cannot be opened or inspected
 *  -5 no video stream             -6 decoder cannot be set up
 *  -7 no decodable frame near the time (e.g. past the end), or no buffers
 *  -8 JPEG encoding failed        -9 output folder or file cannot be written */
QV_EXPORT int qv_extract_thumbnail(const char* input_path, const char* output_path,
                                   double time_sec, int longest_side);

/* The thumbnails of several times of one input in one pass: item i writes the
 * same file, byte for byte, as qv_extract_thumbnail(input_path,
 * output_paths[i], times_sec[i], longest_side). Times are taken in time order
 * (any order and repeats allowed); times whose seek would start at the same
 * key frame are decoded once from there, so a long key-frame interval is not
 * decoded again for every time; times of different key frames are decoded
 * side by side. threads: decoding threads, <= 0 means the processor count
 * (at most 16). cancel may be null; it is read once per packet.
 * statuses (count entries, caller-owned) receives each item's code: 0, or the
 * single export's -1 (null output path), -2, -3..-7, -8, -9.
 * Returns 0 when every item succeeded, -1 when input_path, output_paths,
 * times_sec or statuses is null or count is negative (statuses untouched),
 * -203 when cancelled, else the first failing item's code in the given order
 * (the other items' files are written). */
QV_EXPORT int qv_extract_thumbnails(const char* input_path, const char* const* output_paths,
                                    const double* times_sec, int count, int longest_side, int threads,
                                    const int* cancel, int* statuses);

/* Decodes the best audio stream into a mono signed 16-bit PCM WAV (44-byte
 * header) at sample_rate_hz, resampled with SoXR at 28-bit precision. cancel
 * may be null; it is read once per packet.
 *  -1 a path is null              -2 sample rate outside 8000..48000
 *  -3 input not found             -4 input cannot be opened or inspected
 *  -5 no audio stream (a normal answer for silent videos)
 *  -6 decoder cannot be set up    -7 resampler cannot be set up
 *  -8 output folder or file cannot be created
 *  -9 decoding, resampling or writing failed, or over the WAV size limit
 *  -10 no samples decoded (a 44-byte file stays)
 *  -203 cancelled (a partial file whose header says 0 data bytes stays) */
QV_EXPORT int qv_extract_audio_wav(const char* input_path, const char* output_path,
                                   int sample_rate_hz, const int* cancel);

/* Writes one PNG every interval_sec into output_dir, named
 * "frame-<milliseconds, 12 digits>ms.png", scaled to frame_height (clamped to
 * 160..1920, width keeps the aspect, both even). Videos of 300 s or more are
 * split over up to five worker threads, joined before the call returns, each
 * decoding on one thread; a video decoded by one worker is decoded on up to
 * one thread per processor (at most 16) and its files written on one more.
 * hardware_decode non-zero tries VAAPI; a worker whose hardware decoding fails
 * redoes its range in software. progress (may be null) is called on the
 * calling thread with 0..0.99 about every 200 ms and 1.0 at the end.
 * *frame_count is set to 0 at the start and to the number of files on success.
 *  -1 a path or frame_count is null   -2 interval not finite or <= 0
 *  -3 input not found                 -4 input cannot be opened or inspected
 *  -5 no video stream                 -6 decoder cannot be set up
 *  -7 decoding failed or nothing was decoded
 *  -8 PNG encoding failed             -9 output folder or file cannot be written
 *  -203 cancelled (files already written stay; nothing recorded) */
QV_EXPORT int qv_extract_analysis_frames(const char* input_path, const char* output_dir,
                                         double interval_sec, int frame_height,
                                         int hardware_decode, const int* cancel,
                                         qv_progress_callback progress, void* user,
                                         int* frame_count);

/* qv_extract_analysis_frames, and for every frame also two images made from
 * the PNG's picture, so that readers of the frames need not decode the PNG
 * again, in derived_dir (created when missing), written after the PNG:
 * "frame-<milliseconds, 12 digits>ms.grey", its 32 x 32 8-bit grey thumbnail
 * (1,024 bytes, rows top to bottom: the picture scaled with swscale's bicubic
 * filter at B = 0, C = 0.5, i.e. Catmull-Rom, aspect not kept, to full-range
 * BT.709 luma), and "frame-<milliseconds, 12 digits>ms.jpg", the picture as a
 * libjpeg JPEG of quality 85 with its default settings. Statuses as there
 * (-1 also for a null derived_dir; -8 and -9 also for these images); a
 * worker redoing its range in software removes its images with its PNGs. */
QV_EXPORT int qv_extract_analysis_frames_with_derived(const char* input_path, const char* output_dir,
                                                     double interval_sec, int frame_height, int hardware_decode,
                                                     const int* cancel, qv_progress_callback progress, void* user,
                                                     const char* derived_dir, int* frame_count);

/* ---- Proxy transcoding (guarded under "transcode") ----------------------- */

/* Writes an H.264 proxy in a fragmented MP4: options->fps frames per second of
 * source time (default 1), options->short_side pixels on the shorter side
 * (default 480, the other side even), the source's first audio stream copied
 * unchanged. With options->temp_dir a checkpoint file there marks an
 * interrupted run (the next run with the same input, output, rate, short side
 * and source size starts over cleanly), and sources over 300 s may be split
 * into up to five segments encoded in parallel and joined (progress is then
 * called from the workers, one call at a time); any failure of that path other
 * than cancel, join time-out or join failure falls back to one pipeline.
 * hardware_decode tries VAAPI and falls back to software silently.
 *  -1 open input failed        -2 no video stream      -3 decoder not found
 *  -4/-5 or FFmpeg codes: filter, encoder, output file or header failures
 *  FFmpeg codes: "find_stream_info failed", "open decoder failed",
 *  "encode loop failed", "flush encoder failed", "copy audio failed"
 *  -201 join failed   -202 join timed out   -203 cancelled
 * Progress: "transcoding" up to 0.99, the parallel stages, 1.0 "done". */
QV_EXPORT int qv_transcode(const char* input_path, const char* output_path, const TranscodeOptions* options,
                           qv_progress_callback progress, void* user);
/* The same with NUL-terminated UTF-16 paths; -1 (nothing recorded) for a null
 * path or one that is not valid UTF-16. */
QV_EXPORT int qv_transcode_w(const uint16_t* input_path, const uint16_t* output_path,
                             const TranscodeOptions* options, qv_progress_callback progress, void* user);

/* ---- Media server (http or https only, also on redirects) ---------------- */

/* Uploads a file in chunks (PUT with Content-Range) to <server_url>/api/uploads,
 * resuming an interrupted upload through a state file in options->state_dir.
 * On 0, *result_text is the server's stored file name; on -4, -6, -7, -8 it is
 * the failure's text; otherwise it is left unchanged (initialise it to NULL).
 * Progress: received/size as "uploading" per chunk, 1.0 "upload complete".
 *  -1 null result pointer, missing url/path/token, token with a line break, or
 *     a url that is not http(s)      -2 state folder, missing file or its size
 *  -3 curl init   -4 create request   -5 file unreadable or changed meanwhile
 *  -6 chunk request (also a server that stops advancing)
 *  -7 complete request transport   -8 complete request status
 *  -9 complete answer without fileName */
QV_EXPORT int qv_upload(const char* server_url, const char* file_path, const UploadOptions* options,
                        qv_progress_callback progress, void* user, char** result_text);

/* Starts a highlight-analysis job on an uploaded file; *result_text is the job
 * id on 0 and the failure's text on -3/-4.
 *  -1 null result pointer or arguments, empty token/file name
 *  -2 curl init   -3 transport   -4 status ("HTTP <n>[: <body>]")
 *  -5 answer without "jobid" */
QV_EXPORT int qv_start_analysis(const char* server_url, const char* access_token, const char* file_name,
                                const char* candidate_strategy, char** result_text);

/* Downloads a job's manifest into output_path (folders created), resuming
 * after the bytes already there with a range request. The body goes through
 * "<output_path>.part" and reaches the output only for the answer asked for (a
 * 206 at the right offset, or a 200 which then replaces the output), so error
 * bodies never land in it. `unused` is ignored. Progress: 1.0 at the end.
 *  -1 null argument or a url that is not http(s)   -2 output folder or file
 *  -3 curl init   -4 transport (also a full disk)   -5 other status ("HTTP <n>") */
QV_EXPORT int qv_download_manifest(const char* server_url, const char* job_id, const char* output_path, void* unused,
                                   qv_progress_callback progress, void* user);

#ifdef __cplusplus
}
#endif

#endif
