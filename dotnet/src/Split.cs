// The streaming and in-memory splits of VordaPointQuantizeNative over spans.
// A split divides a run of N points into S evenly spaced samples and two
// halves on either side of a split value along one axis.
using System;

namespace Vorda.Interop
{
    /// <summary>How many entries a block call wrote to each half.</summary>
    public readonly struct HalfCounts
    {
        internal HalfCounts(SplitState before, SplitState after)
        {
            Lower = (int)(after.LowerCount - before.LowerCount);
            Upper = (int)(after.UpperCount - before.UpperCount);
        }

        /// <summary>Entries written to the lower output, from element 0.</summary>
        public int Lower { get; }

        /// <summary>Entries written to the upper output, from element 0.</summary>
        public int Upper { get; }
    }

    /// <summary>The streaming split (<c>vop_init</c>, <c>vop_block</c>) and the whole-run split in
    /// memory (<c>vop_memory</c>), over raw point records.</summary>
    public static unsafe class Split
    {
        /// <summary>The largest sample count of a run.</summary>
        public const int MaxSampleCount = 32767;
        /// <summary>The most points of one block call.</summary>
        public const int MaxBlockCount = 16384;
        /// <summary>The most points of one <see cref="Memory"/> call.</summary>
        public const int MemoryCapacity = 16777216;

        /// <summary>The interface version of the split families: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.vop_abi_version();
            }
        }

        /// <summary>A fresh state for a run of <paramref name="total"/> points with
        /// <paramref name="sampleCount"/> samples (<c>vop_init</c>).</summary>
        public static SplitState Init(long total, int sampleCount, Axis axis, double splitValue)
        {
            Platform.EnsureSupported();
            Checks.Count(sampleCount, nameof(sampleCount));
            SplitState state = default;
            Checks.Split(Native.vop_init(&state, total, (uint)sampleCount, (uint)axis, splitValue), "vop_init");
            return state;
        }

        /// <summary>Consumes the next <c>points.Length</c> points of the run (<c>vop_block</c>).
        /// <paramref name="samples"/> is the run's whole sample array, given to every block call;
        /// <paramref name="lower"/> and <paramref name="upper"/> receive this block's halves from
        /// element 0. A failed call leaves the state as it was.</summary>
        public static HalfCounts Block(ref SplitState state, ReadOnlySpan<RawPoint> points, Span<RawPoint> samples,
                                       Span<RawPoint> lower, Span<RawPoint> upper)
        {
            Platform.EnsureSupported();
            Checks.AtMost(points.Length, MaxBlockCount, nameof(points), "points of one block:");
            Checks.AtLeast(samples.Length, state.SampleCount, nameof(samples), "samples of the run");
            Checks.AtLeast(lower.Length, points.Length, nameof(lower), "points");
            Checks.AtLeast(upper.Length, points.Length, nameof(upper), "points");
            SplitState before = state;
            fixed (SplitState* s = &state)
            fixed (RawPoint* p = points)
            fixed (RawPoint* sm = samples)
            fixed (RawPoint* lo = lower)
            fixed (RawPoint* hi = upper)
                Checks.Split(Native.vop_block(s, p, Checks.Bytes(points.Length, RawPoint.Size), (uint)points.Length,
                                              sm, Checks.Bytes(samples.Length, RawPoint.Size),
                                              lo, Checks.Bytes(lower.Length, RawPoint.Size),
                                              hi, Checks.Bytes(upper.Length, RawPoint.Size)), "vop_block");
            return new HalfCounts(before, state);
        }

        /// <summary>Splits a whole run held in memory (<c>vop_memory</c>): the
        /// <paramref name="sampleCount"/> samples go to <paramref name="samples"/>, the lower half to
        /// <paramref name="halves"/> from element 0 and the upper half right behind it, at
        /// <see cref="SplitState.LowerCount"/>.</summary>
        /// <returns>The finished state, as a streaming split of the same run would leave it.</returns>
        public static SplitState Memory(ReadOnlySpan<RawPoint> points, int sampleCount, Axis axis, double splitValue,
                                        Span<RawPoint> samples, Span<RawPoint> halves)
        {
            Platform.EnsureSupported();
            Checks.Count(sampleCount, nameof(sampleCount));
            Checks.AtMost(points.Length, MemoryCapacity, nameof(points), "points of one run:");
            if (sampleCount > points.Length)
                throw new ArgumentOutOfRangeException(nameof(sampleCount), sampleCount, "more samples than points");
            Checks.AtLeast(samples.Length, sampleCount, nameof(samples), "samples");
            Checks.AtLeast(halves.Length, points.Length - sampleCount, nameof(halves), "points");
            SplitState state = default;
            fixed (RawPoint* p = points)
            fixed (RawPoint* sm = samples)
            fixed (RawPoint* h = halves)
                Checks.Split(Native.vop_memory(p, Checks.Bytes(points.Length, RawPoint.Size), (uint)points.Length,
                                               (uint)sampleCount, (uint)axis, splitValue,
                                               sm, Checks.Bytes(samples.Length, RawPoint.Size),
                                               h, Checks.Bytes(halves.Length, RawPoint.Size), &state), "vop_memory");
            return state;
        }
    }
}
