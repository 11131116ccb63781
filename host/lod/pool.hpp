// A fixed set of worker threads and one operation: run fn(i, worker) for
// every i below n, the calling thread taking part. Items are handed out in
// order by an atomic counter, so which thread runs an item never changes
// what it computes; results go to slots chosen by i.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lod {

class Pool {
 public:
  explicit Pool(unsigned threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }
  // fn may throw; the first exception (by item order) is rethrown after all
  // items have ended.
  void run(size_t n, const std::function<void(size_t item, unsigned worker)>& fn);

 private:
  void work(unsigned worker);
  void drain(unsigned worker);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t, unsigned)>* job_ = nullptr;
  size_t items_ = 0, next_ = 0, finished_ = 0;
  unsigned long generation_ = 0;
  bool stop_ = false;
  std::exception_ptr error_;
  size_t error_item_ = 0;
};

}  // namespace lod
