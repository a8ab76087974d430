/*
 * Creates a new, uniquely named folder in the system temporary directory, made from the prefix and
 * two random numbers, and limits it to its owner. It tries up to 100 names before it gives up.
 */
#include <filesystem>
#include <random>
#include <string>

#include "core/new_files.h"

namespace ebook {

NativePath MakeTemporaryFolder(std::string_view prefix) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = std::string(prefix) + std::to_string(random()) + "-" + std::to_string(random());
    const fs::path folder = base / name;
    // A name that is already taken, or that fails to be created, moves on to the next random name.
    if (MakeNewFolder(folder.native()) == Creation::kCreated) {
      std::error_code ignored;
      // Permissions are set to owner read, write and execute only. A failure here is ignored, and
      // the folder is still returned.
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
      return folder.native();
    }
  }
  // After 100 names have failed, the error names the base folder followed by the prefix and "*".
  throw FileError::CannotCreate(MessagePath((base / (std::string(prefix) + "*")).native()));
}

}  // namespace ebook
