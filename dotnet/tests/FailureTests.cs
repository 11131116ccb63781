// What the libraries refuse arrives as a VordaException naming the library,
// the export and the status; and the records' fields mean, by name, what the
// libraries make of them.
using System;
using System.Collections.Generic;
using Xunit;

namespace Vorda.Interop.Tests
{
    public class FailureTests
    {
        private static readonly RawPoint[] Points = ArgumentTests.MakePoints(100);
        private static readonly double[] BoxMin = { 0, 0, 0 }, BoxMax = { 10, 10, 10 };
        private const string Pq = "VordaPointQuantizeNative";

        public static IEnumerable<object[]> Refusals()
        {
            object[] Case(string library, string export, int status, string name, Action call) =>
                new object[] { library, export, status, name, call };
            yield return Case(Pq, "vop_block", 4, "BadState", () =>
            {
                var broken = new SplitState();  // never made by the library
                Split.Block(ref broken, Points.AsSpan(0, 1), default, new RawPoint[1], new RawPoint[1]);
            });
            yield return Case(Pq, "vop_init", 1, "BadArgument", () => Split.Init(-1, 0, Axis.X, 0));
            yield return Case(Pq, "vop_init", 1, "BadArgument", () => Split.Init(10, 0, (Axis)3, 0));
            yield return Case(Pq, "vop_block", 1, "BadArgument", () =>
            {
                SplitState state = Split.Init(2, 0, Axis.X, 0);
                Split.Block(ref state, Points.AsSpan(0, 3), default, new RawPoint[3], new RawPoint[3]);
            });
            yield return Case(Pq, "vop_block", 3, "Overlap", () =>
            {
                SplitState state = Split.Init(10, 0, Axis.X, 0);
                var halves = new RawPoint[10];
                Split.Block(ref state, Points.AsSpan(0, 5), default, halves, halves);
            });
            yield return Case(Pq, "vopi_gather", 5, "BadIndex", () => IndexedSplit.Gather(Points, new ulong[] { 3, 100 }, new RawPoint[2]));
            yield return Case(Pq, "vopi_memory", 5, "BadIndex", () =>
                IndexedSplit.Memory(Points, new ulong[] { 0, 1, 200 }, 1, Axis.X, 0, new RawPoint[1], new ulong[2]));
            yield return Case(Pq, "vopi2_validate", 5, "BadIndex", () => GlobalIdSplit.Validate(new ulong[] { 5, 5 }, 10));
            yield return Case(Pq, "vopi2_gather", 5, "BadIndex", () => GlobalIdSplit.Gather(Points, 50, new ulong[] { 49 }, new RawPoint[1]));
            yield return Case(Pq, "vopi2_gather", 1, "BadArgument", () => GlobalIdSplit.GatherSequential(Points, 50, 140, 20, new RawPoint[20]));
            yield return Case(Pq, "voq_encode_scalar", 4, "BadArgument", () =>
            {
                double e = 0;
                Quantizer.EncodeScalar(Points, BoxMax, BoxMin, new QuantizedPoint11[100], ref e);
            });
            yield return Case(Pq, "voq_encode_sse2", 4, "BadArgument", () =>
            {
                double e = double.NaN;
                Quantizer.EncodeSse2(Points, BoxMin, BoxMax, new QuantizedPoint14[100], ref e);
            });
            yield return Case("VordaE57PackNative", "voep_pack", 1, "BadArgument", () =>
                E57Pack.Pack(new E57Record[1], new RawPoint[1], (E57Accept)16));
            yield return Case("VordaIndexDeltaNative", "idd_encode", 5, "BadIndex", () => IndexDelta.Encode(new ulong[] { 4, 4 }, new byte[64]));
            yield return Case("VordaIndexDeltaNative", "idd_encode", 2, "TooSmall", () => IndexDelta.Encode(new ulong[] { 1, 2, 900 }, new byte[9]));
            yield return Case("VordaIndexDeltaNative", "idd_decode", 4, "BadStream", () =>
                IndexDelta.Decode(new byte[] { 1, 0, 2, 0, 5, 0, 0, 0 }, new ulong[1]));
            yield return Case("VordaIndex32Native", "id32_pack_sse2", 3, "TooWide", () => Index32.PackSse2(new ulong[] { 1, 1UL << 32 }));
            yield return Case("VordaGeoreferenceNative", "vg_create", 0, "Failed", () =>
                new GeoTransform(Reference.DataDir, 32632, 999999).Dispose());
            yield return Case("VordaGeoreferenceNative", "vg_create", 0, "Failed", () =>
                new GeoTransform(Reference.DataDir, 0, 4326).Dispose());
        }

        [Theory]
        [MemberData(nameof(Refusals))]
        public void RefusalsNameLibraryExportAndStatus(string library, string export, int status, string name, Action call)
        {
            var e = Assert.ThrowsAny<VordaException>(call);
            Assert.Equal((library, export, status, name), (e.Library, e.Export, e.Status, e.StatusName));
            Assert.False(string.IsNullOrEmpty(e.Detail));
            Assert.Contains(library, e.Message);
            Assert.Contains(name, e.Message);
        }

        [Fact]
        public void GeoreferenceFailuresCarryTheLibrarysMessage()
        {
            var e = Assert.Throws<VordaException>(() => new GeoTransform(Reference.DataDir, 0, 4326));
            Assert.Equal("Explicit data directory and positive EPSG codes are required", e.Detail);
            using (var geo = new GeoTransform(Reference.DataDir, 32632, 4326))
            {
                e = Assert.Throws<VordaException>(() => geo.Transform(double.NaN, 0, 0));
                Assert.Equal("Coordinates must be finite", e.Detail);
                e = Assert.Throws<VordaException>(() => geo.Egm96Undulation(200, 0));
                Assert.Equal("EGM96 requires WGS84 longitude/latitude degrees", e.Detail);
                e = Assert.Throws<VordaException>(() => geo.Axis(CrsRole.Target, 5));
                Assert.Equal("vg_axis_info", e.Export);
                Assert.Throws<ArgumentOutOfRangeException>(() => geo.Crs((CrsRole)2));
            }
        }

        [Fact]
        public void APointTheEncoderCannotTakeTellsWhichAndKeepsTheRecordsBefore()
        {
            RawPoint[] points = ArgumentTests.MakePoints(6);
            points[4].Y = double.NaN;
            var output = new QuantizedPoint14[6];
            double maxError = 0;
            var e = Assert.Throws<QuantizeException>(() => Quantizer.EncodeSse2(points, BoxMin, BoxMax, output, ref maxError));
            Assert.Equal((QuantizeStatus.Inexact, 4, 1), (e.QuantizeStatus, e.FailedIndex, e.FailedAxis));
            Assert.Equal(e.MaxError, maxError);
            Assert.Equal(4000u, output[4].X);      // the axis before the failing one
            Assert.Equal(0u, output[4].Y);
            Assert.Equal(3000u, output[3].X);
            Assert.Equal(0u, output[5].X);         // nothing after it
        }

        // The flags and colours by name through the packer: swapped members
        // in the layer would pack the other flag's meaning.
        [Theory]
        [InlineData(0, 0, 10, 20, 30, 40)]
        [InlineData(1, 0, 200, 200, 200, 40)]
        [InlineData(0, 1, 10, 20, 30, 0)]
        [InlineData(1, 1, 200, 200, 200, 0)]
        public void E57FlagsAndColoursKeepTheirMeaning(byte colourInvalid, byte intensityInvalid, byte red, byte green,
                                                         byte blue, byte intensity)
        {
            var record = new E57Record
            {
                X = 1.5, Y = -2.5, Z = 3.25, Intensity = 40, Red = 10, Green = 20, Blue = 30,
                ColourInvalid = colourInvalid, IntensityInvalid = intensityInvalid,
            };
            var points = new RawPoint[1];
            E57PackStats stats = E57Pack.Pack(new[] { record }, points);
            Assert.Equal((1, 1, 0), (stats.Consumed, stats.Packed, stats.Skipped));
            RawPoint p = points[0];
            Assert.Equal((1.5, -2.5, 3.25), (p.X, p.Y, p.Z));
            Assert.Equal((red, green, blue, intensity, (byte)0), (p.Red, p.Green, p.Blue, p.Intensity, p.Extra));
            Assert.Equal((1.5, -2.5, 3.25, 1.5, -2.5, 3.25), (stats.MinX, stats.MinY, stats.MinZ, stats.MaxX, stats.MaxY, stats.MaxZ));
        }

        [Fact]
        public void E57SkipsRejectsAndAccepts()
        {
            var records = new[]
            {
                new E57Record { X = 1, Intensity = 1 },
                new E57Record { PointInvalid = 1, X = double.NaN },
                new E57Record { X = 2, Intensity = 2, ColourInvalid = 1 },
                new E57Record { X = 3, Reserved1 = 1 },
            };
            var points = new RawPoint[4];
            E57PackStats all = E57Pack.Pack(records, points);
            Assert.Equal((3, 2, 1, 0), (all.Consumed, all.Packed, all.Skipped, all.Reserved));
            E57PackStats valid = E57Pack.Pack(records, points, E57Accept.Valid | E57Accept.NoIntensity);
            Assert.Equal((2, 1, 1), (valid.Consumed, valid.Packed, valid.Skipped));
            E57PackStats full = E57Pack.Pack(records, points.AsSpan(0, 1));
            Assert.Equal((1, 1), (full.Consumed, full.Packed));
        }

        // The state's members by name against what the run was made with and
        // what one block did to it.
        [Fact]
        public void SplitStateMembersTellTheRun()
        {
            SplitState state = Split.Init(100, 4, Axis.Y, 1.25);
            Assert.Equal((100L, 0L, 0L, 0L, 4u, 0u, Axis.Y, 1.25),
                         (state.Total, state.Processed, state.LowerCount, state.UpperCount, state.SampleCount,
                          state.SamplesTaken, state.Axis, state.SplitValue));
            Assert.Equal(12ul, state.NextSample);  // floor(100 * 1 / 8)
            var samples = new RawPoint[4];
            var lower = new RawPoint[30];
            var upper = new RawPoint[30];
            HalfCounts h = Split.Block(ref state, Points.AsSpan(0, 30), samples, lower, upper);
            // y = 1 + i * 0.01: below 1.25 for i < 25, positions 12 is a sample.
            Assert.Equal((30L, 1u, 24L, 5L), (state.Processed, state.SamplesTaken, state.LowerCount, state.UpperCount));
            Assert.Equal((24, 5), (h.Lower, h.Upper));
            Assert.Equal(37ul, state.NextSample);
            Assert.Equal(Points[12].Y, samples[0].Y);
            Assert.Equal(Points[25].Y, upper[0].Y);
        }

        [Fact]
        public void Index32ViewsAndLeavesARefusedBufferAlone()
        {
            ulong[] indices = { 7, 0xFFFFFFFF, 3 };
            Span<uint> packed = Index32.PackScalar(indices);
            Assert.Equal(new uint[] { 7, 0xFFFFFFFF, 3 }, packed.ToArray());
            Index32.UnpackScalar(indices);
            Assert.Equal(new ulong[] { 7, 0xFFFFFFFF, 3 }, indices);
            ulong[] wide = { 1, 1UL << 32 };
            Assert.Throws<VordaException>(() => Index32.PackScalar(wide));
            Assert.Equal(new ulong[] { 1, 1UL << 32 }, wide);
            var buffer = new ulong[2];
            Index32.Compact(buffer)[0] = 5;
            Index32.Compact(buffer)[1] = 6;
            Index32.UnpackSse2(buffer);
            Assert.Equal(new ulong[] { 5, 6 }, buffer);
        }

        [Fact]
        public void IndexDeltaRoundTripsAndTellsItsCount()
        {
            ulong[] list = { 10, 11, 12, 40, 70000 };
            var stream = new byte[IndexDelta.MaxStreamBytes(list.Length)];
            int length = IndexDelta.Encode(list, stream);
            Assert.Equal(list.Length, IndexDelta.DecodedCount(stream));
            var back = new ulong[list.Length];
            Assert.Equal(list.Length, IndexDelta.Decode(stream.AsSpan(0, length), back));
            Assert.Equal(list, back);
            // The decoder wants the exact length.
            var longer = new byte[length + 1];
            stream.AsSpan(0, length).CopyTo(longer);
            Assert.Equal("BadStream", Assert.Throws<VordaException>(() => IndexDelta.Decode(longer, back)).StatusName);
        }
    }
}
