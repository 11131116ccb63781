// The interop layer against the libraries themselves: every struct's size
// against the size exports, then the chain of chain_reference.c made again
// through the C# declarations, each result compared byte for byte with what
// the C program got. A wrong field order, a missing Pack = 1, a parameter of
// the wrong width or a mismarshalled text shows as a difference here.
//
// usage: mono vorda_interop_test.exe REFERENCE_FILE DATA_DIR
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Vorda.Interop;

static class InteropTest
{
    const int Records = 3000, Chunk = 1000, Samples = 64, Raw = 29, Transformed = 16, MaxList = 16384;

    static int failures;
    static readonly List<KeyValuePair<string, byte[]>> results = new List<KeyValuePair<string, byte[]>>();

    static void Check(bool ok, string what)
    {
        if (!ok)
        {
            Console.Error.WriteLine("FAILED: " + what);
            ++failures;
        }
    }

    // ---- The bytes of values, as the C program stores them -----------------

    static byte[] BytesOf<T>(T[] array, int count) where T : struct
    {
        int size = Marshal.SizeOf(typeof(T));
        byte[] bytes = new byte[size * count];
        GCHandle pin = GCHandle.Alloc(array, GCHandleType.Pinned);
        try { if (count > 0) Marshal.Copy(pin.AddrOfPinnedObject(), bytes, 0, bytes.Length); }
        finally { pin.Free(); }
        return bytes;
    }

    static byte[] BytesOf<T>(T value) where T : struct { return BytesOf(new T[] { value }, 1); }

    static T[] ArrayOf<T>(byte[] bytes) where T : struct
    {
        T[] array = new T[bytes.Length / Marshal.SizeOf(typeof(T))];
        GCHandle pin = GCHandle.Alloc(array, GCHandleType.Pinned);
        try { Marshal.Copy(bytes, 0, pin.AddrOfPinnedObject(), bytes.Length); }
        finally { pin.Free(); }
        return array;
    }

    static T[] Slice<T>(T[] array, int start, int count)
    {
        T[] part = new T[count];
        Array.Copy(array, start, part, 0, count);
        return part;
    }

    // A copy: the C program wrote the bytes out at this point of the chain.
    static void Put(string name, byte[] data)
    {
        results.Add(new KeyValuePair<string, byte[]>(name, (byte[])data.Clone()));
    }
    static void Put(string name, int value) { Put(name, BitConverter.GetBytes(value)); }
    static void Put(string name, uint value) { Put(name, BitConverter.GetBytes(value)); }
    static void Put(string name, double value) { Put(name, BitConverter.GetBytes(value)); }
    static void PutText(string name, byte[] buffer)
    {
        Put(name, Encoding.UTF8.GetBytes(GeoreferenceNative.Text(buffer)));
    }

    static List<KeyValuePair<string, byte[]>> ReadEntries(string path)
    {
        var entries = new List<KeyValuePair<string, byte[]>>();
        using (var reader = new BinaryReader(File.OpenRead(path)))
        {
            while (reader.BaseStream.Position < reader.BaseStream.Length)
            {
                string name = Encoding.UTF8.GetString(reader.ReadBytes(reader.ReadInt32()));
                entries.Add(new KeyValuePair<string, byte[]>(name, reader.ReadBytes(reader.ReadInt32())));
            }
        }
        return entries;
    }

    // ---- The checks ------------------------------------------------------

    // Catches a struct whose managed layout differs from the record: a field
    // dropped or widened, or padding where Pack = 1 was forgotten.
    static void Sizes()
    {
        Check(Marshal.SizeOf(typeof(RawPoint)) == PointQuantizeNative.vop_raw_point_size(), "RawPoint vs vop_raw_point_size");
        Check(Marshal.SizeOf(typeof(RawPoint)) == PointQuantizeNative.voq_raw_point_size(), "RawPoint vs voq_raw_point_size");
        Check(Marshal.SizeOf(typeof(SplitState)) == PointQuantizeNative.vop_state_size(), "SplitState vs vop_state_size");
        Check(Marshal.SizeOf(typeof(E57Record)) == E57PackNative.voep_point_size(), "E57Record vs voep_point_size");
        Check(Marshal.SizeOf(typeof(E57PackStats)) == E57PackNative.voep_stats_size(), "E57PackStats vs voep_stats_size");
        Check(Marshal.SizeOf(typeof(QuantizedPoint11)) == QuantizedPoint11.Size, "QuantizedPoint11 is 11 bytes");
        Check(Marshal.SizeOf(typeof(QuantizedPoint14)) == QuantizedPoint14.Size, "QuantizedPoint14 is 14 bytes");
        Check(sizeof(ulong) == PointQuantizeNative.vopi_index_size(), "index vs vopi_index_size");
        Check(sizeof(ulong) == Index32Native.id32_expanded_bytes(), "index vs id32_expanded_bytes");
        Check(sizeof(uint) == Index32Native.id32_compact_bytes(), "compact index vs id32_compact_bytes");
        Check(RawPoint.Size == Marshal.SizeOf(typeof(RawPoint)) && SplitState.Size == Marshal.SizeOf(typeof(SplitState))
              && E57Record.Size == Marshal.SizeOf(typeof(E57Record)) && E57PackStats.Size == Marshal.SizeOf(typeof(E57PackStats)),
              "the Size constants");
        // The quantized records' accessors read big-endian counts.
        var q = new QuantizedPoint14 { X0 = 1, X1 = 2, X2 = 3 };
        Check(q.X == 0x010203, "QuantizedPoint14.X is big-endian");
        var r = new QuantizedPoint11 { Z0 = 0xAB, Z1 = 0xCD };
        Check(r.Z == 0xABCD, "QuantizedPoint11.Z is big-endian");
    }

    static void Chain(E57Record[] records, string dataDir)
    {
        Put("constants", BytesOf(new int[] {
            PointQuantizeNative.vop_abi_version(), PointQuantizeNative.vop_state_size(),
            PointQuantizeNative.vop_raw_point_size(), PointQuantizeNative.vop_memory_capacity(),
            PointQuantizeNative.vopi_abi_version(), PointQuantizeNative.vopi_index_size(),
            PointQuantizeNative.vopi_memory_capacity(), PointQuantizeNative.vopi2_abi_version(),
            PointQuantizeNative.voq_abi_version(), PointQuantizeNative.voq_raw_point_size(),
            E57PackNative.voep_abi_version(), E57PackNative.voep_point_size(),
            E57PackNative.voep_stats_size(), IndexDeltaNative.idd_abi_version(),
            IndexDeltaNative.idd_max_count(), IndexDeltaNative.idd_header_bytes(),
            Index32Native.id32_abi_version(), Index32Native.id32_expanded_bytes(),
            Index32Native.id32_compact_bytes() }, 19));

        // 1. Pack.
        Put("input.records", BytesOf(records, records.Length));
        var points = new RawPoint[Records];
        int n = 0;
        double[] boxMin = { 1e300, 1e300, 1e300 }, boxMax = { -1e300, -1e300, -1e300 };
        for (int c = 0; c < Records / Chunk; ++c)
        {
            var chunk = new RawPoint[Chunk];
            E57PackStats stats;
            var s = E57PackNative.voep_pack(Slice(records, c * Chunk, Chunk), Chunk, chunk, Raw * Chunk,
                                            E57Accept.All, Chunk, out stats);
            Put("pack.status." + c, (int)s);
            Put("pack.stats." + c, BytesOf(stats));
            Array.Copy(chunk, 0, points, n, stats.Packed);
            n += stats.Packed;
            boxMin[0] = Math.Min(boxMin[0], stats.MinX); boxMax[0] = Math.Max(boxMax[0], stats.MaxX);
            boxMin[1] = Math.Min(boxMin[1], stats.MinY); boxMax[1] = Math.Max(boxMax[1], stats.MaxY);
            boxMin[2] = Math.Min(boxMin[2], stats.MinZ); boxMax[2] = Math.Max(boxMax[2], stats.MaxZ);
        }
        points = Slice(points, 0, n);
        Put("pack.points", BytesOf(points, n));
        {
            E57PackStats stats;
            Put("pack.refused", (int)E57PackNative.voep_pack(records, 1, points, Raw, (E57Accept)16, 1, out stats));
        }

        // 2. Split.
        double split = (boxMin[0] + boxMax[0]) / 2;
        var state = new SplitState();
        var samples = new RawPoint[Samples];
        Put("split.init", (int)PointQuantizeNative.vop_init(ref state, n, Samples, 0, split));
        var lower = new RawPoint[Chunk];
        var upper = new RawPoint[Chunk];
        for (int b = 0, start = 0; start < n; ++b, start += Chunk)
        {
            int count = Math.Min(Chunk, n - start);
            long l0 = state.LowerCount, u0 = state.UpperCount;
            Put("split.block." + b, (int)PointQuantizeNative.vop_block(ref state, Slice(points, start, count),
                Raw * count, (uint)count, samples, Raw * Samples, lower, Raw * Chunk, upper, Raw * Chunk));
            Put("split.lower." + b, BytesOf(lower, (int)(state.LowerCount - l0)));
            Put("split.upper." + b, BytesOf(upper, (int)(state.UpperCount - u0)));
        }
        Put("split.samples", BytesOf(samples, Samples));
        Put("split.state", BytesOf(state));

        var halves = new RawPoint[n - Samples];
        Put("memory.status", (int)PointQuantizeNative.vop_memory(points, Raw * n, (uint)n, Samples, 0, split,
            samples, Raw * Samples, halves, Raw * (n - Samples), out state));
        Put("memory.samples", BytesOf(samples, Samples));
        Put("memory.halves", BytesOf(halves, n - Samples));
        Put("memory.state", BytesOf(state));
        int lowerCount = (int)state.LowerCount;

        var indexHalves = new ulong[n - Samples];
        Put("indexed.status", (int)PointQuantizeNative.vopi_memory(points, (ulong)(Raw * n), (ulong)n, null, 0,
            (uint)n, IndexMode.Sequential, Samples, 0, split, samples, Raw * Samples,
            indexHalves, 8 * (n - Samples), out state));
        Put("indexed.halves", BytesOf(indexHalves, n - Samples));
        Put("indexed.state", BytesOf(state));
        {
            const int count = 500;
            var lo = new ulong[count];
            var hi = new ulong[count];
            var gathered = new RawPoint[count];
            var listed = Slice(indexHalves, 0, count);
            Put("gather.status", (int)PointQuantizeNative.vopi_gather(points, (ulong)(Raw * n), (ulong)n,
                listed, 8 * count, count, IndexMode.Listed, gathered, Raw * count));
            Put("gather.out", BytesOf(gathered, count));

            PointQuantizeNative.vop_init(ref state, count, 8, 1, 5000003.0);
            Put("vopi_block.status", (int)PointQuantizeNative.vopi_block(ref state, points, (ulong)(Raw * n),
                (ulong)n, listed, 8 * count, count, IndexMode.Listed, samples, Raw * 8,
                lo, 8 * count, hi, 8 * count));
            Put("vopi_block.state", BytesOf(state));
            Put("vopi_block.lower", BytesOf(lo, count));
            Put("vopi_block.upper", BytesOf(hi, count));

            const long baseId = 7000;
            var ids = new ulong[count];
            for (int i = 0; i < count; ++i) ids[i] = (ulong)baseId + listed[i];
            Put("vopi2.validate", (int)PointQuantizeNative.vopi2_validate(ids, 8 * count, count, (ulong)(baseId + n)));
            Put("vopi2.gather.status", (int)PointQuantizeNative.vopi2_gather(points, (ulong)(Raw * n), (ulong)n,
                baseId, null, 0, 40, IndexMode.Sequential, baseId + 100, gathered, Raw * 40));
            Put("vopi2.gather.out", BytesOf(gathered, 40));
            PointQuantizeNative.vop_init(ref state, count, 8, 2, 103.0);
            Put("vopi2.block.status", (int)PointQuantizeNative.vopi2_block(ref state, points, (ulong)(Raw * n),
                (ulong)n, baseId, ids, 8 * count, count, IndexMode.Listed, samples, Raw * 8,
                lo, 8 * count, hi, 8 * count));
            Put("vopi2.block.state", BytesOf(state));
            Put("vopi2.block.lower", BytesOf(lo, count));
            Put("vopi2.block.upper", BytesOf(hi, count));
        }

        // 3. Quantize.
        {
            double maxError;
            int failedIndex, failedAxis;
            var q14 = new QuantizedPoint14[Samples];
            foreach (string path in new[] { "scalar", "sse2" })
            {
                maxError = 0.0;
                var s = path == "scalar"
                    ? PointQuantizeNative.voq_encode_scalar(samples, Raw * Samples, Samples, 14, boxMin, boxMax,
                          q14, 14 * Samples, ref maxError, out failedIndex, out failedAxis)
                    : PointQuantizeNative.voq_encode_sse2(samples, Raw * Samples, Samples, 14, boxMin, boxMax,
                          q14, 14 * Samples, ref maxError, out failedIndex, out failedAxis);
                Put("quantize14." + path, (int)s);
                Put("quantize14." + path + ".records", BytesOf(q14, Samples));
                Put("quantize14." + path + ".max_error", maxError);
            }
            var lowerHalf = Slice(halves, 0, lowerCount);
            var q11 = new QuantizedPoint11[lowerCount];
            maxError = 0.0;
            Put("quantize11.status", (int)PointQuantizeNative.voq_encode_sse2(lowerHalf, Raw * lowerCount,
                lowerCount, 11, boxMin, boxMax, q11, 11 * lowerCount, ref maxError, out failedIndex, out failedAxis));
            Put("quantize11.records", BytesOf(q11, lowerCount));
            Put("quantize11.max_error", maxError);

            double[] smallMax = { boxMax[0], boxMin[1] + 1.0, boxMax[2] };
            q11 = new QuantizedPoint11[lowerCount];
            maxError = 0.0;
            Put("quantize.above.status", (int)PointQuantizeNative.voq_encode_scalar(lowerHalf, Raw * lowerCount,
                lowerCount, 11, boxMin, smallMax, q11, 11 * lowerCount, ref maxError, out failedIndex, out failedAxis));
            Put("quantize.above.index", failedIndex);
            Put("quantize.above.axis", failedAxis);
            Put("quantize.above.max_error", maxError);
            Put("quantize.above.records", BytesOf(q11, lowerCount));
        }

        // 4. Index delta codec.
        {
            int count = Math.Min(lowerCount, MaxList);
            var list = Slice(indexHalves, 0, count);
            var stream = new byte[8 + 4 * (count - 1)];
            uint written, decodedCount;
            Put("idd.encode", (int)IndexDeltaNative.idd_encode(list, 8L * count, count, stream, stream.Length, out written));
            Put("idd.written", written);
            stream = Slice(stream, 0, (int)written);
            Put("idd.stream", stream);
            var decoded = new ulong[count];
            Put("idd.decode", (int)IndexDeltaNative.idd_decode(stream, written, decoded, 8L * count, out decodedCount));
            Put("idd.count", decodedCount);
            Put("idd.indices", BytesOf(decoded, count));
            stream[2] = 9;
            Put("idd.bad_stream", (int)IndexDeltaNative.idd_decode(stream, written, decoded, 8L * count, out decodedCount));
        }

        // 5. Index packer, in place.
        {
            int count = n - Samples - lowerCount;
            var buffer = Slice(indexHalves, lowerCount, count);
            Put("id32.pack_sse2", (int)Index32Native.id32_pack_sse2(buffer, 8L * count, (ulong)count));
            Put("id32.packed", BytesOf(buffer, count));
            Put("id32.unpack_scalar", (int)Index32Native.id32_unpack_scalar(buffer, 8L * count, (ulong)count));
            Put("id32.pack_scalar", (int)Index32Native.id32_pack_scalar(buffer, 8L * count, (ulong)count));
            Put("id32.unpack_sse2", (int)Index32Native.id32_unpack_sse2(buffer, 8L * count, (ulong)count));
            Put("id32.unpacked", BytesOf(buffer, count));
            buffer[0] = 1UL << 32;
            Put("id32.too_wide", (int)Index32Native.id32_pack_scalar(buffer, 8L * count, (ulong)count));
        }

        // 6. Georeferencing.
        {
            var error = new byte[256];
            TransformHandle handle;
            int created = GeoreferenceNative.vg_create(GeoreferenceNative.Utf8z(dataDir), 32632, 4326,
                                                       out handle, error, error.Length);
            Put("vg.create", created);
            PutText("vg.create.error", error);
            Check(created == 1, "vg_create on the UTF-8 data directory: " + GeoreferenceNative.Text(error));
            if (created == 1)
            {
                using (handle)
                {
                    var xyz = new double[3 * Transformed];
                    for (int i = 0; i < Transformed; ++i)
                        Put("vg.transform." + i, GeoreferenceNative.vg_transform_xyz(handle, samples[i].X, samples[i].Y,
                            samples[i].Z, out xyz[3 * i], out xyz[3 * i + 1], out xyz[3 * i + 2], error, error.Length));
                    Put("vg.transform.xyz", BytesOf(xyz, xyz.Length));
                    Put("vg.transform.refused", GeoreferenceNative.vg_transform_xyz(handle, 1e30, 0.0, 0.0,
                        out xyz[0], out xyz[1], out xyz[2], error, error.Length));
                    PutText("vg.transform.refused.error", error);
                    for (uint which = 0; which < 2; ++which)
                    {
                        int kind, axes;
                        double factor;
                        var units = new double[3];
                        var area = new double[4];
                        var crs = new byte[128];
                        var unit = new byte[32];
                        var direction = new byte[32];
                        Put("vg.crs." + which, GeoreferenceNative.vg_crs_info(handle, which, out kind, out axes,
                            units, area, crs, crs.Length));
                        Put("vg.crs." + which + ".facts", BytesOf(new int[] { kind, axes }, 2));
                        Put("vg.crs." + which + ".units", BytesOf(units, 3));
                        Put("vg.crs." + which + ".area", BytesOf(area, 4));
                        PutText("vg.crs." + which + ".name", crs);
                        Put("vg.axis." + which, GeoreferenceNative.vg_axis_info(handle, which, 1, out factor,
                            unit, unit.Length, direction, direction.Length));
                        Put("vg.axis." + which + ".text", Encoding.UTF8.GetBytes(
                            GeoreferenceNative.Text(unit) + "/" + GeoreferenceNative.Text(direction)));
                        Put("vg.axis." + which + ".factor", factor);
                    }
                    var operation = new byte[256];
                    double accuracy, undulation;
                    Put("vg.operation", GeoreferenceNative.vg_operation_info(handle, operation, operation.Length, out accuracy));
                    PutText("vg.operation.name", operation);
                    Put("vg.operation.accuracy", accuracy);
                    Put("vg.egm96", GeoreferenceNative.vg_egm96_undulation(handle, 9.0, 45.1, out undulation, error, error.Length));
                    PutText("vg.egm96.error", error);
                    Put("vg.egm96.value", undulation);
                }
                Check(handle.IsClosed, "disposing the TransformHandle releases it");
            }
            TransformHandle bad;
            Put("vg.create.bad", GeoreferenceNative.vg_create(GeoreferenceNative.Utf8z(dataDir), 32632, 999999,
                                                              out bad, error, error.Length));
            PutText("vg.create.bad.error", error);
            Check(bad == null || bad.IsInvalid, "a failed vg_create gives an invalid handle");
        }
    }

    // Catches a handle carried to another thread, as an await continuation
    // would: the library must refuse it there and keep working on its own
    // thread.
    static void ThreadRule(string dataDir)
    {
        var error = new byte[256];
        TransformHandle handle;
        if (GeoreferenceNative.vg_create(GeoreferenceNative.Utf8z(dataDir), 32632, 4326, out handle,
                                         error, error.Length) != 1)
        {
            Check(false, "vg_create for the thread rule: " + GeoreferenceNative.Text(error));
            return;
        }
        using (handle)
        {
            double x, y, z;
            int elsewhere = -1;
            string message = null;
            var other = new Thread(() =>
            {
                var text = new byte[256];
                double ox, oy, oz;
                elsewhere = GeoreferenceNative.vg_transform_xyz(handle, 500000.0, 5000000.0, 0.0,
                                                                out ox, out oy, out oz, text, text.Length);
                message = GeoreferenceNative.Text(text);
            });
            other.Start();
            other.Join();
            Check(elsewhere == 0 && message == "Each worker thread must own its own transform context",
                  "another thread is refused: " + message);
            Check(GeoreferenceNative.vg_transform_xyz(handle, 500000.0, 5000000.0, 0.0, out x, out y, out z,
                                                      error, error.Length) == 1,
                  "the owner thread still transforms: " + GeoreferenceNative.Text(error));
        }
    }

    static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: vorda_interop_test.exe REFERENCE_FILE DATA_DIR");
            return 2;
        }
        string dataDir = args[1];
        // The directory's name is not ASCII on purpose: the texts must cross
        // as UTF-8.
        Check(Encoding.UTF8.GetByteCount(dataDir) != dataDir.Length, "the data directory's name is not ASCII");

        var reference = ReadEntries(args[0]);
        var input = reference.Find(e => e.Key == "input.records").Value;
        if (input == null || input.Length != Records * E57Record.Size)
        {
            Console.Error.WriteLine("FAILED: no input records in " + args[0]);
            return 1;
        }

        Sizes();
        Chain(ArrayOf<E57Record>(input), dataDir);
        ThreadRule(dataDir);

        var ours = new Dictionary<string, byte[]>();
        foreach (var e in results) ours[e.Key] = e.Value;
        foreach (var e in reference)
        {
            byte[] mine;
            if (!ours.TryGetValue(e.Key, out mine))
            {
                Check(false, e.Key + ": not made through the interop layer");
                continue;
            }
            ours.Remove(e.Key);
            int at = 0;
            while (at < Math.Min(mine.Length, e.Value.Length) && mine[at] == e.Value[at]) ++at;
            Check(at == mine.Length && at == e.Value.Length,
                  string.Format("{0}: {1} bytes from C, {2} through the interop layer, first difference at byte {3}",
                                e.Key, e.Value.Length, mine.Length, at));
        }
        foreach (var key in ours.Keys) Check(false, key + ": not made by the C program");

        Console.WriteLine("{0} results compared with the C calls, {1} failures", reference.Count, failures);
        return failures == 0 ? 0 : 1;
    }
}
