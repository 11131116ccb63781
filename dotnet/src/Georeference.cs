// VordaGeoreferenceNative as a disposable object. The texts cross as UTF-8
// both ways: PROJ opens the data directory as UTF-8 on every system, where
// the default string marshalling would give Windows' ANSI code page.
using System;
using System.Text;

namespace Vorda.Interop
{
    /// <summary>Facts about one end of a transform.</summary>
    public sealed class CrsInfo
    {
        internal CrsInfo(CrsKind kind, int axisCount, double[] axisUnits, double[] area, string name)
        {
            Kind = kind;
            AxisCount = axisCount;
            AxisUnits = Array.AsReadOnly(axisUnits);
            West = area[0];
            South = area[1];
            East = area[2];
            North = area[3];
            Name = name;
        }

        /// <summary>Geographic, projected or geocentric.</summary>
        public CrsKind Kind { get; }
        /// <summary>2 or 3.</summary>
        public int AxisCount { get; }
        /// <summary>Unit factors of the three axes to metres or radians; the third is 1.0 for a
        /// two-axis system.</summary>
        public System.Collections.ObjectModel.ReadOnlyCollection<double> AxisUnits { get; }
        /// <summary>Area of use, degrees.</summary>
        public double West { get; }
        /// <summary>Area of use, degrees.</summary>
        public double South { get; }
        /// <summary>Area of use, degrees (below <see cref="West"/> across the antimeridian).</summary>
        public double East { get; }
        /// <summary>Area of use, degrees.</summary>
        public double North { get; }
        /// <summary>The system's name.</summary>
        public string Name { get; }
    }

    /// <summary>One axis of a system.</summary>
    public readonly struct AxisInfo
    {
        internal AxisInfo(double unitFactor, string unitName, string direction)
        {
            UnitFactor = unitFactor;
            UnitName = unitName;
            Direction = direction;
        }

        /// <summary>The unit's factor to metres or radians.</summary>
        public double UnitFactor { get; }
        /// <summary>The unit's name, e.g. <c>metre</c>, <c>degree</c>.</summary>
        public string UnitName { get; }
        /// <summary><c>east</c>, <c>north</c>, <c>up</c>, or <c>geocentricX</c> .. <c>geocentricZ</c>.</summary>
        public string Direction { get; }
    }

    /// <summary>The operation of the latest transform (or the handle's, before the first).</summary>
    public readonly struct OperationInfo
    {
        internal OperationInfo(string name, double accuracy)
        {
            Name = name;
            Accuracy = accuracy;
        }

        /// <summary>The operation's name; empty when the points choose among several and none
        /// was transformed yet.</summary>
        public string Name { get; }
        /// <summary>Accuracy in metres, -1 when unknown.</summary>
        public double Accuracy { get; }
    }

    /// <summary>A transform between two EPSG systems, strict operations only, with area-of-use
    /// checks on both ends (<c>vg_create</c> .. <c>vg_destroy</c>).</summary>
    /// <remarks>It belongs to the thread that created it: <see cref="Transform(double, double, double)"/>
    /// and <see cref="Egm96Undulation"/> throw on every other thread. In async code, create, use
    /// and dispose it within one synchronous stretch, never across an <c>await</c>. Calls on one
    /// transform must never overlap.</remarks>
    public sealed unsafe class GeoTransform : IDisposable
    {
        private const int ErrorBytes = 1024;
        private const int TextBytes = 256;
        private const int MaxTextBytes = 1 << 16;
        private const string Failed = "Failed";

        private readonly TransformHandle handle;

        /// <summary>A transform from <paramref name="sourceEpsg"/> to <paramref name="targetEpsg"/>
        /// with PROJ's database and grids in <paramref name="dataDirectory"/> alone (it must hold
        /// proj.db, the grids of the operations, and for EGM96 us_nga_egm96_15.tif or its older
        /// form).</summary>
        public GeoTransform(string dataDirectory, int sourceEpsg, int targetEpsg)
        {
            Platform.EnsureSupported();
            if (dataDirectory == null)
                throw new ArgumentNullException(nameof(dataDirectory));
            // A NUL would cut the path short in the library: another directory.
            if (dataDirectory.IndexOf('\0') >= 0)
                throw new ArgumentException("holds a NUL character", nameof(dataDirectory));
            byte[] dir = Utf8z(dataDirectory);
            byte* error = stackalloc byte[ErrorBytes];
            TransformHandle made;
            int ok;
            fixed (byte* d = dir)
                ok = Native.vg_create(d, sourceEpsg, targetEpsg, out made, error, ErrorBytes);
            if (ok != 1)
            {
                made?.Dispose();
                throw Failure("vg_create", error, ErrorBytes);
            }
            handle = made;
        }

        /// <summary>The native handle, for the raw <see cref="Native"/> calls.</summary>
        public TransformHandle Handle => handle;

        /// <summary>Transforms one point, in visualization order and the units of the systems.</summary>
        public Coordinate Transform(double x, double y, double z)
        {
            Live();
            byte* error = stackalloc byte[ErrorBytes];
            double ox, oy, oz;
            if (Native.vg_transform_xyz(handle, x, y, z, &ox, &oy, &oz, error, ErrorBytes) != 1)
                throw Failure("vg_transform_xyz", error, ErrorBytes);
            return new Coordinate(ox, oy, oz);
        }

        /// <summary>Transforms one point.</summary>
        public Coordinate Transform(Coordinate point) => Transform(point.X, point.Y, point.Z);

        /// <summary>Facts about the source or target system.</summary>
        public CrsInfo Crs(CrsRole role)
        {
            Live();
            Role(role);
            var units = new double[3];
            var area = new double[4];
            for (int size = TextBytes; ; size *= 2)
            {
                var name = new byte[size];
                int kind, axes, ok;
                fixed (double* u = units)
                fixed (double* a = area)
                fixed (byte* n = name)
                    ok = Native.vg_crs_info(handle, (uint)role, &kind, &axes, u, a, n, size);
                if (ok != 1)
                    throw Refused("vg_crs_info", "no facts about the " + Name(role) + " system");
                if (Complete(name, out string text))
                    return new CrsInfo((CrsKind)kind, axes, units, area, text);
            }
        }

        /// <summary>Unit and direction of axis <paramref name="axis"/> (0 .. axis count - 1) of the
        /// source or target system.</summary>
        public AxisInfo Axis(CrsRole role, int axis)
        {
            Live();
            Role(role);
            for (int size = TextBytes; ; size *= 2)
            {
                var unit = new byte[size];
                var direction = new byte[size];
                double factor;
                int ok;
                fixed (byte* u = unit)
                fixed (byte* d = direction)
                    ok = Native.vg_axis_info(handle, (uint)role, axis, &factor, u, size, d, size);
                if (ok != 1)
                    throw Refused("vg_axis_info", "no axis " + axis + " in the " + Name(role) + " system");
                if (Complete(unit, out string unitName) & Complete(direction, out string directionName))
                    return new AxisInfo(factor, unitName, directionName);
            }
        }

        /// <summary>The operation of the latest transform, or the handle's before the first one.</summary>
        public OperationInfo Operation()
        {
            Live();
            for (int size = TextBytes; ; size *= 2)
            {
                var name = new byte[size];
                double accuracy;
                int ok;
                fixed (byte* n = name)
                    ok = Native.vg_operation_info(handle, n, size, &accuracy);
                if (ok != 1)
                    throw Refused("vg_operation_info", "no operation");
                if (Complete(name, out string text))
                    return new OperationInfo(text, accuracy);
            }
        }

        /// <summary>The EGM96 geoid undulation in metres at a WGS 84 longitude in [-180, 180] and
        /// latitude in [-90, 90], degrees.</summary>
        public double Egm96Undulation(double longitude, double latitude)
        {
            Live();
            byte* error = stackalloc byte[ErrorBytes];
            double undulation;
            if (Native.vg_egm96_undulation(handle, longitude, latitude, &undulation, error, ErrorBytes) != 1)
                throw Failure("vg_egm96_undulation", error, ErrorBytes);
            return undulation;
        }

        /// <summary>Releases the handle and everything PROJ holds for it.</summary>
        public void Dispose() => handle.Dispose();

        private void Live()
        {
            if (handle.IsClosed)
                throw new ObjectDisposedException(nameof(GeoTransform));
        }

        private static void Role(CrsRole role)
        {
            if (role != CrsRole.Source && role != CrsRole.Target)
                throw new ArgumentOutOfRangeException(nameof(role), role, "Source or Target");
        }

        private static string Name(CrsRole role) => role == CrsRole.Source ? "source" : "target";

        // A query's text; false when it filled the buffer to the brim and may
        // have been cut, so that the call is repeated with a larger one.
        private static bool Complete(byte[] buffer, out string text)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            if (n < 0)
                n = buffer.Length;
            text = Encoding.UTF8.GetString(buffer, 0, n);
            return n < buffer.Length - 1 || buffer.Length >= MaxTextBytes;
        }

        private static VordaException Refused(string export, string detail) =>
            new VordaException(Native.GeoreferenceLibrary, export, 0, Failed, detail);

        private static VordaException Failure(string export, byte* error, int size) =>
            new VordaException(Native.GeoreferenceLibrary, export, 0, Failed, Decode(error, size));

        private static int Length(byte* text, int size)
        {
            int n = 0;
            while (n < size && text[n] != 0)
                ++n;
            return n;
        }

        private static string Decode(byte* text, int size) => Encoding.UTF8.GetString(text, Length(text, size));

        internal static byte[] Utf8z(string text)
        {
            byte[] bytes = new byte[Encoding.UTF8.GetByteCount(text) + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }
    }
}
