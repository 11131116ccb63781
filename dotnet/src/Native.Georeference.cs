// Raw declarations of the exports of VordaGeoreferenceNative, under the export's own
// names and with the C header's parameter types. Generated once from the
// header; edit both forms together.

using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    public static unsafe partial class Native
    {
        /// <summary>The library's name for the loader: VordaGeoreferenceNative.dll, libVordaGeoreferenceNative.so.</summary>
        public const string GeoreferenceLibrary = "VordaGeoreferenceNative";

        // dataDir is NUL-terminated UTF-8; the texts are UTF-8 with snprintf rules.
        /// <summary>The export <c>vg_create</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vg_create(byte* dataDir, int sourceEpsg, int targetEpsg, out TransformHandle handle, byte* error, int errorSize);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_create(byte* dataDir, int sourceEpsg, int targetEpsg, out TransformHandle handle, byte* error, int errorSize);
#endif

        // Called by TransformHandle; a host never needs it.
        /// <summary>The export <c>vg_destroy</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial void vg_destroy(IntPtr handle);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern void vg_destroy(IntPtr handle);
#endif

        /// <summary>The export <c>vg_transform_xyz</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vg_transform_xyz(TransformHandle handle, double x, double y, double z, double* outX, double* outY, double* outZ, byte* error, int errorSize);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_transform_xyz(TransformHandle handle, double x, double y, double z, double* outX, double* outY, double* outZ, byte* error, int errorSize);
#endif

        // which: 0 source, 1 target; axisUnits receives 3 doubles, area 4 (west, south, east, north).
        /// <summary>The export <c>vg_crs_info</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vg_crs_info(TransformHandle handle, uint which, int* kind, int* axisCount, double* axisUnits, double* area, byte* name, int nameSize);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_crs_info(TransformHandle handle, uint which, int* kind, int* axisCount, double* axisUnits, double* area, byte* name, int nameSize);
#endif

        /// <summary>The export <c>vg_axis_info</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vg_axis_info(TransformHandle handle, uint which, int axis, double* unitFactor, byte* unitName, int unitNameSize, byte* direction, int directionSize);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_axis_info(TransformHandle handle, uint which, int axis, double* unitFactor, byte* unitName, int unitNameSize, byte* direction, int directionSize);
#endif

        /// <summary>The export <c>vg_operation_info</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vg_operation_info(TransformHandle handle, byte* name, int nameSize, double* accuracy);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_operation_info(TransformHandle handle, byte* name, int nameSize, double* accuracy);
#endif

        /// <summary>The export <c>vg_egm96_undulation</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(GeoreferenceLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vg_egm96_undulation(TransformHandle handle, double longitude, double latitude, double* undulation, byte* error, int errorSize);
#else
        [DllImport(GeoreferenceLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vg_egm96_undulation(TransformHandle handle, double longitude, double latitude, double* undulation, byte* error, int errorSize);
#endif
    }
}
