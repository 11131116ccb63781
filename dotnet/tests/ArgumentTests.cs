// Every length the safe API checks, refused before the call with an
// ArgumentException that names the parameter; and the empty spans, which the
// API passes on as the libraries want them.
using System;
using System.Collections.Generic;
using Xunit;

namespace Vorda.Interop.Tests
{
    public class ArgumentTests
    {
        private static readonly RawPoint[] Points = MakePoints(100);
        private static readonly double[] BoxMin = { 0, 0, 0 }, BoxMax = { 10, 10, 10 };

        internal static RawPoint[] MakePoints(int n)
        {
            var points = new RawPoint[n];
            for (int i = 0; i < n; ++i)
                points[i] = new RawPoint { X = i * 0.1, Y = 1 + i * 0.01, Z = 2, Red = (byte)i, Blue = (byte)(255 - i) };
            return points;
        }

        private static void Block(int points, int samples, int lower, int upper)
        {
            SplitState state = Split.Init(100, 10, Axis.X, 5.0);
            Split.Block(ref state, new RawPoint[points], new RawPoint[samples], new RawPoint[lower], new RawPoint[upper]);
        }

        private static void Encode11(int points, int boxMin, int boxMax, int output)
        {
            double e = 0;
            Quantizer.EncodeScalar(new RawPoint[points], new double[boxMin], new double[boxMax],
                                   new QuantizedPoint11[output], ref e);
        }

        public static IEnumerable<object[]> Cases()
        {
            object[] Case(string parameter, Action call) => new object[] { parameter, call };
            yield return Case("points", () => Block(16385, 10, 16385, 16385));
            yield return Case("samples", () => Block(5, 9, 5, 5));
            yield return Case("lower", () => Block(5, 10, 4, 5));
            yield return Case("upper", () => Block(5, 10, 5, 4));
            yield return Case("sampleCount", () => Split.Init(10, -1, Axis.X, 0));
            yield return Case("sampleCount", () => Split.Memory(Points, 101, Axis.X, 0, new RawPoint[101], new RawPoint[0]));
            yield return Case("samples", () => Split.Memory(Points, 10, Axis.X, 0, new RawPoint[9], new RawPoint[90]));
            yield return Case("halves", () => Split.Memory(Points, 10, Axis.X, 0, new RawPoint[10], new RawPoint[89]));
            yield return Case("output", () => IndexedSplit.Gather(Points, new ulong[5], new RawPoint[4]));
            yield return Case("points", () => IndexedSplit.GatherSequential(Points, 101, new RawPoint[101]));
            yield return Case("output", () => IndexedSplit.GatherSequential(Points, 5, new RawPoint[4]));
            yield return Case("count", () => IndexedSplit.GatherSequential(Points, -1, new RawPoint[4]));
            yield return Case("indices", () =>
            {
                SplitState t = Split.Init(20000, 0, Axis.X, 0);
                IndexedSplit.Block(ref t, Points, new ulong[16385], new RawPoint[0], new ulong[16385], new ulong[16385]);
            });
            yield return Case("lower", () =>
            {
                SplitState t = Split.Init(100, 10, Axis.X, 0);
                IndexedSplit.Block(ref t, Points, new ulong[5], new RawPoint[10], new ulong[4], new ulong[5]);
            });
            yield return Case("points", () =>
            {
                SplitState t = Split.Init(101, 10, Axis.X, 0);
                IndexedSplit.BlockSequential(ref t, Points, 5, new RawPoint[10], new ulong[5], new ulong[5]);
            });
            yield return Case("upper", () =>
            {
                SplitState t = Split.Init(100, 10, Axis.X, 0);
                IndexedSplit.BlockSequential(ref t, Points, 5, new RawPoint[10], new ulong[5], new ulong[4]);
            });
            yield return Case("halves", () => IndexedSplit.Memory(Points, new ulong[50], 10, Axis.X, 0, new RawPoint[10], new ulong[39]));
            yield return Case("points", () => IndexedSplit.MemorySequential(Points, 101, 10, Axis.X, 0, new RawPoint[10], new ulong[91]));
            yield return Case("samples", () => IndexedSplit.MemorySequential(Points, 100, 10, Axis.X, 0, new RawPoint[9], new ulong[90]));
            yield return Case("output", () => GlobalIdSplit.Gather(Points, 0, new ulong[5], new RawPoint[4]));
            yield return Case("output", () => GlobalIdSplit.GatherSequential(Points, 0, 0, 5, new RawPoint[4]));
            yield return Case("samples", () =>
            {
                SplitState t = Split.Init(100, 10, Axis.X, 0);
                GlobalIdSplit.Block(ref t, Points, 0, new ulong[5], new RawPoint[9], new ulong[5], new ulong[5]);
            });
            yield return Case("lower", () =>
            {
                SplitState t = Split.Init(100, 10, Axis.X, 0);
                GlobalIdSplit.BlockSequential(ref t, Points, 0, 5, new RawPoint[10], new ulong[4], new ulong[5]);
            });
            yield return Case("ids", () => GlobalIdSplit.Validate(new ulong[IndexedSplit.MemoryCapacity + 1], 10));
            yield return Case("points", () => Encode11(32768, 3, 3, 32768));
            yield return Case("boxMin", () => Encode11(5, 2, 3, 5));
            yield return Case("boxMax", () => Encode11(5, 3, 4, 5));
            yield return Case("output", () => Encode11(5, 3, 3, 4));
            yield return Case("output", () =>
            {
                // The records written over the points they are made of.
                var bytes = new byte[29 * 10];
                double e = 0;
                Quantizer.EncodeSse2(System.Runtime.InteropServices.MemoryMarshal.Cast<byte, RawPoint>(bytes),
                                     BoxMin, BoxMax,
                                     System.Runtime.InteropServices.MemoryMarshal.Cast<byte, QuantizedPoint14>(bytes.AsSpan(1)),
                                     ref e);
            });
            yield return Case("records", () => E57Pack.Pack(new E57Record[4097], new RawPoint[10]));
            yield return Case("points", () => E57Pack.Pack(new E57Record[10], new RawPoint[0]));
            yield return Case("indices", () => IndexDelta.Encode(new ulong[0], new byte[8]));
            yield return Case("indices", () => IndexDelta.Encode(new ulong[16385], new byte[8]));
            yield return Case("stream", () => IndexDelta.Decode(new byte[7], new ulong[4]));
            yield return Case("indices", () => IndexDelta.Decode(new byte[] { 3, 0, 1, 0, 5, 0, 0, 0 }, new ulong[2]));
            yield return Case("dataDirectory", () => new GeoTransform(Reference.DataDir + "\0/elsewhere", 32632, 4326));
            yield return Case("dataDirectory", () => new GeoTransform(null, 32632, 4326));
        }

        [Theory]
        [MemberData(nameof(Cases))]
        public void ShortOrOversizedSpansAreRefusedByName(string parameter, Action call)
        {
            var e = Assert.ThrowsAny<ArgumentException>(call);
            Assert.Equal(parameter, e.ParamName);
        }

        // Empty spans are valid where the libraries take a count of 0; the
        // packer and the encoder want non-null buffers even then.
        [Fact]
        public void EmptySpansAreValidCalls()
        {
            E57PackStats stats = E57Pack.Pack(ReadOnlySpan<E57Record>.Empty, new RawPoint[1]);
            Assert.Equal((0, 0, 0), (stats.Consumed, stats.Packed, stats.Skipped));
            Assert.Equal(double.PositiveInfinity, stats.MinX);
            Assert.Equal(double.NegativeInfinity, stats.MaxZ);
            double e = 0.25;
            Quantizer.EncodeScalar(ReadOnlySpan<RawPoint>.Empty, BoxMin, BoxMax, Span<QuantizedPoint14>.Empty, ref e);
            Quantizer.EncodeSse2(ReadOnlySpan<RawPoint>.Empty, BoxMin, BoxMax, Span<QuantizedPoint11>.Empty, ref e);
            Assert.Equal(0.25, e);
            SplitState state = Split.Init(0, 0, Axis.Z, 1.0);
            HalfCounts h = Split.Block(ref state, default, default, default, default);
            Assert.Equal((0, 0), (h.Lower, h.Upper));
            Assert.Equal(0, Split.Memory(default, 0, Axis.X, 0, default, default).Total);
            IndexedSplit.Gather(Points, default, default);
            IndexedSplit.GatherSequential(default, 0, default);
            GlobalIdSplit.Validate(default, 0);
            Assert.Equal(0, Index32.PackScalar(default).Length);
            Index32.UnpackSse2(default);
        }

        // A buffer longer than a call needs is accepted and its excess bytes
        // are kept.
        [Fact]
        public void LongerOutputsKeepTheirExcess()
        {
            var records = new[] { new E57Record { X = 1, Y = 2, Z = 3, Intensity = 4 } };
            var points = new RawPoint[5000];
            points[1].Extra = 77;
            points[4999].Extra = 78;
            E57PackStats stats = E57Pack.Pack(records, points);
            Assert.Equal(1, stats.Packed);
            Assert.Equal((77, 78), (points[1].Extra, points[4999].Extra));
            var q = new QuantizedPoint11[3];
            q[2].Extra = 9;
            double e = 0;
            Quantizer.EncodeSse2(Points.AsSpan(0, 2), BoxMin, BoxMax, q, ref e);
            Assert.Equal(9, q[2].Extra);
        }
    }
}
