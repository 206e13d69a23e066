// A host of the media core in a process of its own, so a test can read what
// the core leaves on its host's standard error:
//   core_export_child <in> <out-clip.mp4> <session-log>
#include "quorvane_core.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  qv_set_session_log_path(argv[3]);
  return qv_export_highlight_clip(argv[1], argv[2], 1.0, 4.0) == 0 ? 0 : 1;
}
