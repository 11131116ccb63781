// Shared pieces of the georeference tests: data directories built from the
// installed PROJ data, owning handles, and the message-shape check.
#pragma once

#include <memory>
#include <string>

#include "vorda/georeference.h"

namespace vgtest {

// PROJ's installed data: $VORDA_TEST_PROJ_DATA, else the directory found at
// configure time.
const std::string& proj_data();

// Directories of this test process, made on first use and removed at exit:
// proj.db and the EGM96 grid; proj.db alone; nothing at all.
const std::string& full_dir();
const std::string& db_only_dir();
const std::string& empty_dir();
// A fresh directory holding links to the named files of proj_data() that
// exist there.
std::string make_dir(const std::string& name, std::initializer_list<const char*> files);
// Adds a link to a file of proj_data() to `dir`; false when there is none.
bool link_into(const std::string& dir, const char* file);
bool proj_data_has(const char* file);

struct Destroy {
  void operator()(Transform* handle) const { vg_destroy(handle); }
};
using Handle = std::unique_ptr<Transform, Destroy>;

// A handle that must be created; the test fails (and gets null) otherwise.
Handle make(std::int32_t source, std::int32_t target, const std::string& dir = full_dir());

struct Outcome {
  int result = -1;
  std::string error;
  Transform* stored = reinterpret_cast<Transform*>(1);  // what out_handle held after the call
};
// vg_create into a 256-byte buffer; a handle that was made is destroyed.
Outcome try_create(std::int32_t source, std::int32_t target, const std::string& dir = full_dir());

// The failure text, exactly: `message` alone where PROJ says nothing
// (`proj_text` empty), else `message` + ": " + `proj_text`.
bool is_message(const std::string& text, const std::string& message, const std::string& proj_text = "");

}  // namespace vgtest
