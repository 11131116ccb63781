// The status tables (each library its own numbers) and the small value sets
// of the exports' arguments.
using System;

namespace Vorda.Interop
{
    /// <summary>Statuses of the split families (vop_, vopi_, vopi2_).</summary>
    public enum SplitStatus
    {
        /// <summary>Every output and the state record are written.</summary>
        Ok = 0,
        /// <summary>A value beyond its limit, a bad span, more points than the run has left.</summary>
        BadArgument = 1,
        /// <summary>A buffer shorter than the call needs.</summary>
        TooSmall = 2,
        /// <summary>Two of the call's buffers overlap.</summary>
        Overlap = 3,
        /// <summary>The split state breaks an invariant.</summary>
        BadState = 4,
        /// <summary>An index or id out of range, or ids not increasing.</summary>
        BadIndex = 5,
    }

    /// <summary>Statuses of the quantized encoder.</summary>
    public enum QuantizeStatus
    {
        /// <summary>Every point was encoded.</summary>
        Ok = 0,
        /// <summary>A coordinate too far below the box minimum or beyond the largest count.</summary>
        OutOfRange = 1,
        /// <summary>A NaN coordinate, or a reconstruction off by more than 0.000112.</summary>
        Inexact = 2,
        /// <summary>A reconstruction more than 0.000051 above the box maximum.</summary>
        AboveBox = 3,
        /// <summary>An invalid argument.</summary>
        BadArgument = 4,
        /// <summary>The points buffer is shorter than the count.</summary>
        PointsTooSmall = 5,
        /// <summary>The output buffer is shorter than the count.</summary>
        OutTooSmall = 6,
    }

    /// <summary>Statuses of the E57 packer; how far packing got is told by the statistics.</summary>
    public enum E57PackStatus
    {
        /// <summary>The arguments are valid.</summary>
        Ok = 0,
        /// <summary>An invalid argument; nothing is written.</summary>
        BadArgument = 1,
    }

    /// <summary>Statuses of the index delta codec.</summary>
    public enum IndexDeltaStatus
    {
        /// <summary>Success.</summary>
        Ok = 0,
        /// <summary>A count out of range, an invalid span or result slot.</summary>
        BadArgument = 1,
        /// <summary>A buffer shorter than the call needs.</summary>
        TooSmall = 2,
        /// <summary>Two of the call's buffers overlap.</summary>
        Overlap = 3,
        /// <summary>A malformed stream.</summary>
        BadStream = 4,
        /// <summary>An index above 2^32 - 1 or not strictly rising.</summary>
        BadIndex = 5,
    }

    /// <summary>Statuses of the index packer.</summary>
    public enum Index32Status
    {
        /// <summary>Success, also for no indices.</summary>
        Ok = 0,
        /// <summary>No buffer for a non-zero count.</summary>
        NullIndices = 1,
        /// <summary>A length that does not fit the count.</summary>
        BadLength = 2,
        /// <summary>Packing only: an index above 2^32 - 1; the buffer is unchanged.</summary>
        TooWide = 3,
    }

    /// <summary>The axis of a split: the double at byte 8 * axis of a raw point.</summary>
    public enum Axis : uint
    {
        /// <summary>x.</summary>
        X = 0,
        /// <summary>y.</summary>
        Y = 1,
        /// <summary>z.</summary>
        Z = 2,
    }

    /// <summary>How the indexed splits map the i-th position of a call to a point.</summary>
    public enum IndexMode : uint
    {
        /// <summary>Position i is the point of indices[i] (ids[i]).</summary>
        Listed = 0,
        /// <summary>Run position P is record P (global id P).</summary>
        Sequential = 1,
    }

    /// <summary>Which combinations of invalid colour and intensity the E57 packer accepts.</summary>
    [Flags]
    public enum E57Accept : uint
    {
        /// <summary>Colour and intensity valid.</summary>
        Valid = 1,
        /// <summary>Colour invalid, intensity valid.</summary>
        NoColour = 2,
        /// <summary>Colour valid, intensity invalid.</summary>
        NoIntensity = 4,
        /// <summary>Both invalid.</summary>
        Neither = 8,
        /// <summary>Every combination.</summary>
        All = 15,
    }

    /// <summary>Kinds of coordinate reference system.</summary>
    public enum CrsKind
    {
        /// <summary>Longitude, latitude (and height).</summary>
        Geographic = 1,
        /// <summary>Easting, northing (and height).</summary>
        Projected = 2,
        /// <summary>Earth-centred X, Y, Z (EPSG:4978).</summary>
        Geocentric = 3,
    }

    /// <summary>The two ends of a transform.</summary>
    public enum CrsRole : uint
    {
        /// <summary>The system the points come from.</summary>
        Source = 0,
        /// <summary>The system the points go to.</summary>
        Target = 1,
    }
}
