/*
 * Writes the project's own files into the claimed root through a FolderCursor, each as a new file;
 * a name that is already taken raises FileError. WriteControl creates the controls folder on its
 * first call and keeps its id, so later calls enter that same folder.
 */
#include "tool/project_writer.h"

#include "core/errors.h"
#include "core/extraction.h"
#include "core/project.h"

namespace ebook::tool {

void ProjectWriter::Write(std::string_view file, const std::string& bytes) {
  FolderCursor cursor(root_);
  if (cursor.WriteNewFile(FileSystemPath(file), bytes) == Creation::kNameTaken)
    throw FileError::CannotCreate(MessagePath(JoinPath(root_.path(), FileSystemPath(file))));
}

void ProjectWriter::WriteControl(std::string_view file, const std::string& bytes) {
  FolderCursor cursor(root_);
  const NativePath folder = FileSystemPath(kProjectControls);
  // The folder is made once per writer; controls_id_ lets Enter find it on later calls.
  if (!controls_made_) {
    if (cursor.MakeFolder(folder, controls_id_) == Creation::kNameTaken)
      throw FileError("Cannot create folder " + MessagePath(JoinPath(root_.path(), folder)));
    controls_made_ = true;
  }
  if (!cursor.Enter(folder, controls_id_) || cursor.WriteNewFile(FileSystemPath(file), bytes) == Creation::kNameTaken)
    throw FileError::CannotCreate(MessagePath(JoinPath(JoinPath(root_.path(), folder), FileSystemPath(file))));
}

}  // namespace ebook::tool
