// Folders the programs write into.
#pragma once

#include <string>

namespace demo {

// mkdir -p: every missing folder on the way to `dir`; false with `error`
// set when a part is no folder or cannot be made.
bool make_folders(const std::string& dir, std::string& error);

}  // namespace demo
