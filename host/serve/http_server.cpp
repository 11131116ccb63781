/*
 * Serves a tile set folder, plus an optional viewer folder, as static files over HTTP on Linux.
 * The command-line entry point fills in the options, installs the signal handlers and calls the
 * accept loop, which gives each accepted connection its own detached thread. That thread cuts
 * request heads out of a byte buffer, parses them, maps the target to a file under one of the two
 * roots and sends the file or an error status, repeating while the connection is kept alive. The
 * accept loop and the threads share the options, which must outlive the threads, and a locked set
 * of open descriptors. On shutdown the loop ends those connections and waits for the set to empty
 * before returning.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vorda::serve {
namespace {

// A request head larger than this is refused: the viewer's are a few
// hundred bytes, and a bound keeps a slow or hostile client from growing it.
constexpr size_t kMaxHead = 16 * 1024;
// An idle keep-alive connection is closed after this long.
constexpr int kIdleSeconds = 15;
// Longest wait in the accept loop before it looks at the stop flag again, so stopping can lag by
// about half a second.
constexpr int kPollMillis = 500;

struct Extension {
  const char* suffix;
  const char* type;
};
// Suffixes must be lower case, because content_type lowers the file name before comparing. The
// first match wins; the leading dot keeps ".js" from matching a name ending in ".mjs".
constexpr Extension kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".bin", "application/octet-stream"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
};

bool ends_with(const std::string& s, const char* suffix) {
  // The length test comes first because s.size() - n is unsigned and would wrap for a name shorter
  // than the suffix.
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes once; false for a malformed escape.
bool percent_decode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // Both hex digits must exist: "%4" at the end of the input is refused, while "%41" gives 4 *
    // 16 + 1 = 65, the letter A.
    if (i + 2 >= in.size()) return false;
    int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Absolute path with symbolic links and dot segments resolved, or an empty string when realpath
// fails, for instance because the path does not exist. Callers treat empty as "not there".
std::string real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// The file below root that relative names, when it resolves inside root.
Lookup find_below(const std::string& root, const std::string& relative, std::string& found) {
  // The root is resolved as well, so that both sides of the prefix test below are in the same
  // canonical form even when the root is given as a relative path or through a link.
  std::string base = real(root);
  if (base.empty()) return Lookup::kNotFound;
  std::string target = real(base + "/" + relative);
  if (target.empty()) return Lookup::kNotFound;
  // Comparing with the trailing slash included keeps a sibling out: with base /data/set, the path
  // /data/set2/a does not pass. A symbolic link that leads out of the root ends up here, since
  // target is already resolved.
  if (target.compare(0, base.size() + 1, base + "/") != 0) return Lookup::kForbidden;
  struct stat st;
  // Directories count as not found, so there are no listings and no index lookup in subfolders.
  if (stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Lookup::kNotFound;
  found = target;
  return Lookup::kFound;
}

// One parsed request head. An empty range means the request had no Range field; if the field is
// repeated, the last one wins.
struct Request {
  std::string method, target, version, range;
  bool keep_alive = true;
};

// Changes ASCII letters only and ignores the locale, which is what header names and file suffixes
// need.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Parses a request head (without the blank line); false when malformed.
bool parse_head(const std::string& head, Request& r) {
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  // The first and last spaces split the request line into three parts. With a single space both
  // searches find the same position and the line is refused; extra spaces end up inside target and
  // are caught below.
  size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || a == b) return false;
  r.method = line.substr(0, a);
  r.target = line.substr(a + 1, b - a - 1);
  r.version = line.substr(b + 1);
  if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") return false;
  if (r.target.empty() || r.target.find(' ') != std::string::npos) return false;
  for (char c : r.method)
    if (c < 'A' || c > 'Z') return false;
  // HTTP/1.1 connections persist by default and HTTP/1.0 ones do not; a Connection field further
  // down can override either.
  r.keep_alive = r.version == "HTTP/1.1";
  // With no CRLF the head is the request line alone, so pos starts at the end and the field loop
  // is skipped.
  size_t pos = eol == std::string::npos ? head.size() : eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string field = head.substr(pos, end - pos);
    pos = end + 2;
    size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string name = lower(field.substr(0, colon)), value = trim(field.substr(colon + 1));
    // Refuses a space before the colon and also continuation lines, which start with a blank, so
    // that no field is read under a name the client did not clearly send.
    if (name.find_first_of(" \t") != std::string::npos) return false;
    if (name == "range") r.range = value;
    if (name == "connection") {
      std::string v = lower(value);
      if (v == "close") r.keep_alive = false;
      if (v == "keep-alive") r.keep_alive = true;
    }
    // No request here has a body; one that says it has is refused rather
    // than read past.
    if (name == "transfer-encoding" || (name == "content-length" && value != "0")) return false;
  }
  return true;
}

// "bytes=a-b", "bytes=a-", "bytes=-n" against a file of size bytes. Returns
// 1 with [first, last] set, 0 to serve the whole file (no range, another
// unit, several ranges), -1 when unsatisfiable.
int parse_range(const std::string& range, uint64_t size, uint64_t& first, uint64_t& last) {
  // first and last are written only just before returning 1, so on 0 or -1 the caller's defaults
  // still stand.
  if (range.compare(0, 6, "bytes=") != 0 || range.find(',') != std::string::npos) return 0;
  std::string wanted = trim(range.substr(6));
  size_t dash = wanted.find('-');
  if (dash == std::string::npos) return 0;
  std::string a = wanted.substr(0, dash), b = wanted.substr(dash + 1);
  auto number = [](const std::string& s, uint64_t& v) {
    // At most 19 digits: the largest such number still fits in 64 bits, so strtoull cannot
    // overflow.
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::strtoull(s.c_str(), nullptr, 10);
    return true;
  };
  uint64_t x = 0, y = 0;
  // Suffix form, the last y bytes: for size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000"
  // is clamped to the whole file. An empty file has no last byte, so it is unsatisfiable.
  if (a.empty()) {
    if (!number(b, y)) return 0;
    if (y == 0 || size == 0) return -1;
    first = y >= size ? 0 : size - y;
    last = size - 1;
    return 1;
  }
  if (!number(a, x)) return 0;
  if (b.empty()) {
    // An empty file would make size - 1 wrap; y is then 0 and the x >= size test below rejects the
    // range.
    y = size ? size - 1 : 0;
  } else if (!number(b, y) || y < x) {
    return 0;
  }
  if (x >= size) return -1;
  first = x;
  // An end past the file is clamped: "bytes=900-2000" on 1000 bytes gives 900 to 999, which is 100
  // bytes.
  last = y >= size ? size - 1 : y;
  return 1;
}

// send may take only part of the data, so this loops until all of it is queued. It returns false
// on an error, including the send timeout set in connection. MSG_NOSIGNAL turns a closed peer into
// an error return instead of SIGPIPE.
bool send_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Sends a small plain-text reply. extra must be empty or hold complete header lines, each ending
// in CRLF. For a HEAD request the body is left out but Content-Length still gives its size. A
// failed send is not reported; the caller decides whether the connection goes on.
void send_status(int fd, int code, const char* reason, const std::string& extra, bool head_only, bool keep_alive) {
  std::string body = std::to_string(code) + " " + reason + "\n";
  std::string out = "HTTP/1.1 " + std::to_string(code) + " " + reason +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n" + extra + (keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
  if (!head_only) out += body;
  send_all(fd, out);
}

// Serves one request; false when the connection should close.
bool answer(int fd, const Options& options, const Request& r) {
  bool head = r.method == "HEAD";
  if (r.method != "GET" && !head) {
    send_status(fd, 405, "Method Not Allowed", "Allow: GET, HEAD\r\n", false, r.keep_alive);
    return r.keep_alive;
  }
  // resolve yields a path, not an open file, so the file is opened and checked again below: it may
  // have changed in between.
  Resolved res = resolve(options, r.target);
  switch (res.lookup) {
    case Lookup::kBadRequest:
      // A target that cannot be decoded ends the connection, whatever the client asked for; the
      // 403 and 404 replies leave it open if keep-alive was agreed.
      send_status(fd, 400, "Bad Request", "", head, false);
      return false;
    case Lookup::kForbidden:
      send_status(fd, 403, "Forbidden", "", head, r.keep_alive);
      return r.keep_alive;
    case Lookup::kNotFound:
      send_status(fd, 404, "Not Found", "", head, r.keep_alive);
      return r.keep_alive;
    case Lookup::kFound:
      break;
  }
  // O_NONBLOCK keeps open from hanging if the path has become a FIFO; the fstat check then turns
  // away anything but a regular file.
  int file = open(res.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (file >= 0) close(file);
    send_status(fd, 404, "Not Found", "", head, r.keep_alive);
    return r.keep_alive;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size), first = 0, last = size ? size - 1 : 0;
  int ranged = r.range.empty() ? 0 : parse_range(r.range, size, first, last);
  if (ranged < 0) {
    close(file);
    send_status(fd, 416, "Range Not Satisfiable", "Content-Range: bytes */" + std::to_string(size) + "\r\n", head,
                r.keep_alive);
    return r.keep_alive;
  }
  // Both ends are inclusive, hence the + 1. Without a range the length is size itself, which is
  // also right for an empty file.
  uint64_t length = ranged ? last - first + 1 : size;
  std::string out = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  out += "Content-Type: " + std::string(content_type(res.path)) + "\r\n";
  out += "Content-Length: " + std::to_string(length) + "\r\n";
  if (ranged)
    out += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) +
           "\r\n";
  out += "Accept-Ranges: bytes\r\nCache-Control: no-cache\r\n";
  out += r.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  bool ok = send_all(fd, out);
  off_t offset = static_cast<off_t>(first);
  // HEAD gets the same headers as GET, Content-Length included, but no bytes of the file.
  uint64_t left = head ? 0 : length;
  while (ok && left > 0) {
    // Each call is capped at 1 GiB and may send less; sendfile advances offset itself, so the loop
    // only tracks what is left.
    ssize_t n = sendfile(fd, file, &offset, left > (1u << 30) ? (1u << 30) : left);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early, for example after being truncated. The promised
    // Content-Length can no longer be met, so the connection has to close for the client to
    // notice.
    if (n <= 0)
      ok = false;
    else
      left -= static_cast<uint64_t>(n);
  }
  close(file);
  return ok && r.keep_alive;
}

// The open connections, so that stopping can end them at once rather than
// after their idle limit.
struct Connections {
  // Guards fds, which the accept loop and the connection threads all change.
  std::mutex mutex;
  std::set<int> fds;
  void add(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    fds.insert(fd);
  }
  void remove(int fd) {
    std::lock_guard<std::mutex> lock(mutex);
    fds.erase(fd);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return fds.size();
  }
  // Only shuts the sockets down: that wakes a thread blocked in recv or send, and the thread then
  // removes and closes its own descriptor.
  void shut_all() {
    std::lock_guard<std::mutex> lock(mutex);
    for (int fd : fds) shutdown(fd, SHUT_RDWR);
  }
};

// Body of a connection's thread. It owns fd and closes it on every way out, through done.
void connection(int fd, const Options& options, Connections& open_connections) {
  timeval tv{kIdleSeconds, 0};
  // The timeouts make a blocked recv or send fail after the idle limit, which the code treats like
  // a closed connection.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t end;
    // A whole head within the idle limit: a client that trickles bytes
    // does not hold the connection longer than one that sends none.
    const auto started = std::chrono::steady_clock::now();
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Reached only while no blank line has arrived, so a head that never ends stops growing the
      // buffer here.
      if (buffer.size() > kMaxHead) {
        send_status(fd, 400, "Bad Request", "", false, false);
        goto done;
      }
      if (std::chrono::steady_clock::now() - started > std::chrono::seconds(kIdleSeconds)) goto done;
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) goto done;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    {
      // The last recv can bring the blank line along with up to 4096 bytes, so a head may exceed
      // the limit without the check in the loop above having seen it.
      if (end > kMaxHead) {
        send_status(fd, 400, "Bad Request", "", false, false);
        break;
      }
      std::string head = buffer.substr(0, end);
      // Drops the head and its four-byte terminator but keeps what follows: a pipelined next
      // request is then served from the buffer before recv is called again.
      buffer.erase(0, end + 4);
      Request r;
      if (head.find('\0') != std::string::npos || !parse_head(head, r)) {
        send_status(fd, 400, "Bad Request", "", false, false);
        break;
      }
      if (!answer(fd, options, r)) break;
    }
  }
done:
  // Out of the set before the descriptor is closed, so that shut_all never
  // touches a number the system has handed out again.
  open_connections.remove(fd);
  close(fd);
}

// An IPv6 address contains colons, so a URL needs it in brackets to set it apart from the port:
// ::1 becomes [::1].
std::string url_host(const std::string& bind) { return bind.find(':') != std::string::npos ? "[" + bind + "]" : bind; }

}  // namespace

const char* content_type(const std::string& name) {
  std::string l = lower(name);
  for (const Extension& e : kTypes)
    if (ends_with(l, e.suffix)) return e.type;
  return "application/octet-stream";
}

Resolved resolve(const Options& options, const std::string& target) {
  // origin-form only: "/path[?query]".
  if (target.empty() || target[0] != '/') return {Lookup::kBadRequest, {}};
  // The query is cut off before decoding, so an escaped %3F stays part of the file name.
  std::string path = target.substr(0, target.find_first_of("?#"));
  std::string decoded;
  // Decoding happens before the split into segments, so "%2e%2e" is seen as ".." and "%2F" as a
  // separator.
  if (!percent_decode(path, decoded)) return {Lookup::kBadRequest, {}};
  if (decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
    return {Lookup::kBadRequest, {}};
  std::string relative;
  size_t pos = 0;
  // Rebuilds the path without empty and "." segments: "/a//./b" becomes "a/b". Any ".." is refused
  // outright, even one that would stay inside the root.
  while (pos <= decoded.size()) {
    size_t slash = decoded.find('/', pos);
    if (slash == std::string::npos) slash = decoded.size();
    std::string segment = decoded.substr(pos, slash - pos);
    pos = slash + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") return {Lookup::kForbidden, {}};
    relative += relative.empty() ? segment : "/" + segment;
  }
  if (relative.empty()) relative = "index.html";
  bool forbidden = false;
  // The viewer folder is tried first, so its file hides one of the same name in the tile set. An
  // empty setting means that root is not used.
  for (const std::string* root : {&options.viewer_dir, &options.tileset_dir}) {
    if (root->empty()) continue;
    std::string found;
    Lookup l = find_below(*root, relative, found);
    if (l == Lookup::kFound) return {Lookup::kFound, found};
    // A refusal in one root does not stop the search; it only turns the final answer from not
    // found into forbidden if no root has the file.
    forbidden = forbidden || l == Lookup::kForbidden;
  }
  return {forbidden ? Lookup::kForbidden : Lookup::kNotFound, {}};
}

// Listens and accepts until stop becomes true, then ends all connections. Returns 1 if the address
// cannot be parsed or listened on, 0 after a normal stop.
int run(const Options& options, const std::atomic<bool>& stop) {
  addrinfo hints{}, *found = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only, so the bind address never triggers a name lookup.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE | AI_NUMERICSERV;
  std::string port = std::to_string(options.port);
  if (int e = getaddrinfo(options.bind.c_str(), port.c_str(), &hints, &found)) {
    std::fprintf(stderr, "vorda_lod serve: --bind %s is not a numeric address: %s\n", options.bind.c_str(),
                 gai_strerror(e));
    return 1;
  }
  int listener = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  int yes = 1;
  // Lets the server be restarted on the same port while old connections are still in TIME_WAIT.
  if (listener >= 0) setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (listener < 0 || bind(listener, found->ai_addr, found->ai_addrlen) != 0 || listen(listener, 64) != 0) {
    // The message comes before the cleanup because freeaddrinfo and close may change errno.
    std::fprintf(stderr, "vorda_lod serve: cannot listen on %s port %s: %s\n", options.bind.c_str(), port.c_str(),
                 std::strerror(errno));
    freeaddrinfo(found);
    if (listener >= 0) close(listener);
    return 1;
  }
  freeaddrinfo(found);
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Asks the socket for its real port: with port 0 the system picks one, and the printed URL must
  // show that one.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  unsigned bound = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                              : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  std::printf("Serving %s at http://%s:%u/ (Ctrl-C stops)\n", options.tileset_dir.c_str(),
              url_host(options.bind).c_str(), bound);
  // When stdout is a pipe or file it is fully buffered, and the address would otherwise not appear
  // while the server runs.
  std::fflush(stdout);

  Connections open_connections;
  while (!stop) {
    pollfd p{listener, POLLIN, 0};
    int ready = poll(&p, 1, kPollMillis);
    // A timeout and a poll interrupted by a signal both lead back to the stop test.
    if (ready <= 0) continue;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors (or another passing failure): the pending
      // connection stays queued, so wait instead of spinning on it.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) usleep(kPollMillis * 100);
      continue;
    }
    // Counted before adding, so at most max_connections threads serve at once; one client more
    // gets a 503 from this thread.
    if (open_connections.size() >= options.max_connections) {
      send_status(fd, 503, "Service Unavailable", "", false, false);
      close(fd);
      continue;
    }
    // Added before the thread starts, so that the thread's own remove cannot come first and the
    // limit counts it at once.
    open_connections.add(fd);
    try {
      // std::thread copies its arguments, so the references need cref and ref. The thread is
      // detached; the set is the only record that it is still running.
      std::thread(connection, fd, std::cref(options), std::ref(open_connections)).detach();
    } catch (const std::system_error&) {
      open_connections.remove(fd);
      send_status(fd, 503, "Service Unavailable", "", false, false);
      close(fd);
    }
  }
  // The accept loop has ended, so no descriptor can join the set after shut_all has gone through
  // it.
  close(listener);
  // The connections use the options and the set: end them and wait.
  open_connections.shut_all();
  while (open_connections.size() > 0) usleep(10000);
  return 0;
}

namespace {
std::atomic<bool> g_stop{false};
// Only sets an atomic flag, since little else may be done in a signal handler; run notices it at
// its next poll.
void on_signal(int) { g_stop = true; }

// Folder of the running executable, from /proc/self/exe or else from program_path. If neither
// resolves, it is the current folder.
std::string program_dir(const char* program_path) {
  std::string exe = real("/proc/self/exe");
  if (exe.empty() && program_path) exe = real(program_path);
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

// Parses the arguments and runs the server. Returns 2 for bad usage or a tile set that is not a
// folder, otherwise what run returns.
int serve_main(int argc, char** argv, const char* program_path) {
  Options options;
  std::vector<std::string> args(argv, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i], value;
    bool has_value = false;
    size_t eq = a.find('=');
    // Splits "--port=80" into name and value; "--port 80" leaves has_value false and take reads
    // the next argument instead.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = a.substr(eq + 1);
      a = a.substr(0, eq);
      has_value = true;
    }
    auto take = [&](std::string& out) {
      if (has_value) return out = value, true;
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--port") {
      char* end = nullptr;
      if (!take(v) || v.empty()) goto usage;
      unsigned long p = std::strtoul(v.c_str(), &end, 10);
      // *end rejects trailing characters such as "80x". strtoul accepts a minus sign and wraps the
      // value, hence the separate test for it.
      if (*end || p > 65535 || v[0] == '-') goto usage;
      options.port = static_cast<uint16_t>(p);
    } else if (a == "--bind") {
      if (!take(options.bind)) goto usage;
    } else if (a == "--viewer") {
      // Unknown options and a second folder both lead to the usage text.
      if (!take(options.viewer_dir)) goto usage;
    } else if (a.compare(0, 1, "-") == 0 || !options.tileset_dir.empty()) {
      goto usage;
    } else {
      options.tileset_dir = a;
    }
  }
  if (options.tileset_dir.empty()) goto usage;
  if (!is_dir(options.tileset_dir)) {
    std::fprintf(stderr, "vorda_lod serve: %s is not a folder\n", options.tileset_dir.c_str());
    return 2;
  }
  if (options.viewer_dir.empty()) {
    // <prefix>/bin/vorda_lod and <prefix>/share/vorda/viewer, installed
    // and in the build tree alike.
    std::string dir = program_dir(program_path) + "/../share/vorda/viewer";
    if (is_dir(dir)) options.viewer_dir = real(dir);
    if (options.viewer_dir.empty())
      std::fprintf(stderr, "vorda_lod serve: no viewer beside the program; serving the tile set alone\n");
  }
  // sendfile has no flag like MSG_NOSIGNAL, so without this a client that hangs up during a file
  // transfer would kill the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  return run(options, g_stop);
usage:
  std::fprintf(stderr, "usage: vorda_lod serve DIR [--port P] [--bind ADDR] [--viewer DIR]\n");
  return 2;
}

}  // namespace vorda::serve
