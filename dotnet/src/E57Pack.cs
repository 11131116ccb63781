// VordaE57PackNative over spans. The export takes no length for its records:
// here the span's length is the record count, so a wrong count can no longer
// read past the host's array.
using System;

namespace Vorda.Interop
{
    /// <summary>The E57 record packer (<c>voep_pack</c>).</summary>
    public static unsafe class E57Pack
    {
        /// <summary>The most records of one call.</summary>
        public const int MaxRecords = 4096;
        /// <summary>The most points one call writes.</summary>
        public const int MaxCapacity = 4096;
        /// <summary>The colour byte written for an invalid colour.</summary>
        public const byte InvalidColour = 200;

        /// <summary>The interface version: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.voep_abi_version();
            }
        }

        /// <summary>Packs the acceptable <paramref name="records"/> into <paramref name="points"/>,
        /// at most <c>min(points.Length, 4096)</c> of them. Records with
        /// <see cref="E57Record.PointInvalid"/> set are skipped; packing stops before the first
        /// record that breaks a rule or is refused by <paramref name="accept"/>, and when the points
        /// are full. The statistics tell how far it got: a rejected record is record
        /// <see cref="E57PackStats.Consumed"/>.</summary>
        public static E57PackStats Pack(ReadOnlySpan<E57Record> records, Span<RawPoint> points,
                                        E57Accept accept = E57Accept.All)
        {
            Platform.EnsureSupported();
            Checks.AtMost(records.Length, MaxRecords, nameof(records), "records of one call:");
            if (points.IsEmpty)
                throw new ArgumentException("needs room for at least one point", nameof(points));
            Checks.Apart<E57Record, RawPoint>(records, points, nameof(points), "records");
            int capacity = Math.Min(points.Length, MaxCapacity);
            E57PackStats stats = default;
            E57Record nothing;  // the packer refuses a null records pointer even for no records
            fixed (E57Record* r = records)
            fixed (RawPoint* p = points)
                Checks.E57Pack(Native.voep_pack(r != null ? r : &nothing, (uint)records.Length, p,
                                                Checks.Bytes(points.Length, RawPoint.Size), (uint)accept, capacity,
                                                &stats), "voep_pack");
            return stats;
        }
    }
}
