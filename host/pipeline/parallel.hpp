// The host's worker threads and the work it spreads over them, and the
// streaming mode. Every piece of work is cut into tasks whose results land in
// slots of their own and are put together in task order afterwards, so the
// output bytes do not depend on how many threads ran or which task finished
// first.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stages.hpp"

struct Transform;

namespace demo {

// A fixed set of threads. The calling thread is worker 0 and takes tasks too,
// so one worker means no thread is started and the work runs exactly as a
// serial loop would.
class Workers {
 public:
  explicit Workers(unsigned threads);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()) + 1; }
  // Runs task(worker, i) for every i in [0, count) and returns when all are
  // done. Tasks are handed out in order of i. The first exception a task
  // throws is thrown here once the others have finished.
  void run(size_t count, const std::function<void(unsigned worker, size_t task)>& task);
  // Starts job(worker) once on every helper thread (not on the calling one)
  // and returns at once; the next run() or settle() waits for it.
  void start_each(std::function<void(unsigned worker)> job);
  void settle();

 private:
  struct Shared;
  void serve(unsigned worker);
  std::unique_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// The process's workers: one until a ThreadScope sets them up.
Workers& workers();
// Starts `threads` workers (0: all cores) for its lifetime; at its end it
// waits for their work and releases their georeferencing handles, while
// PROJ is still whole (its own statics go at exit, before those of a host
// that made its first handle after them).
class ThreadScope {
 public:
  explicit ThreadScope(unsigned threads);
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
};
unsigned all_cores();

// "--threads N": 1 .. 1024; 0 stands for all cores.
bool parse_threads(const char* text, unsigned& threads, std::string& why);

// The time of a parallel stage: its wall time, the threads' time inside the
// library calls summed, and what one thread would have needed, estimated
// from a first piece of the work run alone (unit_s: seconds per point or
// index on one thread; negative until measured).
struct Timing {
  std::chrono::steady_clock::duration busy{}, wall{};
  double one_thread_s = 0, unit_s = -1;
  double busy_s() const { return std::chrono::duration<double>(busy).count(); }
  double wall_s() const { return std::chrono::duration<double>(wall).count(); }
  void add(const Timing& t) {
    busy += t.busy;
    wall += t.wall;
    one_thread_s += t.one_thread_s;
  }
};
// "quantize halves 14.2 ms on 15 threads, 11.3x the one-thread time".
std::string speedup_note(const char* what, const Timing& t);

// ---- Encoding in chunks ----------------------------------------------------

using Encoder = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, const double*, const double*, uint8_t*, int32_t,
                            double*, int32_t*, int32_t*);

// The first failure of an encoding, in point order.
struct EncodeFailure {
  int32_t rc = 0;
  int64_t point = -1;  // position in the set, or -1 when the call failed as a whole
  int32_t axis = -1;
  uint64_t call_start = 0;  // first point of the failing call
};

// Encodes `count` RawPoints into `stride`-byte records at `out`, 32767 points
// a call, the calls spread over the workers. Raises max_error by the largest
// error of all calls; returns the first failure in point order (rc 0: none).
EncodeFailure encode_chunks(Encoder encoder, const uint8_t* points, uint64_t count, int32_t stride,
                            const double* box_min, const double* box_max, uint8_t* out, double& max_error,
                            Timing& timing);

// ---- Index lists -----------------------------------------------------------

// What went wrong with a list, in list order; empty when every list held.
struct ListFailure {
  size_t list = 0;
  std::string what;
  bool failed() const { return !what.empty(); }
};

// Compresses each list with idd_encode and appends the streams, in list order,
// to `streams` and their lengths to `lengths`; counts the forms (by the
// header's width byte) in forms[0..8].
ListFailure encode_lists(const uint64_t* indices, const uint32_t* sizes, size_t lists, std::vector<uint8_t>& streams,
                         std::vector<uint32_t>& lengths, uint64_t forms[9], Timing& timing);
// Decodes the streams (back to back, of the given lengths) and compares them
// with the lists.
ListFailure decode_lists(const uint64_t* indices, const uint32_t* sizes, size_t lists, const uint8_t* streams,
                         const uint32_t* lengths, Timing& timing);
// Narrows every list in place with id32_pack_sse2 and widens it again.
ListFailure pack_lists(const uint64_t* indices, const uint32_t* sizes, size_t lists, Timing& timing);

// ---- Georeferencing every point ---------------------------------------------

// One Transform per worker, each made on the thread that uses it.
class GeoHandles {
 public:
  GeoHandles(std::string data_dir, int32_t source_epsg);
  ~GeoHandles();
  // Makes worker 0's handle (on the calling thread); false with the reason
  // when no handle can be made here.
  bool open(std::string& why);
  Transform* get(unsigned worker, std::string& why);
  const std::string& data_dir() const { return data_dir_; }
  int32_t epsg() const { return epsg_; }

 private:
  std::string data_dir_;
  int32_t epsg_;
  std::vector<Transform*> handles_;
  std::vector<std::string> why_;
};
// Making a handle takes tens of milliseconds, and several at once queue
// behind one another inside PROJ (15 threads: half a second), so the helper
// threads make theirs while the calling thread packs the input. The stages
// then take the handles from here.
void prepare_georeference(const GeoOptions& options);
GeoHandles& georeference_handles(const GeoOptions& options);

// Whether a refusal of vg_transform_xyz says the point, not the library, is at
// fault (it lies outside the area of use): `error` is the library's text.
bool is_data_refusal(const char* error);

// What georeferencing a run gives: sums and extremes, so the same for any cut.
struct GeoTally {
  uint64_t points = 0, transformed = 0, refused = 0, undulations = 0;
  double lon_min = INFINITY, lon_max = -INFINITY, lat_min = INFINITY, lat_max = -INFINITY;
  double n_min = INFINITY, n_max = -INFINITY;
  int64_t first_refused = -1, first_fault = -1;  // run positions
  std::string refusal, fault, grid_problem;
  void add(const GeoTally& t);
};

// Carries `count` points (run positions first .. first + count - 1) to WGS 84
// and takes the EGM96 undulation at each, in chunks over the workers.
// `strict`: every refusal is a fault (points known to lie inside the CRS).
void georeference_points(GeoHandles& handles, const uint8_t* points, uint64_t count, uint64_t first, bool strict,
                         GeoTally& tally, Timing& timing);
// The table row and notes of a georeferenced run; the outcome it calls for
// (bad input when every point lies outside the CRS's area of use).
Outcome report_georeference_run(const GeoTally& tally, const Timing& timing, const GeoOptions& options,
                                const CrsCheck& crs, Report& report);
// The row and note of a run that cannot be georeferenced here.
Outcome skip_georeference_run(const std::string& why, Report& report);

// ---- Streaming --------------------------------------------------------------

// Above this many records (4 GB of 40-byte E57Records) a run streams by
// itself: an in-memory run keeps 29 bytes per packed point besides one
// batch's buffers, so it would hold some 2.9 GB.
constexpr uint64_t kStreamAboveRecords = 100000000;

struct PipelineOptions {
  bool spill = false;         // streamed: the packed points wait in a temporary file, not in memory
  uint32_t batch_blocks = 0;  // blocks of the second pass's batches; 0: by the number of threads
  uint32_t axis = 0;
  int64_t samples = -1;  // -1: 16384, at most one point in 64
  GeoOptions geo;
  CrsCheck crs;
  std::string out;  // empty: nothing written (else a folder prepare_output made ready)
};

// A run, in memory or streamed: packs the input, then splits, quantizes,
// compresses and georeferences it batch by batch, writing the halves to
// options.out as they are made. Keeps the sample array and the buffers of one
// batch of blocks; the packed points wait between the two passes in `run`
// or, with options.spill, in an unlinked temporary file ($TMPDIR, else
// /tmp). Writes the output folder only when the run succeeds; a failed run
// removes the files it began. `run` receives the run's counts and box (and,
// in memory, its points), `files` the names written, `input_read` whether the
// input was read whole. The outputs are the same bytes for either mode, any
// batch size and any number of threads.
Outcome run_pipeline(RecordSource& source, const PipelineOptions& options, Run& run, std::vector<std::string>& files,
                     bool& input_read, Report& report, Progress& progress);

// Whether a run of `source` streams without being asked to: decided on the
// records the source will yield (RecordSource::expected_records), not on the
// bytes of a file, since an E57 record can take less than a bit of one. A
// source that cannot tell (a pipe) streams.
bool streams_by_itself(const RecordSource& source);
// "run: 10,000,000 records in 2.71 s (3.69 M records/s), peak memory 690 MB,
// in memory, 15 threads"
std::string run_note(const Report& report, double seconds, bool streaming);

// Peak resident memory of the process so far, in bytes.
uint64_t peak_rss();

}  // namespace demo
