// PROJ data directories for the georeference checks: the installed data
// (found at configure time, or $VORDA_TEST_PROJ_DATA), a scratch directory
// holding only a link to its proj.db, and an empty scratch directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace conc {

inline const std::string& proj_data() {
  static const std::string dir = [] {
    const char* env = std::getenv("VORDA_TEST_PROJ_DATA");
    return std::string(env != nullptr && env[0] != '\0' ? env : VORDA_PROJ_DATA_DIR);
  }();
  return dir;
}

struct ScratchDirs {
  std::filesystem::path root, db_only, empty;
  ScratchDirs() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "vorda-conc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
    db_only = root / "db_only";
    empty = root / "empty";
    std::error_code ec;
    fs::create_directories(db_only, ec);
    fs::create_directories(empty, ec);
    fs::create_symlink(fs::path(proj_data()) / "proj.db", db_only / "proj.db", ec);
  }
  ~ScratchDirs() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
};

inline const ScratchDirs& scratch() {
  static const ScratchDirs dirs;
  return dirs;
}

}  // namespace conc
