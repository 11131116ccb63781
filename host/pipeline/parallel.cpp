// The worker threads and the work the host spreads over them: encoding in
// chunks, the index lists, and georeferencing every point with one handle per
// worker thread (a handle belongs to the thread that made it).
#include "parallel.hpp"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>

#include "vorda/georeference.h"
#include "vorda/index32.h"
#include "vorda/index_delta.h"

namespace demo {

using Clock = std::chrono::steady_clock;

// ---- Workers ----------------------------------------------------------------

struct Workers::Shared {
  // The mutex guards the fields below except next. The job fields each, task and count are also
  // read outside the lock, which works because they are replaced only while running is 0, when no
  // helper is inside a job.
  std::mutex mutex;
  // Helpers sleep on wake until there is a job or a stop; the calling thread sleeps on done until
  // running falls to 0.
  std::condition_variable wake, done;
  // A counter rather than a flag: each helper compares it with the last value it served, so it
  // takes every job exactly once, even if it reaches its wait after the notification.
  uint64_t generation = 0;
  bool stop = false;
  // Borrowed from the caller of run(), which does not return before all helpers are through, so
  // the pointer outlives its use.
  const std::function<void(unsigned, size_t)>* task = nullptr;
  std::function<void(unsigned)> each;  // set: every helper runs it once instead
  size_t count = 0;
  std::atomic<size_t> next{0};
  unsigned running = 0;  // helpers not yet through the current generation
  // The first exception of a job; later ones are dropped.
  std::exception_ptr error;

  // Tasks are drawn one at a time, so a slow task holds up only its own worker. With count 3 and
  // two workers the draws are 0 to 4: the first three are run, and 3 and 4 each end one worker's
  // loop.
  void drain(unsigned worker) {
    // Relaxed order is enough because the counter only hands out distinct indices; the job's data
    // is published by the mutex.
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        (*task)(worker, i);
      } catch (...) {
        // A failing task does not stop the others: the loop goes on, and the exception waits for
        // the calling thread.
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
      }
    }
  }
};

// The calling thread counts as worker 0, so 4 threads means three helpers numbered 1 to 3, and 1
// means no helper at all. Shared is built in the initializer list because a helper uses it as soon
// as it starts.
Workers::Workers(unsigned threads) : shared_(std::make_unique<Shared>()) {
  for (unsigned w = 1; w < threads; ++w) threads_.emplace_back([this, w] { serve(w); });
}

Workers::~Workers() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Set under the lock so that a helper cannot test the condition, miss the change and then
    // sleep through the notification.
    shared_->stop = true;
  }
  shared_->wake.notify_all();
  // A helper looks at stop only between jobs, so joining waits for the job in progress to end.
  // Shared must outlive this loop.
  for (std::thread& t : threads_) t.join();
}

void Workers::serve(unsigned worker) {
  Shared& s = *shared_;
  // Matches the initial generation, so a helper that starts late still finds the first job
  // waiting.
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.wake.wait(lock, [&] { return s.stop || s.generation != seen; });
    if (s.stop) return;
    seen = s.generation;
    // The job runs unlocked; otherwise the helpers would take turns instead of working side by
    // side, and recording an exception would lock the mutex twice.
    lock.unlock();
    if (s.each) {
      try {
        s.each(worker);
      } catch (...) {
        std::lock_guard<std::mutex> guard(s.mutex);
        if (!s.error) s.error = std::current_exception();
      }
    } else {
      s.drain(worker);
    }
    lock.lock();
    // Counted down under the lock, after the job's last access to its data: once the caller sees 0
    // it may free or replace everything the job used.
    if (--s.running == 0) s.done.notify_one();
  }
}

void Workers::run(size_t count, const std::function<void(unsigned, size_t)>& task) {
  // Without helpers, or with a single task, everything runs here as worker 0 in index order. An
  // exception then leaves at once and the remaining tasks are not run, unlike in the shared case,
  // where all tasks are still drawn.
  if (threads_.empty() || count <= 1) {
    for (size_t i = 0; i < count; ++i) task(0, i);
    return;
  }
  // A job from start_each() may still be running, and its fields must not be overwritten under it.
  settle();
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // serve() chooses between the two kinds of job by this field, so it must be empty for the
    // helpers to draw tasks.
    s.each = nullptr;
    s.task = &task;
    s.count = count;
    s.next.store(0, std::memory_order_relaxed);
    // Every helper has to report back, even one that wakes too late to find a task; the wait below
    // relies on that.
    s.running = static_cast<unsigned>(threads_.size());
    s.error = nullptr;
    ++s.generation;
  }
  s.wake.notify_all();
  // The calling thread works too, as worker 0, and waits only once no tasks are left to draw.
  s.drain(0);
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return s.running == 0; });
  if (s.error) std::rethrow_exception(s.error);
}

// Starts the job on the helpers and returns without waiting. Worker 0 is not included, so the
// caller does its own share, and with no helpers the job is not run. An exception in the job
// surfaces at the next settle().
void Workers::start_each(std::function<void(unsigned)> job) {
  if (threads_.empty()) return;
  settle();
  Shared& s = *shared_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Kept by value, since the job goes on after this call has returned.
    s.each = std::move(job);
    s.running = static_cast<unsigned>(threads_.size());
    s.error = nullptr;
    ++s.generation;
  }
  s.wake.notify_all();
}

// Waits for the helpers to finish, then hands over an exception left behind. Returns at once when
// nothing is running.
void Workers::settle() {
  Shared& s = *shared_;
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return s.running == 0; });
  // Also frees whatever the job had captured.
  s.each = nullptr;
  if (s.error) {
    std::exception_ptr e = s.error;
    // Cleared before the throw, so the same failure is not raised again by the next call.
    s.error = nullptr;
    std::rethrow_exception(e);
  }
}

namespace {
std::unique_ptr<Workers>& pool() {
  static std::unique_ptr<Workers> p;
  return p;
}
}  // namespace

Workers& workers() {
  // Code that runs outside a ThreadScope gets a pool without helpers and so works on its own
  // thread.
  if (!pool()) pool() = std::make_unique<Workers>(1);
  return *pool();
}

unsigned all_cores() {
  cpu_set_t set;
  // The affinity mask counts only the cores this process may use, which can be fewer than the
  // machine has, for instance under taskset.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the number is unknown.
  return n ? n : 1;
}

bool parse_threads(const char* text, unsigned& threads, std::string& why) {
  unsigned long long n = 0;
  // A null or empty text is refused here, before the loop would read it.
  bool ok = text && *text;
  for (const char* c = text; ok && *c; ++c) {
    ok = *c >= '0' && *c <= '9';
    n = n * 10 + static_cast<unsigned>(*c - '0');
    // Checking the limit at each digit also keeps n from overflowing, however long the text is: it
    // is at most 1024 before the next multiplication.
    ok = ok && n <= 1024;
  }
  if (!ok) {
    why = format("--threads must be a whole number from 0 (all cores) to 1024, not \"%s\"", text ? text : "");
    return false;
  }
  // threads is written only on success; 0 is replaced here by the actual number of cores.
  threads = n ? static_cast<unsigned>(n) : all_cores();
  return true;
}

// The factor is estimated one-thread time over elapsed time: 0.8 s of work done in 0.2 s gives
// 4.0x. With no time measured it is 1.0.
std::string speedup_note(const char* what, const Timing& t) {
  const unsigned n = workers().size();
  const double wall = t.wall_s();
  return format(
      "threads: %s %.1f ms on %u thread%s, %.1fx the one-thread time (estimated from a first piece run alone)", what,
      wall * 1e3, n, n == 1 ? "" : "s", wall > 0 ? t.one_thread_s / wall : 1.0);
}

namespace {

// Runs task(worker, i) for i in [0, count) over the workers and books the
// time. The summed time inside the calls overstates what one thread would
// need wherever the threads share memory bandwidth, so the first time a
// Timing is used its first piece runs alone, and its time per unit of work
// (point, index) stands for one thread's speed from then on.
template <typename Task>
void run_pieces(size_t count, Timing& timing, const std::vector<Clock::duration>& spent, double first_units,
                double all_units, Task&& task) {
  const auto start = Clock::now();
  size_t from = 0;
  // A negative unit_s means no speed has been measured yet. A single piece is no reason to
  // measure, so a later call with more pieces can still do it.
  if (timing.unit_s < 0 && count > 1 && first_units > 0) {
    task(0u, size_t{0});
    // The task must have stored its own time in spent[0] by now. If 32767 points took 3.2767 ms,
    // the unit is 100 ns, and a million points count as 0.1 s on one thread.
    timing.unit_s = std::chrono::duration<double>(spent[0]).count() / first_units;
    from = 1;
  }
  // The pool counts from 0 again, so the index is shifted past the piece already done.
  workers().run(count - from, [&](unsigned w, size_t i) { task(w, i + from); });
  timing.wall += Clock::now() - start;
  Clock::duration busy{};
  for (const auto& d : spent) busy += d;
  timing.busy += busy;
  // Without a measured unit, the summed time inside the calls stands in for the one-thread time.
  timing.one_thread_s += timing.unit_s >= 0 ? timing.unit_s * all_units : std::chrono::duration<double>(busy).count();
}

}  // namespace

bool streams_by_itself(const RecordSource& source) { return source.expected_records() > kStreamAboveRecords; }

std::string run_note(const Report& report, double seconds, bool streaming) {
  double records = 0;
  for (const Row& r : report.rows)
    if (r.stage == "e57 pack") records = r.points_in;
  // The record count comes from the "e57 pack" row and stays 0 if the report has none.
  return format("run: %s records in %.2f s (%.2f M records/s), peak memory %.0f MB, %s, %u thread%s",
                group(static_cast<uint64_t>(records)).c_str(), seconds, seconds > 0 ? records / seconds / 1e6 : 0.0,
                static_cast<double>(peak_rss()) / 1e6, streaming ? "streaming" : "in memory", workers().size(),
                workers().size() == 1 ? "" : "s");
}

uint64_t peak_rss() {
  struct rusage usage;
  // A failed query gives 0 instead of an error, as the figure is only reported.
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// ---- Encoding in chunks -----------------------------------------------------

namespace {
constexpr uint64_t kMaxCall = 32767;  // the encoder's largest count
}  // namespace

// Cuts the points into calls the encoder accepts and writes each result at its final place in out,
// so nothing has to be joined afterwards. max_error is only ever raised, so a caller can carry it
// from batch to batch.
EncodeFailure encode_chunks(Encoder encoder, const uint8_t* points, uint64_t count, int32_t stride,
                            const double* box_min, const double* box_max, uint8_t* out, double& max_error,
                            Timing& timing) {
  // Rounds up: 100000 points make four calls, three of 32767 and one of 1699. No points make no
  // calls and no failure.
  const size_t calls = static_cast<size_t>((count + kMaxCall - 1) / kMaxCall);
  std::vector<double> errors(calls, 0.0);
  std::vector<EncodeFailure> failures(calls);
  std::vector<Clock::duration> spent(calls);
  run_pieces(calls, timing, spent, static_cast<double>(std::min(kMaxCall, count)), static_cast<double>(count),
             [&](unsigned, size_t c) {
               // The offset of this call in both arrays: points are kPointBytes apart in the input
               // and stride bytes apart in the output, so the calls write to separate ranges.
               const uint64_t at = c * kMaxCall;
               const int32_t n = static_cast<int32_t>(std::min(kMaxCall, count - at));
               // The encoder may update its error for every point: a variable of this
               // thread's own, not a slot beside the neighbours' (one cache line shared
               // by two threads made every call twice as slow).
               int32_t failed_index = -1, failed_axis = -1;
               double error = 0;
               const auto t0 = Clock::now();
               const int32_t rc = encoder(points + at * kPointBytes, n * static_cast<int32_t>(kPointBytes), n, stride,
                                          box_min, box_max, out + at * static_cast<uint64_t>(stride), n * stride,
                                          &error, &failed_index, &failed_axis);
               spent[c] = Clock::now() - t0;
               errors[c] = error;
               // The encoder counts from the start of its call. Index 5 in the second call becomes
               // 32772; a negative index means no point was named and stays -1.
               if (rc != 0)
                 failures[c] = {rc, failed_index >= 0 ? static_cast<int64_t>(at) + failed_index : -1, failed_axis, at};
             });
  // The largest error does not depend on how the points were cut into calls.
  for (size_t c = 0; c < calls; ++c) {
    // All calls have run by now, and the lowest failing one is returned, so the result does not
    // depend on which thread failed first.
    if (failures[c].rc != 0) return failures[c];
    max_error = std::max(max_error, errors[c]);
  }
  return {};
}

// ---- Index lists ------------------------------------------------------------

namespace {

// Lists are handed out in groups, so one task covers up to this many neighbours.
constexpr size_t kListsPerTask = 4;

// Where each list starts in the index array, and the most bytes its stream
// can take (8 + 4 per further index).
void list_layout(const uint32_t* sizes, size_t lists, std::vector<uint64_t>& starts, std::vector<uint64_t>* slots) {
  // One entry more than there are lists: the last holds the total. Sizes 3 and 2 give starts 0, 3,
  // 5 and slots 0, 16, 28.
  starts.resize(lists + 1);
  if (slots) slots->resize(lists + 1);
  starts[0] = 0;
  if (slots) (*slots)[0] = 0;
  for (size_t i = 0; i < lists; ++i) {
    starts[i + 1] = starts[i] + sizes[i];
    if (slots) (*slots)[i + 1] = (*slots)[i] + 8 + 4 * (static_cast<uint64_t>(sizes[i]) - 1);
  }
}

// Rounds up, so 10 lists make three tasks of 4, 4 and 2.
size_t tasks_for(size_t lists) { return (lists + kListsPerTask - 1) / kListsPerTask; }

// The indices of the first task's lists.
double first_units(const std::vector<uint64_t>& starts, size_t lists) {
  // With fewer lists than a full task, this is the total of all of them.
  return static_cast<double>(starts[std::min(lists, kListsPerTask)]);
}

}  // namespace

// Each list is encoded into its own worst-case slot, so the threads need not know each other's
// lengths; the used parts are then joined in list order. After a failure, streams, lengths and
// forms already hold the lists before the failing one.
ListFailure encode_lists(const uint64_t* indices, const uint32_t* sizes, size_t lists, std::vector<uint8_t>& streams,
                         std::vector<uint32_t>& lengths, uint64_t forms[9], Timing& timing) {
  std::vector<uint64_t> starts, slots;
  list_layout(sizes, lists, starts, &slots);
  // Large enough for every list at its longest, which can be far more than the joined streams
  // need.
  std::vector<uint8_t> scratch(slots[lists]);
  std::vector<uint32_t> written(lists, 0);
  std::vector<int32_t> status(lists, 0);
  const size_t tasks = tasks_for(lists);
  std::vector<Clock::duration> spent(tasks);
  run_pieces(tasks, timing, spent, first_units(starts, lists), static_cast<double>(starts[lists]),
             [&](unsigned, size_t t) {
               for (size_t i = t * kListsPerTask; i < std::min(lists, (t + 1) * kListsPerTask); ++i) {
                 const auto t0 = Clock::now();
                 status[i] = idd_encode(indices + starts[i], static_cast<int64_t>(sizes[i] * kIndexBytes),
                                        static_cast<int32_t>(sizes[i]), scratch.data() + slots[i],
                                        static_cast<int64_t>(slots[i + 1] - slots[i]), &written[i]);
                 spent[t] += Clock::now() - t0;
               }
             });
  for (size_t i = 0; i < lists; ++i) {
    if (status[i] != IDD_STATUS_OK)
      return {i, format("idd_encode returned status %d on list %zu (%u indices from %llu)", status[i], i, sizes[i],
                        static_cast<unsigned long long>(indices[starts[i]]))};
    const uint8_t* s = scratch.data() + slots[i];
    // The stream's fourth byte tells its form. Values up to 8 count under their own number, larger
    // ones under 0; the counts add up over all calls.
    ++forms[s[3] <= 8 ? s[3] : 0];
    streams.insert(streams.end(), s, s + written[i]);
    lengths.push_back(written[i]);
  }
  return {};
}

// Decodes each stream and compares it with the original indices; the decoded lists are not kept.
ListFailure decode_lists(const uint64_t* indices, const uint32_t* sizes, size_t lists, const uint8_t* streams,
                         const uint32_t* lengths, Timing& timing) {
  std::vector<uint64_t> starts;
  list_layout(sizes, lists, starts, nullptr);
  std::vector<uint64_t> at(lists + 1, 0);
  // The streams lie back to back, so running sums of their lengths give each one's start and end.
  for (size_t i = 0; i < lists; ++i) at[i + 1] = at[i] + lengths[i];
  const int32_t max_count = idd_max_count();
  // One buffer per worker, reused from list to list and sized for the longest list the codec
  // allows.
  std::vector<std::vector<uint64_t>> decoded(workers().size(), std::vector<uint64_t>(static_cast<size_t>(max_count)));
  std::vector<std::string> problems(lists);
  const size_t tasks = tasks_for(lists);
  std::vector<Clock::duration> spent(tasks);
  run_pieces(
      tasks, timing, spent, first_units(starts, lists), static_cast<double>(starts[lists]), [&](unsigned w, size_t t) {
        std::vector<uint64_t>& out = decoded[w];
        for (size_t i = t * kListsPerTask; i < std::min(lists, (t + 1) * kListsPerTask); ++i) {
          uint32_t count = 0;
          const auto t0 = Clock::now();
          // The decoder is offered the whole buffer, not just the expected size, so a stream that
          // yields too many indices shows up as a wrong count.
          const int32_t rc = idd_decode(streams + at[i], static_cast<int64_t>(at[i + 1] - at[i]), out.data(),
                                        static_cast<int64_t>(out.size() * kIndexBytes), &count);
          spent[t] += Clock::now() - t0;
          // The count is checked before the contents, because the buffer may still hold indices of
          // an earlier list.
          if (rc != IDD_STATUS_OK || count != sizes[i] ||
              std::memcmp(out.data(), indices + starts[i], sizes[i] * kIndexBytes) != 0)
            problems[i] =
                format("list %zu does not decode to itself (status %d, %u of %u indices)", i, rc, count, sizes[i]);
        }
      });
  // Each list has its own problem text, so the lowest failing list is reported whatever the order
  // of the threads.
  for (size_t i = 0; i < lists; ++i)
    if (!problems[i].empty()) return {i, problems[i]};
  return {};
}

ListFailure pack_lists(const uint64_t* indices, const uint32_t* sizes, size_t lists, Timing& timing) {
  std::vector<uint64_t> starts;
  list_layout(sizes, lists, starts, nullptr);
  const int32_t max_count = idd_max_count();
  std::vector<std::vector<uint64_t>> work(workers().size(), std::vector<uint64_t>(static_cast<size_t>(max_count)));
  std::vector<std::string> problems(lists);
  const size_t tasks = tasks_for(lists);
  std::vector<Clock::duration> spent(tasks);
  run_pieces(tasks, timing, spent, first_units(starts, lists), static_cast<double>(starts[lists]),
             [&](unsigned w, size_t t) {
               uint64_t* list = work[w].data();
               for (size_t i = t * kListsPerTask; i < std::min(lists, (t + 1) * kListsPerTask); ++i) {
                 const uint32_t size = sizes[i];
                 // Packing overwrites its input, so it works on a copy and the original remains to
                 // compare with. The copy is made before the clock starts.
                 std::memcpy(list, indices + starts[i], size * kIndexBytes);
                 const auto t0 = Clock::now();
                 const int32_t rc = id32_pack_sse2(list, static_cast<int64_t>(size * kIndexBytes), size);
                 // Unpacking is tried only on a packed list; if packing failed, its status appears
                 // twice in the message.
                 const int32_t rc2 =
                     rc == ID32_STATUS_OK ? id32_unpack_sse2(list, static_cast<int64_t>(size * kIndexBytes), size) : rc;
                 spent[t] += Clock::now() - t0;
                 if (rc != ID32_STATUS_OK || rc2 != ID32_STATUS_OK ||
                     std::memcmp(list, indices + starts[i], size * kIndexBytes) != 0)
                   problems[i] =
                       format("a list of %u indices does not survive pack and unpack (status %d, %d)", size, rc, rc2);
               }
             });
  for (size_t i = 0; i < lists; ++i)
    if (!problems[i].empty()) return {i, problems[i]};
  return {};
}

// ---- Georeferencing every point ---------------------------------------------

namespace {

constexpr int32_t kWgs84 = 4326;
// Room for any text of the library: a fixed message and PROJ's.
constexpr int32_t kTextBytes = 2048;
constexpr uint64_t kGeoChunk = 4096;  // points per task: some milliseconds of work

}  // namespace

// Refusals that say the point, not the library, is at fault.
bool is_data_refusal(const char* error) {
  static const char* const texts[] = {"Input is outside the source CRS area of use",
                                      "Output is outside the target CRS area of use",
                                      "Geographic coordinate outside longitude/latitude domain"};
  // Only the beginning has to match, so details after the fixed text do no harm. A text not listed
  // here counts as a fault and ends in a failed run.
  for (const char* t : texts)
    if (std::strncmp(error, t, std::strlen(t)) == 0) return true;
  return false;
}

// There is one slot for each worker of the pool in place now; worker numbers index the slots
// directly, so the pool must not grow while these handles are in use.
GeoHandles::GeoHandles(std::string data_dir, int32_t source_epsg)
    : data_dir_(std::move(data_dir)), epsg_(source_epsg), handles_(workers().size(), nullptr), why_(workers().size()) {}

GeoHandles::~GeoHandles() {
  try {
    // An exception from a job must not leave a destructor, so it is caught here.
    workers().settle();  // a helper may still be making its handle
  } catch (...) {
  }
  for (Transform* h : handles_) vg_destroy(h);
}

// Tries worker 0's handle only, so it must be called on the thread that will act as worker 0.
bool GeoHandles::open(std::string& why) { return get(0, why) != nullptr; }

// Each worker touches only its own slot, and only on its own thread.
Transform* GeoHandles::get(unsigned worker, std::string& why) {
  // The handle is made at first use. A recorded reason means an earlier try failed, and it is not
  // repeated for every chunk; that is why a failure without a text still gets one.
  if (!handles_[worker] && why_[worker].empty()) {
    // Starts empty, so a call that fails without writing a message can be told apart.
    char error[kTextBytes] = "";
    if (data_dir_.empty())
      why_[worker] = "no PROJ data directory";
    else if (!vg_create(data_dir_.c_str(), epsg_, kWgs84, &handles_[worker], error, sizeof error))
      why_[worker] = error[0] ? error : "vg_create failed";
  }
  if (!handles_[worker]) why = why_[worker];
  return handles_[worker];
}

namespace {
std::unique_ptr<GeoHandles>& geo_pool() {
  static std::unique_ptr<GeoHandles> p;
  return p;
}
}  // namespace

// Makes the handles ahead of time: worker 0's here, the others in the background while the caller
// goes on. Failures are not reported now; get() keeps each reason for the run that needs the
// handle.
void prepare_georeference(const GeoOptions& options) {
  auto& p = geo_pool();
  p.reset();
  p = std::make_unique<GeoHandles>(options.data_dir, options.source_epsg);
  if (options.data_dir.empty()) return;
  // The background job holds a plain pointer. It stays valid because the GeoHandles destructor
  // waits for the helpers before the slots go away.
  GeoHandles* handles = p.get();
  // PROJ fills a field of its default context the first time a context is
  // set up, while proj_context_create() copies that context: the first
  // handle is made alone, so the others never copy it while it is written.
  std::string why;
  handles->get(0, why);
  workers().start_each([handles](unsigned w) {
    std::string why;
    try {
      handles->get(w, why);
    } catch (...) {
      // Out of memory: that worker will report a missing handle.
    }
  });
}

ThreadScope::ThreadScope(unsigned threads) {
  // The old pool goes first, so its threads have ended before new ones start.
  pool().reset();
  pool() = std::make_unique<Workers>(threads ? threads : all_cores());
}

ThreadScope::~ThreadScope() {
  try {
    workers().settle();
  } catch (...) {
    // A job's failure was reported where it mattered; only the ending is left.
  }
  // The handles go before the pool: their destructor calls workers(), which would otherwise create
  // a new pool just for the ending.
  geo_pool().reset();
  pool().reset();
}

GeoHandles& georeference_handles(const GeoOptions& options) {
  auto& p = geo_pool();
  // Handles prepared earlier are reused only for the same data directory and source CRS. New ones
  // start empty, and each worker fills its slot at its first chunk.
  if (!p || p->data_dir() != options.data_dir || p->epsg() != options.source_epsg) {
    p.reset();
    p = std::make_unique<GeoHandles>(options.data_dir, options.source_epsg);
  }
  return *p;
}

void GeoTally::add(const GeoTally& t) {
  points += t.points;
  transformed += t.transformed;
  refused += t.refused;
  undulations += t.undulations;
  // fmin and fmax pass over a NaN on one side, so it never displaces a real bound.
  lon_min = std::fmin(lon_min, t.lon_min);
  lon_max = std::fmax(lon_max, t.lon_max);
  lat_min = std::fmin(lat_min, t.lat_min);
  lat_max = std::fmax(lat_max, t.lat_max);
  n_min = std::fmin(n_min, t.n_min);
  n_max = std::fmax(n_max, t.n_max);
  // The earliest point wins, so the notes name the same point for any cut.
  if (t.first_refused >= 0 && (first_refused < 0 || t.first_refused < first_refused)) {
    first_refused = t.first_refused;
    refusal = t.refusal;
  }
  // A negative position means no fault. If one part failed at 9000 and another at 5000, 5000 and
  // its text are kept.
  if (t.first_fault >= 0 && (first_fault < 0 || t.first_fault < first_fault)) {
    first_fault = t.first_fault;
    fault = t.fault;
  }
  if (grid_problem.empty()) grid_problem = t.grid_problem;
}

// Transforms the points in chunks, each with its own tally, and adds the parts to the caller's
// tally at the end. first is the position of points[0] in the whole input, so messages name
// positions that hold across batches.
void georeference_points(GeoHandles& handles, const uint8_t* points, uint64_t count, uint64_t first, bool strict,
                         GeoTally& tally, Timing& timing) {
  // Rounds up: 10000 points make chunks of 4096, 4096 and 1808.
  const size_t tasks = static_cast<size_t>((count + kGeoChunk - 1) / kGeoChunk);
  std::vector<GeoTally> parts(tasks);
  std::vector<Clock::duration> spent(tasks);
  run_pieces(tasks, timing, spent, static_cast<double>(std::min(kGeoChunk, count)), static_cast<double>(count),
             [&](unsigned w, size_t t) {
               GeoTally g;  // counted here, stored once: neighbouring slots share cache lines
               // Its destructor stores the tally on every way out of the task, including the early
               // return and an exception.
               struct Store {
                 GeoTally& from;
                 GeoTally& to;
                 ~Store() { to = std::move(from); }
               } store{g, parts[t]};
               const uint64_t begin = t * kGeoChunk, end = std::min(count, begin + kGeoChunk);
               g.points = end - begin;
               std::string why;
               Transform* handle = handles.get(w, why);
               if (!handle) {
                 // The whole chunk is lost, so its first point stands for it.
                 g.first_fault = static_cast<int64_t>(first + begin);
                 g.fault = "no handle for a worker thread: " + why;
                 return;
               }
               char error[kTextBytes];
               bool ask_undulation = true;
               const auto t0 = Clock::now();
               for (uint64_t i = begin; i < end; ++i) {
                 const int64_t position = static_cast<int64_t>(first + i);
                 double p[3];
                 // Copied out because the input is a plain byte buffer that need not be aligned
                 // for doubles.
                 std::memcpy(p, points + i * kPointBytes, sizeof p);
                 double lon, lat, h;
                 if (!vg_transform_xyz(handle, p[0], p[1], p[2], &lon, &lat, &h, error, sizeof error)) {
                   // In strict mode even a point outside the area of use is a fault. A fault ends
                   // this chunk only; the others run on, and the tally keeps the earliest.
                   if (strict || !is_data_refusal(error)) {
                     g.first_fault = position;
                     g.fault = format("point %lld (%s %s %s): %s", static_cast<long long>(position),
                                      number(p[0]).c_str(), number(p[1]).c_str(), number(p[2]).c_str(), error);
                     break;
                   }
                   // Later refusals in the chunk are only counted, which saves building a text for
                   // each.
                   if (g.refused++ == 0) {
                     g.first_refused = position;
                     g.refusal = format("point %lld: %s", static_cast<long long>(position), error);
                   }
                   continue;
                 }
                 // Counted before the undulation is asked for, so a missing grid does not reduce
                 // the number of transformed points.
                 ++g.transformed;
                 g.lon_min = std::fmin(g.lon_min, lon);
                 g.lon_max = std::fmax(g.lon_max, lon);
                 g.lat_min = std::fmin(g.lat_min, lat);
                 g.lat_max = std::fmax(g.lat_max, lat);
                 if (!ask_undulation) continue;
                 double n;
                 if (!vg_egm96_undulation(handle, lon, lat, &n, error, sizeof error)) {
                   // 34 is the length of the fixed text, so anything the library adds after it is
                   // ignored. Any other message is a fault.
                   if (std::strncmp(error, "Required EGM96 grid is unavailable", 34) != 0) {
                     g.first_fault = position;
                     g.fault = format("EGM96 at %.8f %.8f: %s", lon, lat, error);
                     break;
                   }
                   g.grid_problem = error;  // the machine lacks the grid: stop asking
                   // Holds for this chunk only; the next one asks once again.
                   ask_undulation = false;
                   continue;
                 }
                 ++g.undulations;
                 g.n_min = std::fmin(g.n_min, n);
                 g.n_max = std::fmax(g.n_max, n);
               }
               spent[t] = Clock::now() - t0;
             });
  // Added in chunk order on the calling thread, so no lock is needed.
  for (size_t t = 0; t < tasks; ++t) tally.add(parts[t]);
}

Outcome report_georeference_run(const GeoTally& tally, const Timing& timing, const GeoOptions& options,
                                const CrsCheck& crs, Report& report) {
  Row row;
  row.stage = "georeference run";
  row.points_in = static_cast<double>(tally.points);
  row.points_out = static_cast<double>(tally.transformed);
  row.seconds = timing.wall_s();
  // "partial" only when some points went through, as for the sample. None
  // at all: the input is not in the CRS its command line named, or, with
  // the default CRS, in another frame, where the stage does not apply.
  const bool none = tally.first_fault < 0 && tally.refused && !tally.transformed;
  if (none && !options.epsg_named) {
    return skip_georeference_run(format("none of the %s points lies in the area of use of EPSG:%d, the default CRS; "
                                        "name the input's CRS with --epsg to georeference it",
                                        group(tally.refused).c_str(), options.source_epsg),
                                 report);
  }
  // A fault outranks everything else, even if most points went through.
  row.result = tally.first_fault >= 0 ? "FAILED"
               : tally.refused == 0   ? "ok"
               : tally.transformed    ? "partial"
                                      : "refused";
  // Added before the checks below, so a failed or refused run still shows in the table.
  report.rows.push_back(row);
  if (tally.first_fault >= 0) {
    report.error("georeference run: " + tally.fault);
    return Outcome::failed;
  }
  // Only a CRS named on the command line gets here, since the default one was skipped above; the
  // input is then blamed, not the library.
  if (none) {
    report.error(format("georeference run: none of the %s points lies in the area of use of EPSG:%d (%s); first: %s",
                        group(tally.refused).c_str(), options.source_epsg, crs.name.c_str(), tally.refusal.c_str()));
    return Outcome::bad_input;
  }
  if (tally.transformed)
    report.note(
        format("georeference run: %s points, a handle per thread: longitude %.8f .. %.8f, latitude %.8f .. %.8f",
               group(tally.transformed).c_str(), tally.lon_min, tally.lon_max, tally.lat_min, tally.lat_max));
  if (tally.refused)
    report.note(format("georeference run: %s of %s points refused; first: %s", group(tally.refused).c_str(),
                       group(tally.points).c_str(), tally.refusal.c_str()));
  // A missing grid is mentioned in place of the undulation range, even if some chunks did get
  // values.
  if (!tally.grid_problem.empty())
    report.note(format("georeference run: no EGM96 undulation: %s", tally.grid_problem.c_str()));
  else if (tally.undulations)
    report.note(format("georeference run: EGM96 geoid undulation %.3f .. %.3f m over %s points", tally.n_min,
                       tally.n_max, group(tally.undulations).c_str()));
  report.note(speedup_note("georeference run", timing));
  return Outcome::ok;
}

// Leaves a row marked "skipped" and the reason as a note, so the stage does not silently vanish
// from the report.
Outcome skip_georeference_run(const std::string& why, Report& report) {
  Row row;
  row.stage = "georeference run";
  row.result = "skipped";
  report.rows.push_back(row);
  report.note("georeference run: skipped: " + why);
  return Outcome::skipped;
}

}  // namespace demo
