// The records that cross the border, with the libraries' byte layouts. Each
// is a blittable struct (Pack = 1, primitive fields only), so a span of them
// is handed to a library as it is, pinned, with no copy.
using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    /// <summary>The 29-byte raw point: x, y, z (little-endian doubles), then red, green, blue,
    /// intensity and extra. Written by <see cref="E57Pack.Pack"/>, read by the splits and the
    /// quantized encoder.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct RawPoint
    {
        /// <summary>Bytes of one record.</summary>
        public const int Size = 29;

        /// <summary>Coordinate x (axis 0), byte 0.</summary>
        public double X;
        /// <summary>Coordinate y (axis 1), byte 8.</summary>
        public double Y;
        /// <summary>Coordinate z (axis 2), byte 16.</summary>
        public double Z;
        /// <summary>Byte 24.</summary>
        public byte Red;
        /// <summary>Byte 25.</summary>
        public byte Green;
        /// <summary>Byte 26.</summary>
        public byte Blue;
        /// <summary>Byte 27.</summary>
        public byte Intensity;
        /// <summary>Byte 28; 0 when packed from an E57 record.</summary>
        public byte Extra;
    }

    /// <summary>The 40-byte scan record given to <see cref="E57Pack.Pack"/>.</summary>
    /// <remarks>The two reserved bytes are fields of their own: an array field would make the
    /// struct non-blittable.</remarks>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct E57Record
    {
        /// <summary>Bytes of one record.</summary>
        public const int Size = 40;

        /// <summary>Byte 0; finite unless the point is skipped.</summary>
        public double X;
        /// <summary>Byte 8.</summary>
        public double Y;
        /// <summary>Byte 16.</summary>
        public double Z;
        /// <summary>Byte 24; a whole number 0..255 when valid.</summary>
        public double Intensity;
        /// <summary>Byte 32.</summary>
        public byte Red;
        /// <summary>Byte 33.</summary>
        public byte Green;
        /// <summary>Byte 34.</summary>
        public byte Blue;
        /// <summary>Byte 35: 0 or 1; 1 packs the colour as 200, 200, 200.</summary>
        public byte ColourInvalid;
        /// <summary>Byte 36: 0 or 1; 1 packs the intensity as 0.</summary>
        public byte IntensityInvalid;
        /// <summary>Byte 37: 0 or 1; 1 skips the record.</summary>
        public byte PointInvalid;
        /// <summary>Byte 38, must be 0.</summary>
        public byte Reserved0;
        /// <summary>Byte 39, must be 0.</summary>
        public byte Reserved1;
    }

    /// <summary>The 64-byte statistics of one pack call: the box of the points it packed
    /// (minima +infinity, maxima -infinity when none) and its counts.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct E57PackStats
    {
        /// <summary>Bytes of one record.</summary>
        public const int Size = 64;

#pragma warning disable CS0649 // written by the library
        private double minX, minY, minZ, maxX, maxY, maxZ;
        private int consumed, packed, skipped, reserved;
#pragma warning restore CS0649

        /// <summary>Smallest x packed.</summary>
        public double MinX => minX;
        /// <summary>Smallest y packed.</summary>
        public double MinY => minY;
        /// <summary>Smallest z packed.</summary>
        public double MinZ => minZ;
        /// <summary>Largest x packed.</summary>
        public double MaxX => maxX;
        /// <summary>Largest y packed.</summary>
        public double MaxY => maxY;
        /// <summary>Largest z packed.</summary>
        public double MaxZ => maxZ;
        /// <summary>Records packed or skipped; when below the records given and
        /// <see cref="Packed"/> is below the capacity, record <c>Consumed</c> was rejected.</summary>
        public int Consumed => consumed;
        /// <summary>Raw points written.</summary>
        public int Packed => packed;
        /// <summary>Records skipped because <see cref="E57Record.PointInvalid"/> was 1.</summary>
        public int Skipped => skipped;
        /// <summary>Always 0.</summary>
        public int Reserved => reserved;
    }

    /// <summary>The 64-byte progress of a split, made by <see cref="Split.Init"/> or by an
    /// in-memory split and advanced by the block calls. Only the library writes it; it must not
    /// be used by two calls at once.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct SplitState
    {
        /// <summary>Bytes of one record.</summary>
        public const int Size = 64;

#pragma warning disable CS0649 // written by the library
        private long total;
        private long processed;
        private ulong nextSample;
        private long lowerCount;
        private long upperCount;
        private uint sampleCount;
        private uint samplesTaken;
        private uint axis;
        private uint reserved;
        private double splitValue;
#pragma warning restore CS0649

        /// <summary>Points of the run, N.</summary>
        public long Total => total;
        /// <summary>Run positions consumed so far.</summary>
        public long Processed => processed;
        /// <summary>Position of the next sample; all ones when none is due.</summary>
        public ulong NextSample => nextSample;
        /// <summary>Points sent to the lower half so far.</summary>
        public long LowerCount => lowerCount;
        /// <summary>Points sent to the upper half so far.</summary>
        public long UpperCount => upperCount;
        /// <summary>Sample points of the run, S.</summary>
        public uint SampleCount => sampleCount;
        /// <summary>Sample points taken so far.</summary>
        public uint SamplesTaken => samplesTaken;
        /// <summary>The axis split on.</summary>
        public Axis Axis => (Axis)axis;
        /// <summary>Always 0.</summary>
        public uint Reserved => reserved;
        /// <summary>The split value, bit for bit as given.</summary>
        public double SplitValue => splitValue;
    }

    /// <summary>The 11-byte quantized record: x, y, z as big-endian 16-bit counts of 0.0001
    /// steps above the box minimum, then the colour, intensity and extra bytes.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct QuantizedPoint11
    {
        /// <summary>Bytes of one record, the encoder's stride.</summary>
        public const int Size = 11;
        /// <summary>The largest count.</summary>
        public const uint MaxCount = 0xFFFF;

        private byte x0, x1, y0, y1, z0, z1;
        /// <summary>Byte 6.</summary>
        public byte Red;
        /// <summary>Byte 7.</summary>
        public byte Green;
        /// <summary>Byte 8.</summary>
        public byte Blue;
        /// <summary>Byte 9.</summary>
        public byte Intensity;
        /// <summary>Byte 10.</summary>
        public byte Extra;

        /// <summary>Count of x, bytes 0..1.</summary>
        public uint X { get => Get(x0, x1); set => Set(value, out x0, out x1); }
        /// <summary>Count of y, bytes 2..3.</summary>
        public uint Y { get => Get(y0, y1); set => Set(value, out y0, out y1); }
        /// <summary>Count of z, bytes 4..5.</summary>
        public uint Z { get => Get(z0, z1); set => Set(value, out z0, out z1); }

        private static uint Get(byte high, byte low) => (uint)(high << 8 | low);

        private static void Set(uint value, out byte high, out byte low)
        {
            if (value > MaxCount)
                throw new ArgumentOutOfRangeException(nameof(value), value, "a 16-bit count is at most 65535");
            high = (byte)(value >> 8);
            low = (byte)value;
        }
    }

    /// <summary>The 14-byte quantized record: 24-bit big-endian counts.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct QuantizedPoint14
    {
        /// <summary>Bytes of one record, the encoder's stride.</summary>
        public const int Size = 14;
        /// <summary>The largest count.</summary>
        public const uint MaxCount = 0xFFFFFF;

        private byte x0, x1, x2, y0, y1, y2, z0, z1, z2;
        /// <summary>Byte 9.</summary>
        public byte Red;
        /// <summary>Byte 10.</summary>
        public byte Green;
        /// <summary>Byte 11.</summary>
        public byte Blue;
        /// <summary>Byte 12.</summary>
        public byte Intensity;
        /// <summary>Byte 13.</summary>
        public byte Extra;

        /// <summary>Count of x, bytes 0..2.</summary>
        public uint X { get => Get(x0, x1, x2); set => Set(value, out x0, out x1, out x2); }
        /// <summary>Count of y, bytes 3..5.</summary>
        public uint Y { get => Get(y0, y1, y2); set => Set(value, out y0, out y1, out y2); }
        /// <summary>Count of z, bytes 6..8.</summary>
        public uint Z { get => Get(z0, z1, z2); set => Set(value, out z0, out z1, out z2); }

        private static uint Get(byte high, byte middle, byte low) => (uint)(high << 16 | middle << 8 | low);

        private static void Set(uint value, out byte high, out byte middle, out byte low)
        {
            if (value > MaxCount)
                throw new ArgumentOutOfRangeException(nameof(value), value, "a 24-bit count is at most 16777215");
            high = (byte)(value >> 16);
            middle = (byte)(value >> 8);
            low = (byte)value;
        }
    }

    /// <summary>A point as the georeferencing library gives it: in visualization order
    /// (longitude or easting, latitude or northing, height; geocentric X, Y, Z).</summary>
    public readonly struct Coordinate
    {
        /// <summary>A coordinate of three values.</summary>
        public Coordinate(double x, double y, double z)
        {
            X = x;
            Y = y;
            Z = z;
        }

        /// <summary>Longitude, easting or geocentric X.</summary>
        public double X { get; }
        /// <summary>Latitude, northing or geocentric Y.</summary>
        public double Y { get; }
        /// <summary>Height or geocentric Z.</summary>
        public double Z { get; }

        /// <inheritdoc/>
        public override string ToString() => FormattableString.Invariant($"({X}, {Y}, {Z})");
    }
}
