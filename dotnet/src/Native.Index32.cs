// Raw declarations of the exports of VordaIndex32Native, under the export's own
// names and with the C header's parameter types. Generated once from the
// header; edit both forms together.

using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    public static unsafe partial class Native
    {
        /// <summary>The library's name for the loader: VordaIndex32Native.dll, libVordaIndex32Native.so.</summary>
        public const string Index32Library = "VordaIndex32Native";

        /// <summary>The export <c>id32_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_abi_version();
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_abi_version();
#endif

        /// <summary>The export <c>id32_expanded_bytes</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_expanded_bytes();
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_expanded_bytes();
#endif

        /// <summary>The export <c>id32_compact_bytes</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_compact_bytes();
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_compact_bytes();
#endif

        // In place: afterwards the first 4 * count bytes hold the 32-bit form.
        /// <summary>The export <c>id32_pack_scalar</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_pack_scalar(ulong* indices, long indicesBytes, ulong count);
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_pack_scalar(ulong* indices, long indicesBytes, ulong count);
#endif

        /// <summary>The export <c>id32_pack_sse2</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_pack_sse2(ulong* indices, long indicesBytes, ulong count);
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_pack_sse2(ulong* indices, long indicesBytes, ulong count);
#endif

        /// <summary>The export <c>id32_unpack_scalar</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_unpack_scalar(ulong* indices, long indicesBytes, ulong count);
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_unpack_scalar(ulong* indices, long indicesBytes, ulong count);
#endif

        /// <summary>The export <c>id32_unpack_sse2</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(Index32Library)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int id32_unpack_sse2(ulong* indices, long indicesBytes, ulong count);
#else
        [DllImport(Index32Library, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int id32_unpack_sse2(ulong* indices, long indicesBytes, ulong count);
#endif
    }
}
