/*
 * Resolves a clip's folder and refuses it when its marker holds a different id; a missing or empty
 * marker counts as no owner, and only a claiming call then writes one.
 */
#include "project_files/clip_folder.h"

#include <string>

#include "task_store/app_folders.h"
#include "task_store/document_files.h"

namespace qv::project_files {

Result<std::filesystem::path> owned_clip_dir(std::string_view local_id, std::string_view clip_id, bool claim) {
  QV_TRY_ASSIGN(std::filesystem::path dir, app::clip_work_dir(local_id, clip_id));
  const auto marker = dir / kClipFolderOwnerFile;
  if (app::file_has_content(marker)) {
    QV_TRY_ASSIGN(std::string owner, app::read_text_file(marker));
    if (owner != clip_id) {
      return fail("Clip folder " + dir.filename().string() + " belongs to clip " + owner);
    }
    return dir;
  }
  if (claim) {
    // The folder must exist before the marker can be written into it.
    QV_TRY(app::create_app_folder(dir));
    QV_TRY(app::write_file_atomically(marker, clip_id));
  }
  return dir;
}

}  // namespace qv::project_files
