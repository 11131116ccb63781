/*
 * Runs one job at a time over the workers and the calling thread, which is worker 0. run publishes
 * the job under the mutex and raises generation_, drain takes items until none is left, and run
 * returns once finished_ reaches items_. As there is one job slot, fn must not call run on the
 * same pool.
 */
#include "pool.hpp"

#include <exception>
#include <utility>

namespace lod {

Pool::Pool(unsigned threads) {
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this, i] { work(i); });
}

Pool::~Pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void Pool::drain(unsigned worker) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (job_ && next_ < items_) {
    const size_t item = next_++;
    // The pointer stays valid without the lock: run cannot return before this item is counted as
    // finished.
    const auto* job = job_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      (*job)(item, worker);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && (!error_ || item < error_item_)) {
      error_ = failure;
      error_item_ = item;
    }
    // Failed items count as well, or run would wait forever.
    if (++finished_ == items_) done_.notify_all();
  }
}

void Pool::work(unsigned worker) {
  unsigned long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
    }
    drain(worker);
  }
}

void Pool::run(size_t n, const std::function<void(size_t, unsigned)>& fn) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &fn;
    items_ = n;
    next_ = finished_ = 0;
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  drain(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished_ == items_; });
  job_ = nullptr;
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

}  // namespace lod
