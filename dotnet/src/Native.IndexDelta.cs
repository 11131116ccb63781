// Raw declarations of the exports of VordaIndexDeltaNative, under the export's own
// names and with the C header's parameter types. Generated once from the
// header; edit both forms together.

using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    public static unsafe partial class Native
    {
        /// <summary>The library's name for the loader: VordaIndexDeltaNative.dll, libVordaIndexDeltaNative.so.</summary>
        public const string IndexDeltaLibrary = "VordaIndexDeltaNative";

        /// <summary>The export <c>idd_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(IndexDeltaLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int idd_abi_version();
#else
        [DllImport(IndexDeltaLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_abi_version();
#endif

        /// <summary>The export <c>idd_max_count</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(IndexDeltaLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int idd_max_count();
#else
        [DllImport(IndexDeltaLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_max_count();
#endif

        /// <summary>The export <c>idd_header_bytes</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(IndexDeltaLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int idd_header_bytes();
#else
        [DllImport(IndexDeltaLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_header_bytes();
#endif

        /// <summary>The export <c>idd_encode</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(IndexDeltaLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int idd_encode(ulong* indices, long indicesBytes, int count, byte* stream, long streamBytes, uint* writtenBytes);
#else
        [DllImport(IndexDeltaLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_encode(ulong* indices, long indicesBytes, int count, byte* stream, long streamBytes, uint* writtenBytes);
#endif

        // streamBytes must be the stream's exact length.
        /// <summary>The export <c>idd_decode</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(IndexDeltaLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int idd_decode(byte* stream, long streamBytes, ulong* indices, long indicesBytes, uint* writtenCount);
#else
        [DllImport(IndexDeltaLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int idd_decode(byte* stream, long streamBytes, ulong* indices, long indicesBytes, uint* writtenCount);
#endif
    }
}
