// The indexed splits of VordaPointQuantizeNative over spans: the points stay
// where they are, the halves are written as 8-byte indices (vopi_) or global
// ids (vopi2_). Each export has a listed form (the positions come from an
// index or id span) and a sequential form (run position P is record P).
using System;

namespace Vorda.Interop
{
    /// <summary>The split over point indices (<c>vopi_gather</c>, <c>vopi_block</c>,
    /// <c>vopi_memory</c>).</summary>
    public static unsafe class IndexedSplit
    {
        /// <summary>The longest run of <see cref="Memory"/> and count of the gathers.</summary>
        public const int MemoryCapacity = 8388608;

        /// <summary>The interface version: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.vopi_abi_version();
            }
        }

        /// <summary>Copies record <c>indices[i]</c> of <paramref name="points"/> to
        /// <c>output[i]</c>.</summary>
        public static void Gather(ReadOnlySpan<RawPoint> points, ReadOnlySpan<ulong> indices, Span<RawPoint> output)
        {
            Platform.EnsureSupported();
            Checks.AtMost(indices.Length, MemoryCapacity, nameof(indices), "indices of one call:");
            Checks.AtLeast(output.Length, indices.Length, nameof(output), "points");
            fixed (RawPoint* p = points)
            fixed (ulong* i = indices)
            fixed (RawPoint* o = output)
                Checks.Split(Native.vopi_gather(p, PointsBytes(points), (ulong)points.Length, i,
                                                indices.Length * sizeof(ulong), (uint)indices.Length,
                                                (uint)IndexMode.Listed, o, Checks.Bytes(output.Length, RawPoint.Size)),
                             "vopi_gather");
        }

        /// <summary>Copies the first <paramref name="count"/> records of <paramref name="points"/>
        /// to <paramref name="output"/>.</summary>
        public static void GatherSequential(ReadOnlySpan<RawPoint> points, int count, Span<RawPoint> output)
        {
            Platform.EnsureSupported();
            Checks.Count(count, nameof(count));
            Checks.AtMost(count, MemoryCapacity, nameof(count), "points of one call:");
            Checks.AtLeast(points.Length, count, nameof(points), "points");
            Checks.AtLeast(output.Length, count, nameof(output), "points");
            fixed (RawPoint* p = points)
            fixed (RawPoint* o = output)
                Checks.Split(Native.vopi_gather(p, PointsBytes(points), (ulong)points.Length, null, 0, (uint)count,
                                                (uint)IndexMode.Sequential, o,
                                                Checks.Bytes(output.Length, RawPoint.Size)), "vopi_gather");
        }

        /// <summary>Continues a state made by <see cref="Split.Init"/> with the points of the next
        /// <c>indices.Length</c> run positions; <paramref name="lower"/> and <paramref name="upper"/>
        /// receive this block's halves as indices from element 0.</summary>
        public static HalfCounts Block(ref SplitState state, ReadOnlySpan<RawPoint> points, ReadOnlySpan<ulong> indices,
                                       Span<RawPoint> samples, Span<ulong> lower, Span<ulong> upper)
        {
            Platform.EnsureSupported();
            Checks.AtMost(indices.Length, Split.MaxBlockCount, nameof(indices), "indices of one block:");
            return BlockCore(ref state, points, indices, indices.Length, IndexMode.Listed, samples, lower, upper);
        }

        /// <summary>Continues a state made by <see cref="Split.Init"/> with the next
        /// <paramref name="count"/> run positions, run position P being record P: the whole run must
        /// lie in <paramref name="points"/>.</summary>
        public static HalfCounts BlockSequential(ref SplitState state, ReadOnlySpan<RawPoint> points, int count,
                                                 Span<RawPoint> samples, Span<ulong> lower, Span<ulong> upper)
        {
            Platform.EnsureSupported();
            Checks.Count(count, nameof(count));
            Checks.AtMost(count, Split.MaxBlockCount, nameof(count), "points of one block:");
            Checks.AtLeast(points.Length, state.Total, nameof(points), "points of the run");
            return BlockCore(ref state, points, default, count, IndexMode.Sequential, samples, lower, upper);
        }

        private static HalfCounts BlockCore(ref SplitState state, ReadOnlySpan<RawPoint> points,
                                            ReadOnlySpan<ulong> indices, int count, IndexMode mode,
                                            Span<RawPoint> samples, Span<ulong> lower, Span<ulong> upper)
        {
            Checks.AtLeast(samples.Length, state.SampleCount, nameof(samples), "samples of the run");
            Checks.AtLeast(lower.Length, count, nameof(lower), "indices");
            Checks.AtLeast(upper.Length, count, nameof(upper), "indices");
            SplitState before = state;
            fixed (SplitState* s = &state)
            fixed (RawPoint* p = points)
            fixed (ulong* i = indices)
            fixed (RawPoint* sm = samples)
            fixed (ulong* lo = lower)
            fixed (ulong* hi = upper)
                Checks.Split(Native.vopi_block(s, p, PointsBytes(points), (ulong)points.Length, i,
                                               indices.Length * sizeof(ulong), (uint)count, (uint)mode,
                                               sm, Checks.Bytes(samples.Length, RawPoint.Size),
                                               lo, Checks.Bytes(lower.Length, sizeof(ulong)),
                                               hi, Checks.Bytes(upper.Length, sizeof(ulong))), "vopi_block");
            return new HalfCounts(before, state);
        }

        /// <summary>Splits the run of <c>indices.Length</c> positions, position i being record
        /// <c>indices[i]</c>: <paramref name="halves"/> receives the lower indices, then the upper
        /// ones from <see cref="SplitState.LowerCount"/> on.</summary>
        public static SplitState Memory(ReadOnlySpan<RawPoint> points, ReadOnlySpan<ulong> indices, int sampleCount,
                                        Axis axis, double splitValue, Span<RawPoint> samples, Span<ulong> halves)
        {
            Platform.EnsureSupported();
            Checks.AtMost(indices.Length, MemoryCapacity, nameof(indices), "positions of one run:");
            return MemoryCore(points, indices, indices.Length, IndexMode.Listed, sampleCount, axis, splitValue,
                              samples, halves);
        }

        /// <summary>Splits the run of the first <paramref name="runCount"/> records.</summary>
        public static SplitState MemorySequential(ReadOnlySpan<RawPoint> points, int runCount, int sampleCount,
                                                  Axis axis, double splitValue, Span<RawPoint> samples,
                                                  Span<ulong> halves)
        {
            Platform.EnsureSupported();
            Checks.Count(runCount, nameof(runCount));
            Checks.AtMost(runCount, MemoryCapacity, nameof(runCount), "positions of one run:");
            Checks.AtLeast(points.Length, runCount, nameof(points), "points");
            return MemoryCore(points, default, runCount, IndexMode.Sequential, sampleCount, axis, splitValue,
                              samples, halves);
        }

        private static SplitState MemoryCore(ReadOnlySpan<RawPoint> points, ReadOnlySpan<ulong> indices, int runCount,
                                             IndexMode mode, int sampleCount, Axis axis, double splitValue,
                                             Span<RawPoint> samples, Span<ulong> halves)
        {
            Checks.Count(sampleCount, nameof(sampleCount));
            if (sampleCount > runCount)
                throw new ArgumentOutOfRangeException(nameof(sampleCount), sampleCount, "more samples than positions");
            Checks.AtLeast(samples.Length, sampleCount, nameof(samples), "samples");
            Checks.AtLeast(halves.Length, runCount - sampleCount, nameof(halves), "indices");
            SplitState state = default;
            fixed (RawPoint* p = points)
            fixed (ulong* i = indices)
            fixed (RawPoint* sm = samples)
            fixed (ulong* h = halves)
                Checks.Split(Native.vopi_memory(p, PointsBytes(points), (ulong)points.Length, i,
                                                indices.Length * sizeof(ulong), (uint)runCount, (uint)mode,
                                                (uint)sampleCount, (uint)axis, splitValue,
                                                sm, Checks.Bytes(samples.Length, RawPoint.Size),
                                                h, Checks.Bytes(halves.Length, sizeof(ulong)), &state), "vopi_memory");
            return state;
        }

        // The indexed splits want the points array's exact byte length.
        internal static ulong PointsBytes(ReadOnlySpan<RawPoint> points) => (ulong)points.Length * RawPoint.Size;
    }

    /// <summary>The split over a window of a global numbering, record j of the points having id
    /// <c>baseId + j</c> (<c>vopi2_validate</c>, <c>vopi2_gather</c>, <c>vopi2_block</c>). Listed
    /// ids must be strictly increasing and inside the window; the halves are written as global
    /// ids.</summary>
    public static unsafe class GlobalIdSplit
    {
        /// <summary>The interface version: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.vopi2_abi_version();
            }
        }

        /// <summary>Tests a whole id list: each id below <paramref name="limit"/> and greater than
        /// the one before (a block call tests its own ids only). Throws a
        /// <see cref="VordaException"/> with <c>BadIndex</c> when one is not.</summary>
        public static void Validate(ReadOnlySpan<ulong> ids, ulong limit)
        {
            Platform.EnsureSupported();
            Checks.AtMost(ids.Length, IndexedSplit.MemoryCapacity, nameof(ids), "ids of one call:");
            fixed (ulong* i = ids)
                Checks.Split(Native.vopi2_validate(i, ids.Length * sizeof(ulong), (uint)ids.Length, limit),
                             "vopi2_validate");
        }

        /// <summary>Copies the record of id <c>ids[i]</c> to <c>output[i]</c>.</summary>
        public static void Gather(ReadOnlySpan<RawPoint> points, long baseId, ReadOnlySpan<ulong> ids,
                                  Span<RawPoint> output)
        {
            Platform.EnsureSupported();
            Checks.AtMost(ids.Length, IndexedSplit.MemoryCapacity, nameof(ids), "ids of one call:");
            Checks.AtLeast(output.Length, ids.Length, nameof(output), "points");
            fixed (RawPoint* p = points)
            fixed (ulong* i = ids)
            fixed (RawPoint* o = output)
                Checks.Split(Native.vopi2_gather(p, IndexedSplit.PointsBytes(points), (ulong)points.Length, baseId, i,
                                                 ids.Length * sizeof(ulong), (uint)ids.Length, (uint)IndexMode.Listed,
                                                 0, o, Checks.Bytes(output.Length, RawPoint.Size)), "vopi2_gather");
        }

        /// <summary>Copies the records of ids <paramref name="firstId"/> ..
        /// <c>firstId + count - 1</c> to <paramref name="output"/>.</summary>
        public static void GatherSequential(ReadOnlySpan<RawPoint> points, long baseId, long firstId, int count,
                                            Span<RawPoint> output)
        {
            Platform.EnsureSupported();
            Checks.Count(count, nameof(count));
            Checks.AtMost(count, IndexedSplit.MemoryCapacity, nameof(count), "points of one call:");
            Checks.AtLeast(output.Length, count, nameof(output), "points");
            fixed (RawPoint* p = points)
            fixed (RawPoint* o = output)
                Checks.Split(Native.vopi2_gather(p, IndexedSplit.PointsBytes(points), (ulong)points.Length, baseId, null,
                                                 0, (uint)count, (uint)IndexMode.Sequential, firstId, o,
                                                 Checks.Bytes(output.Length, RawPoint.Size)), "vopi2_gather");
        }

        /// <summary>Continues a state made by <see cref="Split.Init"/> with the points of the next
        /// <c>ids.Length</c> ids.</summary>
        public static HalfCounts Block(ref SplitState state, ReadOnlySpan<RawPoint> points, long baseId,
                                       ReadOnlySpan<ulong> ids, Span<RawPoint> samples, Span<ulong> lower,
                                       Span<ulong> upper)
        {
            Platform.EnsureSupported();
            Checks.AtMost(ids.Length, Split.MaxBlockCount, nameof(ids), "ids of one block:");
            return BlockCore(ref state, points, baseId, ids, ids.Length, IndexMode.Listed, samples, lower, upper);
        }

        /// <summary>Continues a state made by <see cref="Split.Init"/> with the next
        /// <paramref name="count"/> run positions, a run position being its global id.</summary>
        public static HalfCounts BlockSequential(ref SplitState state, ReadOnlySpan<RawPoint> points, long baseId,
                                                 int count, Span<RawPoint> samples, Span<ulong> lower,
                                                 Span<ulong> upper)
        {
            Platform.EnsureSupported();
            Checks.Count(count, nameof(count));
            Checks.AtMost(count, Split.MaxBlockCount, nameof(count), "points of one block:");
            return BlockCore(ref state, points, baseId, default, count, IndexMode.Sequential, samples, lower, upper);
        }

        private static HalfCounts BlockCore(ref SplitState state, ReadOnlySpan<RawPoint> points, long baseId,
                                            ReadOnlySpan<ulong> ids, int count, IndexMode mode,
                                            Span<RawPoint> samples, Span<ulong> lower, Span<ulong> upper)
        {
            Checks.AtLeast(samples.Length, state.SampleCount, nameof(samples), "samples of the run");
            Checks.AtLeast(lower.Length, count, nameof(lower), "ids");
            Checks.AtLeast(upper.Length, count, nameof(upper), "ids");
            SplitState before = state;
            fixed (SplitState* s = &state)
            fixed (RawPoint* p = points)
            fixed (ulong* i = ids)
            fixed (RawPoint* sm = samples)
            fixed (ulong* lo = lower)
            fixed (ulong* hi = upper)
                Checks.Split(Native.vopi2_block(s, p, IndexedSplit.PointsBytes(points), (ulong)points.Length, baseId, i,
                                                ids.Length * sizeof(ulong), (uint)count, (uint)mode,
                                                sm, Checks.Bytes(samples.Length, RawPoint.Size),
                                                lo, Checks.Bytes(lower.Length, sizeof(ulong)),
                                                hi, Checks.Bytes(upper.Length, sizeof(ulong))), "vopi2_block");
            return new HalfCounts(before, state);
        }
    }
}
