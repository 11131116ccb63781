// Raw declarations of the exports of VordaE57PackNative, under the export's own
// names and with the C header's parameter types. Generated once from the
// header; edit both forms together.

using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    public static unsafe partial class Native
    {
        /// <summary>The library's name for the loader: VordaE57PackNative.dll, libVordaE57PackNative.so.</summary>
        public const string E57PackLibrary = "VordaE57PackNative";

        /// <summary>The export <c>voep_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(E57PackLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voep_abi_version();
#else
        [DllImport(E57PackLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_abi_version();
#endif

        /// <summary>The export <c>voep_point_size</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(E57PackLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voep_point_size();
#else
        [DllImport(E57PackLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_point_size();
#endif

        /// <summary>The export <c>voep_stats_size</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(E57PackLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voep_stats_size();
#else
        [DllImport(E57PackLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_stats_size();
#endif

        // records holds at least recordCount records: no length is passed.
        /// <summary>The export <c>voep_pack</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(E57PackLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voep_pack(E57Record* records, uint recordCount, RawPoint* points, int pointsBytes, uint acceptMask, int capacity, E57PackStats* stats);
#else
        [DllImport(E57PackLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voep_pack(E57Record* records, uint recordCount, RawPoint* points, int pointsBytes, uint acceptMask, int capacity, E57PackStats* stats);
#endif
    }
}
