// A small static-file HTTP/1.1 server for tile sets and the browser viewer.
//
// It serves two folders under one namespace: the viewer's files first, then
// the tile set's (their names do not meet: index.html, *.js against
// tileset.json, points.bin, ids.bin). Only GET and HEAD, single byte ranges,
// keep-alive; nothing outside the two folders is ever opened: a request path
// is decoded once, refused when it holds "..", a NUL, a backslash or an
// invalid escape, and the file it names must resolve (symlinks followed)
// inside its folder and be a regular file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vorda::serve {

struct Options {
  std::string tileset_dir;  // the tile set (tileset.json, points.bin, ids.bin)
  std::string viewer_dir;   // the viewer's built files; empty: tile set only
  std::string bind = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  unsigned max_connections = 64;
};

// What a request path maps to, or why it does not (for the tests and the
// server's own answer).
enum class Lookup { kFound, kBadRequest, kForbidden, kNotFound };

struct Resolved {
  Lookup lookup;
  std::string path;  // the file, when found
};

// Decodes a request target ("/a%20b.json?x=1") and finds its file.
Resolved resolve(const Options& options, const std::string& target);

// The Content-Type of a file name.
const char* content_type(const std::string& name);

// Binds, prints "Serving DIR at http://HOST:PORT/" on stdout, then serves
// until stop becomes true (checked about twice a second). Returns 0, or 1
// with a message on stderr when the address cannot be bound.
int run(const Options& options, const std::atomic<bool>& stop);

// "vorda_lod serve DIR [--port P] [--bind ADDR] [--viewer DIR]": parses the
// arguments after "serve", finds the viewer beside the program when no
// --viewer names it, and runs until SIGINT or SIGTERM. Exit status 0, 1
// (cannot serve) or 2 (bad arguments).
int serve_main(int argc, char** argv, const char* program_path);

}  // namespace vorda::serve
