/*
 * Builds throwaway data directories from the installed PROJ data and wraps handle creation for the
 * tests. The directory getters call make_dir once and cache its path, which make and try_create
 * pass to vg_create. Paths travel between functions as UTF-8 strings and become filesystem paths
 * only for file work. All directories share one scratch root, removed at process exit.
 */
#include "test_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#endif

namespace fs = std::filesystem;

namespace vgtest {

namespace {

// vg_create takes UTF-8 paths on every system; a path's narrow string is in
// the ANSI code page on Windows.
std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Going through u8string makes the path decode its input as UTF-8; a plain narrow string would be
// read in the ANSI code page on Windows.
fs::path from_utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// The test process's scratch root, removed when the process ends.
struct Scratch {
  fs::path root;
  Scratch() {
#if defined(_WIN32)
    // No mkdtemp: a name of this process's own, taken by the first
    // create_directory that makes it.
    for (int attempt = 0; attempt < 100 && root.empty(); ++attempt) {
      const fs::path dir = fs::temp_directory_path() /
                           ("vorda-georeference-" + std::to_string(_getpid()) + "-" + std::to_string(attempt));
      std::error_code ec;
      // An existing directory returns false without an error, so a leftover with the same process
      // id moves on to the next attempt number.
      if (fs::create_directory(dir, ec)) root = dir;
    }
#else
    std::string pattern = (fs::temp_directory_path() / "vorda-georeference-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
#endif
  }
  ~Scratch() {
    std::error_code ignored;
    // remove_all deletes links without following them, so the installed data stays.
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

// Debian ships the EGM96 grid under its older name; proj.db maps the name
// that the library asks for to it.
constexpr const char* egm96_files[] = {"us_nga_egm96_15.tif", "egm96_15.gtx"};

}  // namespace

const std::string& proj_data() {
  static const std::string dir = [] {
    const char* env = std::getenv("VORDA_TEST_PROJ_DATA");
    return std::string(env != nullptr && env[0] != '\0' ? env : VORDA_PROJ_DATA_DIR);
  }();
  return dir;
}

bool proj_data_has(const char* file) {
  std::error_code ec;
  return fs::exists(from_utf8(proj_data()) / file, ec);
}

bool link_into(const std::string& dir, const char* file) {
  // Checked first because a symlink can be created to a missing target.
  if (!proj_data_has(file)) return false;
  std::error_code ec;
  fs::create_symlink(from_utf8(proj_data()) / file, from_utf8(dir) / file, ec);
  // The copy overwrites ec, so the result reflects the last attempt. A name already present in dir
  // fails both ways and gives false.
  if (ec) fs::copy_file(from_utf8(proj_data()) / file, from_utf8(dir) / file, ec);
  return !ec;
}

std::string make_dir(const std::string& name, std::initializer_list<const char*> files) {
  const fs::path dir = scratch().root / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Absent files are skipped, so full_dir works with either grid name.
  for (const char* file : files) link_into(utf8(dir), file);
  return utf8(dir);
}

const std::string& full_dir() {
  static const std::string dir = make_dir("full", {"proj.db", egm96_files[0], egm96_files[1]});
  return dir;
}

const std::string& db_only_dir() {
  static const std::string dir = make_dir("db_only", {"proj.db"});
  return dir;
}

const std::string& empty_dir() {
  static const std::string dir = make_dir("empty", {});
  return dir;
}

Handle make(std::int32_t source, std::int32_t target, const std::string& dir) {
  Transform* handle = nullptr;
  char error[256] = "unset";
  const int result = vg_create(dir.c_str(), source, target, &handle, error, sizeof error);
  EXPECT_EQ(result, 1) << source << " -> " << target << ": " << error;
  EXPECT_STREQ(error, "");
  return Handle(handle);
}

Outcome try_create(std::int32_t source, std::int32_t target, const std::string& dir) {
  Outcome outcome;
  char error[256] = "unset";
  outcome.result = vg_create(dir.c_str(), source, target, &outcome.stored, error, sizeof error);
  outcome.error = error;
  // The stored address is kept after destruction: compare it, but don't dereference it.
  vg_destroy(outcome.stored);
  return outcome;
}

bool is_message(const std::string& text, const std::string& message, const std::string& proj_text) {
  return text == (proj_text.empty() ? message : message + ": " + proj_text);
}

}  // namespace vgtest
