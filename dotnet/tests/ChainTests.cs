// The chain of chain_reference.c made again through the safe API, each
// result compared with what the C program got: byte for byte, and the
// records also field by field through the members' names.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text;
using Xunit;

namespace Vorda.Interop.Tests
{
    public sealed class Chain
    {
        private const int Records = 3000, ChunkSize = 1000, Samples = 64, Transformed = 16, MaxList = 16384;

        public readonly Dictionary<string, byte[]> Results = new Dictionary<string, byte[]>();
        // The typed records behind some results, for the field-by-field checks.
        public readonly Dictionary<string, Array> Typed = new Dictionary<string, Array>();

        private void Put(string name, byte[] data) => Results.Add(name, (byte[])data.Clone());
        private void Put(string name, int value) => Put(name, BitConverter.GetBytes(value));
        private void Put(string name, double value) => Put(name, BitConverter.GetBytes(value));
        private void PutText(string name, string text) => Put(name, Encoding.UTF8.GetBytes(text));

        private void Put<T>(string name, ReadOnlySpan<T> records) where T : unmanaged
        {
            Put(name, MemoryMarshal.AsBytes(records).ToArray());
            Typed[name] = records.ToArray();
        }

        private void Put<T>(string name, T record) where T : unmanaged => Put(name, new ReadOnlySpan<T>(new[] { record }));

        // The status of a call: 0, or the status its exception carries.
        private static int Status(Action call)
        {
            try
            {
                call();
                return 0;
            }
            catch (VordaException e)
            {
                return e.Status;
            }
        }

        // The georeferencing exports' 1 / 0 and their message.
        private void PutGeo(string name, Action call, bool withError = true)
        {
            string error = "";
            int ok = 1;
            try
            {
                call();
            }
            catch (VordaException e)
            {
                ok = 0;
                error = e.Detail;
            }
            Put(name, ok);
            if (withError)
                PutText(name + ".error", error);
        }

        public Chain()
        {
            E57Record[] records = Reference.Records<E57Record>("input.records");
            Assert.Equal(Records, records.Length);
            Put("input.records", new ReadOnlySpan<E57Record>(records));

            // 1. Pack in chunks; the box is the union of the chunks' boxes.
            var points = new RawPoint[Records];
            int n = 0;
            double[] boxMin = { 1e300, 1e300, 1e300 }, boxMax = { -1e300, -1e300, -1e300 };
            for (int c = 0; c < Records / ChunkSize; ++c)
            {
                E57PackStats stats = E57Pack.Pack(records.AsSpan(c * ChunkSize, ChunkSize), points.AsSpan(n, ChunkSize));
                Put("pack.status." + c, 0);
                Put("pack.stats." + c, stats);
                n += stats.Packed;
                boxMin[0] = Math.Min(boxMin[0], stats.MinX); boxMax[0] = Math.Max(boxMax[0], stats.MaxX);
                boxMin[1] = Math.Min(boxMin[1], stats.MinY); boxMax[1] = Math.Max(boxMax[1], stats.MaxY);
                boxMin[2] = Math.Min(boxMin[2], stats.MinZ); boxMax[2] = Math.Max(boxMax[2], stats.MaxZ);
            }
            points = points.AsSpan(0, n).ToArray();
            Put("pack.points", new ReadOnlySpan<RawPoint>(points));
            Put("pack.refused", Status(() => E57Pack.Pack(records.AsSpan(0, 1), points.AsSpan(0, 1), (E57Accept)16)));

            // 2. Split on x at the box's middle: streamed, in memory, indexed.
            double split = (boxMin[0] + boxMax[0]) / 2;
            var samples = new RawPoint[Samples];
            SplitState state = Split.Init(n, Samples, Axis.X, split);
            Put("split.init", 0);
            var lower = new RawPoint[ChunkSize];
            var upper = new RawPoint[ChunkSize];
            for (int b = 0, start = 0; start < n; ++b, start += ChunkSize)
            {
                int count = Math.Min(ChunkSize, n - start);
                HalfCounts h = Split.Block(ref state, points.AsSpan(start, count), samples, lower, upper);
                Put("split.block." + b, 0);
                Put("split.lower." + b, new ReadOnlySpan<RawPoint>(lower, 0, h.Lower));
                Put("split.upper." + b, new ReadOnlySpan<RawPoint>(upper, 0, h.Upper));
            }
            Put("split.samples", new ReadOnlySpan<RawPoint>(samples));
            Put("split.state", state);

            var halves = new RawPoint[n - Samples];
            state = Split.Memory(points, Samples, Axis.X, split, samples, halves);
            Put("memory.status", 0);
            Put("memory.samples", new ReadOnlySpan<RawPoint>(samples));
            Put("memory.halves", new ReadOnlySpan<RawPoint>(halves));
            Put("memory.state", state);
            int lowerCount = (int)state.LowerCount;

            var indexHalves = new ulong[n - Samples];
            state = IndexedSplit.MemorySequential(points, n, Samples, Axis.X, split, samples, indexHalves);
            Put("indexed.status", 0);
            Put("indexed.halves", new ReadOnlySpan<ulong>(indexHalves));
            Put("indexed.state", state);
            {
                const int count = 500;
                var lo = new ulong[count];
                var hi = new ulong[count];
                var gathered = new RawPoint[count];
                ReadOnlySpan<ulong> listed = indexHalves.AsSpan(0, count);
                IndexedSplit.Gather(points, listed, gathered);
                Put("gather.status", 0);
                Put("gather.out", new ReadOnlySpan<RawPoint>(gathered));

                state = Split.Init(count, 8, Axis.Y, 5000003.0);
                IndexedSplit.Block(ref state, points, listed, samples.AsSpan(0, 8), lo, hi);
                Put("vopi_block.status", 0);
                Put("vopi_block.state", state);
                Put("vopi_block.lower", new ReadOnlySpan<ulong>(lo));
                Put("vopi_block.upper", new ReadOnlySpan<ulong>(hi));

                const long baseId = 7000;
                ulong[] ids = listed.ToArray().Select(i => (ulong)baseId + i).ToArray();
                Put("vopi2.validate", Status(() => GlobalIdSplit.Validate(ids, (ulong)(baseId + n))));
                GlobalIdSplit.GatherSequential(points, baseId, baseId + 100, 40, gathered);
                Put("vopi2.gather.status", 0);
                Put("vopi2.gather.out", new ReadOnlySpan<RawPoint>(gathered, 0, 40));
                state = Split.Init(count, 8, Axis.Z, 103.0);
                GlobalIdSplit.Block(ref state, points, baseId, ids, samples.AsSpan(0, 8), lo, hi);
                Put("vopi2.block.status", 0);
                Put("vopi2.block.state", state);
                Put("vopi2.block.lower", new ReadOnlySpan<ulong>(lo));
                Put("vopi2.block.upper", new ReadOnlySpan<ulong>(hi));
            }

            // 3. Quantize: the samples at stride 14 on both paths, the lower
            // half at stride 11, and a box too small for the points.
            {
                var q14 = new QuantizedPoint14[Samples];
                foreach (string path in new[] { "scalar", "sse2" })
                {
                    double maxError = 0.0;
                    if (path == "scalar")
                        Quantizer.EncodeScalar(samples, boxMin, boxMax, q14, ref maxError);
                    else
                        Quantizer.EncodeSse2(samples, boxMin, boxMax, q14, ref maxError);
                    Put("quantize14." + path, 0);
                    Put("quantize14." + path + ".records", new ReadOnlySpan<QuantizedPoint14>(q14));
                    Put("quantize14." + path + ".max_error", maxError);
                }
                ReadOnlySpan<RawPoint> lowerHalf = halves.AsSpan(0, lowerCount);
                var q11 = new QuantizedPoint11[lowerCount];
                double error = 0.0;
                Quantizer.EncodeSse2(lowerHalf, boxMin, boxMax, q11, ref error);
                Put("quantize11.status", 0);
                Put("quantize11.records", new ReadOnlySpan<QuantizedPoint11>(q11));
                Put("quantize11.max_error", error);

                double[] smallMax = { boxMax[0], boxMin[1] + 1.0, boxMax[2] };
                q11 = new QuantizedPoint11[lowerCount];
                error = 0.0;
                var failure = Assert.Throws<QuantizeException>(
                    () => Quantizer.EncodeScalar(halves.AsSpan(0, lowerCount), boxMin, smallMax, q11, ref error));
                Assert.Equal(failure.MaxError, error);
                Put("quantize.above.status", failure.Status);
                Put("quantize.above.index", failure.FailedIndex);
                Put("quantize.above.axis", failure.FailedAxis);
                Put("quantize.above.max_error", error);
                Put("quantize.above.records", new ReadOnlySpan<QuantizedPoint11>(q11));
            }

            // 4. The lower half's indices through the delta codec and back.
            {
                int count = Math.Min(lowerCount, MaxList);
                ReadOnlySpan<ulong> list = indexHalves.AsSpan(0, count);
                var stream = new byte[IndexDelta.MaxStreamBytes(count)];
                int written = IndexDelta.Encode(list, stream);
                Put("idd.encode", 0);
                Put("idd.written", written);
                stream = stream.AsSpan(0, written).ToArray();
                Put("idd.stream", stream);
                var decoded = new ulong[count];
                int decodedCount = IndexDelta.Decode(stream, decoded);
                Put("idd.decode", 0);
                Put("idd.count", decodedCount);
                Put("idd.indices", new ReadOnlySpan<ulong>(decoded));
                stream[2] = 9;
                Put("idd.bad_stream", Status(() => IndexDelta.Decode(stream, decoded)));
            }

            // 5. The upper half's indices packed to 32 bits in place, widened.
            {
                ulong[] buffer = indexHalves.AsSpan(lowerCount).ToArray();
                Index32.PackSse2(buffer);
                Put("id32.pack_sse2", 0);
                Put("id32.packed", new ReadOnlySpan<ulong>(buffer));
                Index32.UnpackScalar(buffer);
                Put("id32.unpack_scalar", 0);
                Index32.PackScalar(buffer);
                Put("id32.pack_scalar", 0);
                Index32.UnpackSse2(buffer);
                Put("id32.unpack_sse2", 0);
                Put("id32.unpacked", new ReadOnlySpan<ulong>(buffer));
                buffer[0] = 1UL << 32;
                Put("id32.too_wide", Status(() => Index32.PackScalar(buffer)));
            }

            // 6. The samples to WGS 84, the queries, EGM96.
            GeoTransform geo = null;
            PutGeo("vg.create", () => geo = new GeoTransform(Reference.DataDir, 32632, 4326));
            Assert.True(geo != null, "vg_create on the UTF-8 data directory: " + Encoding.UTF8.GetString(Results["vg.create.error"]));
            using (geo)
            {
                var xyz = new double[3 * Transformed];
                for (int i = 0; i < Transformed; ++i)
                {
                    Coordinate c = default;
                    RawPoint p = samples[i];
                    PutGeo("vg.transform." + i, () => c = geo.Transform(p.X, p.Y, p.Z), false);
                    xyz[3 * i] = c.X;
                    xyz[3 * i + 1] = c.Y;
                    xyz[3 * i + 2] = c.Z;
                }
                Put("vg.transform.xyz", new ReadOnlySpan<double>(xyz));
                PutGeo("vg.transform.refused", () => geo.Transform(1e30, 0.0, 0.0));
                foreach (CrsRole role in new[] { CrsRole.Source, CrsRole.Target })
                {
                    string w = "vg.crs." + (int)role;
                    CrsInfo crs = geo.Crs(role);
                    Put(w, 1);
                    Put(w + ".facts", new ReadOnlySpan<int>(new[] { (int)crs.Kind, crs.AxisCount }));
                    Put(w + ".units", new ReadOnlySpan<double>(crs.AxisUnits.ToArray()));
                    Put(w + ".area", new ReadOnlySpan<double>(new[] { crs.West, crs.South, crs.East, crs.North }));
                    PutText(w + ".name", crs.Name);
                    AxisInfo axis = geo.Axis(role, 1);
                    Put("vg.axis." + (int)role, 1);
                    PutText("vg.axis." + (int)role + ".text", axis.UnitName + "/" + axis.Direction);
                    Put("vg.axis." + (int)role + ".factor", axis.UnitFactor);
                }
                OperationInfo operation = geo.Operation();
                Put("vg.operation", 1);
                PutText("vg.operation.name", operation.Name);
                Put("vg.operation.accuracy", operation.Accuracy);
                double undulation = 0;
                PutGeo("vg.egm96", () => undulation = geo.Egm96Undulation(9.0, 45.1));
                Put("vg.egm96.value", undulation);
            }
            Assert.True(geo.Handle.IsClosed, "disposing the transform releases its handle");
            PutGeo("vg.create.bad", () => new GeoTransform(Reference.DataDir, 32632, 999999));
        }
    }

    public class ChainTests : IClassFixture<Chain>
    {
        private readonly Chain chain;

        public ChainTests(Chain chain) => this.chain = chain;

        [Theory]
        [InlineData("pack.")]
        [InlineData("split.")]
        [InlineData("memory.")]
        [InlineData("indexed.")]
        [InlineData("gather.")]
        [InlineData("vopi_block.")]
        [InlineData("vopi2.")]
        [InlineData("quantize")]
        [InlineData("idd.")]
        [InlineData("id32.")]
        [InlineData("vg.")]
        public void ResultsEqualTheCCalls(string prefix)
        {
            var names = Reference.Entries.Keys.Where(k => k.StartsWith(prefix, StringComparison.Ordinal)).ToList();
            Assert.NotEmpty(names);
            foreach (string name in names)
            {
                Assert.True(chain.Results.TryGetValue(name, out byte[] ours), name + ": not made through the layer");
                byte[] c = Reference.Entries[name];
                int at = 0;
                while (at < Math.Min(ours.Length, c.Length) && ours[at] == c[at])
                    ++at;
                Assert.True(at == ours.Length && at == c.Length,
                            $"{name}: {c.Length} bytes from C, {ours.Length} through the layer, first difference at byte {at}");
            }
        }

        [Fact]
        public void EveryResultHasACounterpart()
        {
            var ours = chain.Results.Keys.Where(k => !k.StartsWith("layout.", StringComparison.Ordinal));
            var theirs = Reference.Entries.Keys.Where(k => !k.StartsWith("layout.", StringComparison.Ordinal) && k != "constants");
            Assert.Equal(theirs.OrderBy(k => k, StringComparer.Ordinal), ours.OrderBy(k => k, StringComparer.Ordinal));
        }

        // The records the layer returned, read member by member, against the
        // fields of C's records at C's offsets.
        [Fact]
        public void RecordsReadByNameEqualTheCFields()
        {
            var types = new HashSet<Type>();
            foreach (var entry in chain.Typed)
            {
                Array records = entry.Value;
                Type type = records.GetType().GetElementType();
                if (type == typeof(ulong) || type == typeof(double) || type == typeof(int))
                    continue;
                typeof(ChainTests).GetMethod(nameof(Match), System.Reflection.BindingFlags.NonPublic |
                                                            System.Reflection.BindingFlags.Static)
                    .MakeGenericMethod(type).Invoke(null, new object[] { entry.Key, records });
                types.Add(type);
            }
            Assert.Equal(new[] { "E57PackStats", "E57Record", "QuantizedPoint11", "QuantizedPoint14", "RawPoint", "SplitState" },
                         types.Select(t => t.Name).OrderBy(t => t, StringComparer.Ordinal));
        }

        private static void Match<T>(string name, T[] records) where T : unmanaged =>
            Reference.FieldsMatch<T>(name, records, Reference.Entry(name));
    }
}
