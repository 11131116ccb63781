// PROJ data directories for the georeference checks: the installed data
// (found at configure time, or $VORDA_TEST_PROJ_DATA), a scratch directory
// holding only a link to its proj.db, and an empty scratch directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#endif

namespace conc {

// A path as the UTF-8 text that vg_create takes on every system (a path's
// narrow string is in the ANSI code page on Windows).
inline std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline const std::string& proj_data() {
  static const std::string dir = [] {
    const char* env = std::getenv("VORDA_TEST_PROJ_DATA");
    return std::string(env != nullptr && env[0] != '\0' ? env : VORDA_PROJ_DATA_DIR);
  }();
  return dir;
}

struct ScratchDirs {
  std::filesystem::path root;
  std::string db_only, empty;  // UTF-8
  ScratchDirs() {
    namespace fs = std::filesystem;
#if defined(_WIN32)
    // No mkdtemp: a name of this process's own, taken by the first
    // create_directory that makes it.
    for (int attempt = 0; attempt < 100 && root.empty(); ++attempt) {
      const fs::path dir =
          fs::temp_directory_path() / ("vorda-conc-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
      std::error_code ec;
      if (fs::create_directory(dir, ec)) root = dir;
    }
    if (root.empty()) return;
#else
    std::string pattern = (fs::temp_directory_path() / "vorda-conc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root = pattern;
#endif
    db_only = utf8(root / "db_only");
    empty = utf8(root / "empty");
    std::error_code ec;
    fs::create_directories(root / "db_only", ec);
    fs::create_directories(root / "empty", ec);
    const fs::path db = fs::path(std::u8string(proj_data().begin(), proj_data().end())) / "proj.db";
    fs::create_symlink(db, root / "db_only" / "proj.db", ec);
    if (ec) fs::copy_file(db, root / "db_only" / "proj.db", ec);  // no symlinks without privilege on Windows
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
