// P/Invoke declarations of the five Vorda native libraries, for a .NET host to
// compile into its own assembly. Every export has one declaration with the
// export's own name; the records that cross the border are blittable structs
// with the libraries' byte layouts, so arrays of them are passed pinned, with
// no copy. See docs/dotnet.md for how the names resolve to
// VordaXNative.dll on Windows and libVordaXNative.so.1 on Linux, and for the
// thread rule of TransformHandle.
//
// Byte lengths are ints or longs exactly as in the C headers: a host passes
// the array's length in bytes (records * record size), and the libraries test
// it before they touch the array.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Vorda.Interop
{
    // ---- Records -------------------------------------------------------

    // 29 bytes: x, y, z (little-endian doubles), then red, green, blue,
    // intensity and extra. Written by voep_pack, read by the splits and the
    // quantized encoder.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct RawPoint
    {
        public const int Size = 29;
        public double X;
        public double Y;
        public double Z;
        public byte Red;
        public byte Green;
        public byte Blue;
        public byte Intensity;
        public byte Extra;
    }

    // 40 bytes: the scan record given to voep_pack. The two reserved bytes
    // are fields of their own: a byte[] field would make the struct
    // non-blittable, and .NET would copy every array of them.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct E57Record
    {
        public const int Size = 40;
        public double X;
        public double Y;
        public double Z;
        public double Intensity;        // a whole number 0..255 when valid
        public byte Red;
        public byte Green;
        public byte Blue;
        public byte ColourInvalid;      // 0 or 1
        public byte IntensityInvalid;   // 0 or 1
        public byte PointInvalid;       // 0 or 1; 1 skips the record
        public byte Reserved0;          // 0
        public byte Reserved1;          // 0
    }

    // 64 bytes: what one voep_pack call packed.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct E57PackStats
    {
        public const int Size = 64;
        public double MinX, MinY, MinZ;
        public double MaxX, MaxY, MaxZ;
        public int Consumed;            // records packed or skipped
        public int Packed;              // RawPoints written
        public int Skipped;             // records with PointInvalid 1
        public int Reserved;
    }

    // 64 bytes: a split's progress, made by vop_init or a whole-run split and
    // advanced by the block calls. The host may read it; it must not be used
    // by two calls at once.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct SplitState
    {
        public const int Size = 64;
        public long Total;
        public long Processed;
        public ulong NextSample;        // all ones when no sample is due
        public long LowerCount;
        public long UpperCount;
        public uint SampleCount;
        public uint SamplesTaken;
        public uint Axis;
        public uint Reserved;
        public double SplitValue;
    }

    // 11 bytes, the quantized record at stride 11: x, y, z as big-endian
    // 16-bit counts of 0.0001 steps above the box minimum, then the colour,
    // intensity and extra bytes of the RawPoint.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct QuantizedPoint11
    {
        public const int Size = 11;
        public byte X0, X1, Y0, Y1, Z0, Z1;
        public byte Red, Green, Blue, Intensity, Extra;
        public uint X { get { return (uint)(X0 << 8 | X1); } }
        public uint Y { get { return (uint)(Y0 << 8 | Y1); } }
        public uint Z { get { return (uint)(Z0 << 8 | Z1); } }
    }

    // 14 bytes, the quantized record at stride 14: 24-bit big-endian counts.
    [StructLayout(LayoutKind.Sequential, Pack = 1)]
    public struct QuantizedPoint14
    {
        public const int Size = 14;
        public byte X0, X1, X2, Y0, Y1, Y2, Z0, Z1, Z2;
        public byte Red, Green, Blue, Intensity, Extra;
        public uint X { get { return (uint)(X0 << 16 | X1 << 8 | X2); } }
        public uint Y { get { return (uint)(Y0 << 16 | Y1 << 8 | Y2); } }
        public uint Z { get { return (uint)(Z0 << 16 | Z1 << 8 | Z2); } }
    }

    // ---- Status codes (each library its own table) ----------------------

    public enum SplitStatus
    {
        Ok = 0, BadArgument = 1, TooSmall = 2, Overlap = 3, BadState = 4, BadIndex = 5
    }

    public enum QuantizeStatus
    {
        Ok = 0, OutOfRange = 1, Inexact = 2, AboveBox = 3, BadArgument = 4,
        PointsTooSmall = 5, OutTooSmall = 6
    }

    public enum E57PackStatus { Ok = 0, BadArgument = 1 }

    public enum IndexDeltaStatus
    {
        Ok = 0, BadArgument = 1, TooSmall = 2, Overlap = 3, BadStream = 4, BadIndex = 5
    }

    public enum Index32Status { Ok = 0, NullIndices = 1, BadLength = 2, TooWide = 3 }

    // How the indexed splits map the i-th position of a call to a point.
    public enum IndexMode : uint { Listed = 0, Sequential = 1 }

    // Bits of voep_pack's accept_mask.
    [Flags]
    public enum E57Accept : uint
    {
        Valid = 1, NoColour = 2, NoIntensity = 4, Neither = 8, All = 15
    }

    public enum CrsKind { Geographic = 1, Projected = 2, Geocentric = 3 }

    // ---- VordaPointQuantizeNative ---------------------------------------

    public static class PointQuantizeNative
    {
        public const string Library = "VordaPointQuantizeNative";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_abi_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_state_size();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_raw_point_size();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_memory_capacity();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_abi_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_index_size();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_memory_capacity();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi2_abi_version();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vop_init(ref SplitState state, long total, uint sampleCount,
                                                  uint axis, double splitValue);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vop_block(ref SplitState state,
            [In] RawPoint[] points, int pointsBytes, uint count,
            [In, Out] RawPoint[] samples, int samplesBytes,
            [Out] RawPoint[] lower, int lowerBytes,
            [Out] RawPoint[] upper, int upperBytes);

        // state is output only.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vop_memory([In] RawPoint[] points, int pointsBytes,
            uint pointCount, uint sampleCount, uint axis, double splitValue,
            [Out] RawPoint[] samples, int samplesBytes,
            [Out] RawPoint[] halves, int halvesBytes, out SplitState state);

        // indices is null (with length 0) in sequential mode.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vopi_gather([In] RawPoint[] points, ulong pointsBytes,
            ulong pointCount, [In] ulong[] indices, int indicesBytes, uint count, IndexMode mode,
            [Out] RawPoint[] output, int outputBytes);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vopi_block(ref SplitState state,
            [In] RawPoint[] points, ulong pointsBytes, ulong pointCount,
            [In] ulong[] indices, int indicesBytes, uint count, IndexMode mode,
            [In, Out] RawPoint[] samples, int samplesBytes,
            [Out] ulong[] lower, int lowerBytes, [Out] ulong[] upper, int upperBytes);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vopi_memory([In] RawPoint[] points, ulong pointsBytes,
            ulong pointCount, [In] ulong[] indices, int indicesBytes, uint runCount, IndexMode mode,
            uint sampleCount, uint axis, double splitValue,
            [Out] RawPoint[] samples, int samplesBytes, [Out] ulong[] halves, int halvesBytes,
            out SplitState state);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vopi2_validate([In] ulong[] ids, int idsBytes, uint count,
                                                        ulong limit);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vopi2_gather([In] RawPoint[] points, ulong pointsBytes,
            ulong pointCount, long baseId, [In] ulong[] ids, int idsBytes, uint count,
            IndexMode mode, long firstId, [Out] RawPoint[] output, int outputBytes);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern SplitStatus vopi2_block(ref SplitState state,
            [In] RawPoint[] points, ulong pointsBytes, ulong pointCount, long baseId,
            [In] ulong[] ids, int idsBytes, uint count, IndexMode mode,
            [In, Out] RawPoint[] samples, int samplesBytes,
            [Out] ulong[] lower, int lowerBytes, [Out] ulong[] upper, int upperBytes);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voq_abi_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voq_raw_point_size();

        // One declaration per record width: the stride (11 or 14) must match
        // the array's element type. boxMin and boxMax hold x, y, z.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern QuantizeStatus voq_encode_scalar([In] RawPoint[] points,
            int pointsBytes, int count, int stride, [In] double[] boxMin, [In] double[] boxMax,
            [Out] QuantizedPoint11[] output, int outputBytes, ref double maxError,
            out int failedIndex, out int failedAxis);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern QuantizeStatus voq_encode_scalar([In] RawPoint[] points,
            int pointsBytes, int count, int stride, [In] double[] boxMin, [In] double[] boxMax,
            [Out] QuantizedPoint14[] output, int outputBytes, ref double maxError,
            out int failedIndex, out int failedAxis);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern QuantizeStatus voq_encode_sse2([In] RawPoint[] points,
            int pointsBytes, int count, int stride, [In] double[] boxMin, [In] double[] boxMax,
            [Out] QuantizedPoint11[] output, int outputBytes, ref double maxError,
            out int failedIndex, out int failedAxis);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern QuantizeStatus voq_encode_sse2([In] RawPoint[] points,
            int pointsBytes, int count, int stride, [In] double[] boxMin, [In] double[] boxMax,
            [Out] QuantizedPoint14[] output, int outputBytes, ref double maxError,
            out int failedIndex, out int failedAxis);
    }

    // ---- VordaE57PackNative ---------------------------------------------

    public static class E57PackNative
    {
        public const string Library = "VordaE57PackNative";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_abi_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_point_size();   // 40, an E57Record
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_stats_size();   // 64, an E57PackStats

        // records holds at least recordCount records (no length is passed).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern E57PackStatus voep_pack([In] E57Record[] records, uint recordCount,
            [Out] RawPoint[] points, int pointsBytes, E57Accept acceptMask, int capacity,
            out E57PackStats stats);
    }

    // ---- VordaIndexDeltaNative ------------------------------------------

    public static class IndexDeltaNative
    {
        public const string Library = "VordaIndexDeltaNative";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_abi_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_max_count();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_header_bytes();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IndexDeltaStatus idd_encode([In] ulong[] indices, long indicesBytes,
            int count, [Out] byte[] stream, long streamBytes, out uint writtenBytes);

        // streamBytes must be the stream's exact length.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern IndexDeltaStatus idd_decode([In] byte[] stream, long streamBytes,
            [Out] ulong[] indices, long indicesBytes, out uint writtenCount);
    }

    // ---- VordaIndex32Native ---------------------------------------------

    public static class Index32Native
    {
        public const string Library = "VordaIndex32Native";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_abi_version();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_expanded_bytes();
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_compact_bytes();

        // In place: after packing, the first 4 * count bytes of the array
        // hold the 32-bit form (read it with Buffer.BlockCopy into a uint[]).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Index32Status id32_pack_scalar([In, Out] ulong[] indices,
                                                            long indicesBytes, ulong count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Index32Status id32_pack_sse2([In, Out] ulong[] indices,
                                                          long indicesBytes, ulong count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Index32Status id32_unpack_scalar([In, Out] ulong[] indices,
                                                              long indicesBytes, ulong count);
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern Index32Status id32_unpack_sse2([In, Out] ulong[] indices,
                                                            long indicesBytes, ulong count);
    }

    // ---- VordaGeoreferenceNative ----------------------------------------

    // A Transform made by vg_create, released by vg_destroy when disposed or
    // finalized. It belongs to the thread that created it: the transformation
    // and EGM96 exports refuse every other thread, so keep it off async
    // continuations that may resume elsewhere (docs/dotnet.md).
    public sealed class TransformHandle : SafeHandle
    {
        public TransformHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }

        // vg_destroy makes no thread test, so the finalizer thread may run it.
        protected override bool ReleaseHandle()
        {
            GeoreferenceNative.vg_destroy(handle);
            return true;
        }
    }

    public static class GeoreferenceNative
    {
        public const string Library = "VordaGeoreferenceNative";

        // Returns 1 on success, 0 on failure with the message in error. The
        // texts are UTF-8: dataDir is passed as NUL-terminated UTF-8 bytes
        // (Utf8z), since PROJ opens the path as UTF-8 on every system and the
        // default string marshalling would give a non-ASCII path in the
        // system's ANSI code page on Windows.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_create([In] byte[] dataDir, int sourceEpsg, int targetEpsg,
            out TransformHandle handle, [Out] byte[] error, int errorSize);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void vg_destroy(IntPtr handle);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_transform_xyz(TransformHandle handle, double x, double y,
            double z, out double outX, out double outY, out double outZ,
            [Out] byte[] error, int errorSize);

        // which: 0 source, 1 target. axisUnits receives 3 doubles, area 4
        // (west, south, east, north).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_crs_info(TransformHandle handle, uint which,
            out int kind, out int axisCount, [Out] double[] axisUnits, [Out] double[] area,
            [Out] byte[] name, int nameSize);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_axis_info(TransformHandle handle, uint which, int axis,
            out double unitFactor, [Out] byte[] unitName, int unitNameSize,
            [Out] byte[] direction, int directionSize);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_operation_info(TransformHandle handle, [Out] byte[] name,
            int nameSize, out double accuracy);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_egm96_undulation(TransformHandle handle, double longitude,
            double latitude, out double undulation, [Out] byte[] error, int errorSize);

        // A string as the NUL-terminated UTF-8 bytes that vg_create takes.
        public static byte[] Utf8z(string text)
        {
            int n = Encoding.UTF8.GetByteCount(text);
            byte[] bytes = new byte[n + 1];
            Encoding.UTF8.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        // The text a call wrote into a buffer, up to its NUL.
        public static string Text(byte[] buffer)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, n < 0 ? buffer.Length : n);
        }
    }
}
