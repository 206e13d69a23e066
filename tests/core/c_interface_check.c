/* The public header from plain C: includes only quorvane_core.h, links the
 * library and calls every implemented export. argv[1] is a video with audio,
 * argv[2] a scratch folder. Prints "N passed, N failed". */
#include "quorvane_core.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

static int passed, failed;

/* Counts and goes on, so one failure does not hide the later ones; main turns the count into the
   exit code. */
static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    fprintf(stderr, "FAILED: %s (last error: %s)\n", what, qv_last_error());
  }
}

/* user points at main's last, overwritten at each call, so what remains is the fraction of the
   final report. */
static void on_progress(double fraction, const char* stage, void* user) {
  (void)stage;
  *(double*)user = fraction;
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const char* video = argv[1];
  char log[1024], clip[1024], thumb[1024], wav[1024], frames[1024];
  snprintf(log, sizeof log, "%s/c.log", argv[2]);
  snprintf(clip, sizeof clip, "%s/clip.mp4", argv[2]);
  snprintf(thumb, sizeof thumb, "%s/thumb.jpg", argv[2]);
  snprintf(wav, sizeof wav, "%s/audio.wav", argv[2]);
  snprintf(frames, sizeof frames, "%s/frames", argv[2]);
  qv_set_session_log_path(log);

  check(strcmp(qv_version(), "0.1.0") == 0, "qv_version");
  /* Must stay ahead of the first failing call, which would leave its text here. */
  check(qv_last_error() != NULL && qv_last_error()[0] == '\0', "qv_last_error empty at start");
  /* Null must be accepted; nothing comes back to check, so getting past the call is the test. */
  qv_free(NULL);

  SystemResources res;
  check(qv_query_system_resources(&res) == 0 && res.logical_cpu_count > 0, "qv_query_system_resources");
  check(qv_query_system_resources_for_gpu("", &res) == 0, "qv_query_system_resources_for_gpu");
  check(qv_query_system_resources(NULL) == -1, "null probe record");

  check(qv_export_highlight_clip(video, clip, 1.0, 3.0) == 0, "qv_export_highlight_clip");
  check(qv_extract_thumbnail(video, thumb, 1.0, 320) == 0, "qv_extract_thumbnail");
  check(qv_extract_audio_wav(video, wav, 16000, NULL) == 0, "qv_extract_audio_wav");
  int count = 0;
  double last = 0;
  /* The && runs the call before count and last are read. The 5 frames depend on the video given,
     so another one may need another number. */
  check(qv_extract_analysis_frames(video, frames, 2.0, 160, 0, NULL, on_progress, &last, &count) == 0 &&
            count == 5 && last == 1.0,
        "qv_extract_analysis_frames");
  /* NAN is false in every ordered comparison, so a plain range test such as time < 0 would let it
     through. */
  check(qv_extract_thumbnail(video, thumb, NAN, 320) == -2 &&
            strcmp(qv_last_error(), "extract_thumbnail: invalid thumbnail time") == 0,
        "failure text");
  qv_set_session_log_path(NULL);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
