// The safe API against the raw exports it wraps, on the same buffers: each
// pair runs in interleaved rounds, and each round's time per call is kept;
// min and median of the rounds are printed side by side with the ratio of
// the medians. Arguments other than a round count are ignored (the bench
// runner passes the C++ benchmarks' flags to every program).
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using Vorda.Interop;

static unsafe class Program
{
    static int rounds = 15;

    static void Main(string[] args)
    {
        foreach (string a in args)
            if (int.TryParse(a, out int r) && r > 0)
                rounds = r;
        Platform.EnsureSupported();

        var records = new E57Record[4096];
        for (int i = 0; i < records.Length; ++i)
            records[i] = new E57Record { X = i * 0.01, Y = i * 0.02, Z = 1, Intensity = i % 256, Red = (byte)i };
        var points = new RawPoint[4096];
        var halves = new RawPoint[4096];
        var samples = new RawPoint[64];
        var indices = Enumerable.Range(0, 16384).Select(i => (ulong)(i * 3)).ToArray();
        var stream = new byte[IndexDelta.MaxStreamBytes(indices.Length)];
        var small = new ulong[16];
        E57Pack.Pack(records, points);

        Console.WriteLine("{0,-34} {1,12} {2,12} {3,12} {4,12} {5,8}", "call (ns per call)", "raw min", "safe min",
                          "raw median", "safe median", "ratio");
        Compare("voep_pack, 4096 records",
            () =>
            {
                E57PackStats stats;
                fixed (E57Record* r = records)
                fixed (RawPoint* p = points)
                    Native.voep_pack(r, 4096, p, 29 * 4096, 15, 4096, &stats);
            },
            () => E57Pack.Pack(records, points));
        Compare("vop_memory, 4096 points",
            () =>
            {
                SplitState state;
                fixed (RawPoint* p = points)
                fixed (RawPoint* s = samples)
                fixed (RawPoint* h = halves)
                    Native.vop_memory(p, 29 * 4096, 4096, 64, 0, 20.0, s, 29 * 64, h, 29 * 4096, &state);
            },
            () => Split.Memory(points, 64, Axis.X, 20.0, samples, halves));
        Compare("idd_encode, 16384 indices",
            () =>
            {
                uint written;
                fixed (ulong* i = indices)
                fixed (byte* s = stream)
                    Native.idd_encode(i, 8 * 16384, 16384, s, stream.Length, &written);
            },
            () => IndexDelta.Encode(indices, stream));
        Compare("id32_pack_sse2 + unpack, 16 indices",
            () =>
            {
                fixed (ulong* i = small)
                {
                    Native.id32_pack_sse2(i, 8 * 16, 16);
                    Native.id32_unpack_sse2(i, 8 * 16, 16);
                }
            },
            () =>
            {
                Index32.PackSse2(small);
                Index32.UnpackSse2(small);
            });
    }

    // Rounds of raw and safe in turn, each round long enough (about 10 ms of
    // raw calls) for the clock.
    static void Compare(string name, Action raw, Action safe)
    {
        int n = Calibrate(raw, safe);
        var times = new[] { new List<double>(), new List<double>() };
        for (int r = 0; r < rounds; ++r)
            for (int k = 0; k < 2; ++k)
            {
                Action call = k == 0 ? raw : safe;
                var watch = Stopwatch.StartNew();
                for (int i = 0; i < n; ++i)
                    call();
                times[k].Add(watch.Elapsed.TotalMilliseconds * 1e6 / n);
            }
        double Median(List<double> t) => t.OrderBy(x => x).ElementAt(t.Count / 2);
        Console.WriteLine("{0,-34} {1,12:F1} {2,12:F1} {3,12:F1} {4,12:F1} {5,8:F3}", name, times[0].Min(), times[1].Min(),
                          Median(times[0]), Median(times[1]), Median(times[1]) / Median(times[0]));
    }

    static int Calibrate(Action raw, Action safe)
    {
        // Both through the JIT's tiers first: the runtime promotes a method
        // only after a quiet spell with no new code to compile, so calls and
        // pauses alternate until both run their final code.
        for (int pass = 0; pass < 8; ++pass)
        {
            var warm = Stopwatch.StartNew();
            while (warm.ElapsedMilliseconds < 100)
            {
                raw();
                safe();
            }
            System.Threading.Thread.Sleep(200);
        }
        Action call = raw;
        int n = 1;
        while (true)
        {
            var watch = Stopwatch.StartNew();
            for (int i = 0; i < n; ++i)
                call();
            if (watch.Elapsed.TotalMilliseconds >= 10)
                return n;
            n *= 2;
        }
    }
}
