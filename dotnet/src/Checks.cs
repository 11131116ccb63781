// The argument checks the safe API makes before a call, and the statuses it
// turns into exceptions after one.
using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    internal static class Checks
    {
        // A span of length elements of size bytes, as an int byte length. A
        // longer buffer than the call needs is always accepted, so a length
        // beyond int is passed as int.MaxValue: the library then uses less
        // than the span holds and never more.
        internal static int Bytes(int length, int size) => (int)Math.Min((long)length * size, int.MaxValue);

        internal static void AtMost(int length, int limit, string parameter, string what)
        {
            if (length > limit)
                throw new ArgumentException(what + " at most " + limit + ", not " + length, parameter);
        }

        internal static void AtLeast(int length, long needed, string parameter, string what)
        {
            if (length < needed)
                throw new ArgumentException("needs room for " + needed + " " + what + ", holds " + length, parameter);
        }

        internal static void Count(int value, string parameter)
        {
            if (value < 0)
                throw new ArgumentOutOfRangeException(parameter, value, "must not be negative");
        }

        internal static void Apart<TA, TB>(ReadOnlySpan<TA> a, ReadOnlySpan<TB> b, string parameter, string other)
            where TA : struct where TB : struct
        {
            if (MemoryMarshal.AsBytes(a).Overlaps(MemoryMarshal.AsBytes(b)))
                throw new ArgumentException("must not overlap " + other, parameter);
        }

        internal static void Split(int status, string export)
        {
            if (status != 0)
                throw new VordaException(Native.PointQuantizeLibrary, export, status, Name<SplitStatus>(status),
                                         Describe((SplitStatus)status));
        }

        internal static void IndexDelta(int status, string export)
        {
            if (status != 0)
                throw new VordaException(Native.IndexDeltaLibrary, export, status, Name<IndexDeltaStatus>(status),
                                         Describe((IndexDeltaStatus)status));
        }

        internal static void Index32(int status, string export)
        {
            if (status != 0)
                throw new VordaException(Native.Index32Library, export, status, Name<Index32Status>(status),
                                         Describe((Index32Status)status));
        }

        internal static void E57Pack(int status, string export)
        {
            if (status != 0)
                throw new VordaException(Native.E57PackLibrary, export, status, Name<E57PackStatus>(status),
                                         "an argument is invalid; nothing was written");
        }

        internal static string Name<T>(int status) where T : struct, Enum =>
            Enum.IsDefined(typeof(T), status) ? ((T)(object)status).ToString() : "Unknown";

        internal static string Describe(SplitStatus status)
        {
            switch (status)
            {
                case SplitStatus.BadArgument: return "a value beyond its limit, a bad span, or more points than the run has left";
                case SplitStatus.TooSmall: return "a buffer is shorter than the call needs";
                case SplitStatus.Overlap: return "two of the call's buffers overlap";
                case SplitStatus.BadState: return "the split state breaks an invariant (was it made by Split.Init or a whole-run split?)";
                case SplitStatus.BadIndex: return "an index or id out of range, or ids not strictly increasing";
                default: return "an unknown status";
            }
        }

        internal static string Describe(QuantizeStatus status)
        {
            switch (status)
            {
                case QuantizeStatus.OutOfRange: return "the coordinate lies beyond the counts of the box";
                case QuantizeStatus.Inexact: return "a NaN coordinate, or its reconstruction is off by more than 0.000112";
                case QuantizeStatus.AboveBox: return "the reconstruction lies more than 0.000051 above the box maximum";
                case QuantizeStatus.BadArgument: return "an argument is invalid (box bounds finite with minimum <= maximum, a finite non-negative maximum error)";
                case QuantizeStatus.PointsTooSmall: return "the points buffer is shorter than the count";
                case QuantizeStatus.OutTooSmall: return "the output buffer is shorter than the count";
                default: return "an unknown status";
            }
        }

        internal static string Describe(IndexDeltaStatus status)
        {
            switch (status)
            {
                case IndexDeltaStatus.BadArgument: return "a count out of range or an invalid span";
                case IndexDeltaStatus.TooSmall: return "a buffer is shorter than the call needs";
                case IndexDeltaStatus.Overlap: return "two of the call's buffers overlap";
                case IndexDeltaStatus.BadStream: return "the stream is malformed";
                case IndexDeltaStatus.BadIndex: return "an index above 2^32 - 1 or not strictly rising";
                default: return "an unknown status";
            }
        }

        internal static string Describe(Index32Status status)
        {
            switch (status)
            {
                case Index32Status.NullIndices: return "no buffer for a non-zero count";
                case Index32Status.BadLength: return "the length does not fit the count";
                case Index32Status.TooWide: return "an index exceeds 2^32 - 1; the buffer is unchanged";
                default: return "an unknown status";
            }
        }
    }
}
