// Raw declarations of the exports of VordaPointQuantizeNative, under the export's own
// names and with the C header's parameter types. Generated once from the
// header; edit both forms together.

using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    public static unsafe partial class Native
    {
        /// <summary>The library's name for the loader: VordaPointQuantizeNative.dll, libVordaPointQuantizeNative.so.</summary>
        public const string PointQuantizeLibrary = "VordaPointQuantizeNative";

        /// <summary>The export <c>vop_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_abi_version();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_abi_version();
#endif

        /// <summary>The export <c>vop_state_size</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_state_size();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_state_size();
#endif

        /// <summary>The export <c>vop_raw_point_size</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_raw_point_size();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_raw_point_size();
#endif

        /// <summary>The export <c>vop_memory_capacity</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_memory_capacity();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_memory_capacity();
#endif

        /// <summary>The export <c>vopi_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi_abi_version();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_abi_version();
#endif

        /// <summary>The export <c>vopi_index_size</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi_index_size();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_index_size();
#endif

        /// <summary>The export <c>vopi_memory_capacity</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi_memory_capacity();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_memory_capacity();
#endif

        /// <summary>The export <c>vopi2_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi2_abi_version();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi2_abi_version();
#endif

        /// <summary>The export <c>vop_init</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_init(SplitState* state, long total, uint sampleCount, uint axis, double splitValue);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_init(SplitState* state, long total, uint sampleCount, uint axis, double splitValue);
#endif

        /// <summary>The export <c>vop_block</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_block(SplitState* state, RawPoint* points, int pointsBytes, uint count, RawPoint* samples, int samplesBytes, RawPoint* lower, int lowerBytes, RawPoint* upper, int upperBytes);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_block(SplitState* state, RawPoint* points, int pointsBytes, uint count, RawPoint* samples, int samplesBytes, RawPoint* lower, int lowerBytes, RawPoint* upper, int upperBytes);
#endif

        /// <summary>The export <c>vop_memory</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vop_memory(RawPoint* points, int pointsBytes, uint pointCount, uint sampleCount, uint axis, double splitValue, RawPoint* samples, int samplesBytes, RawPoint* halves, int halvesBytes, SplitState* state);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vop_memory(RawPoint* points, int pointsBytes, uint pointCount, uint sampleCount, uint axis, double splitValue, RawPoint* samples, int samplesBytes, RawPoint* halves, int halvesBytes, SplitState* state);
#endif

        // indices is null with length 0 in sequential mode (IndexMode.Sequential).
        /// <summary>The export <c>vopi_gather</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi_gather(RawPoint* points, ulong pointsBytes, ulong pointCount, ulong* indices, int indicesBytes, uint count, uint mode, RawPoint* output, int outputBytes);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_gather(RawPoint* points, ulong pointsBytes, ulong pointCount, ulong* indices, int indicesBytes, uint count, uint mode, RawPoint* output, int outputBytes);
#endif

        /// <summary>The export <c>vopi_block</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi_block(SplitState* state, RawPoint* points, ulong pointsBytes, ulong pointCount, ulong* indices, int indicesBytes, uint count, uint mode, RawPoint* samples, int samplesBytes, ulong* lower, int lowerBytes, ulong* upper, int upperBytes);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_block(SplitState* state, RawPoint* points, ulong pointsBytes, ulong pointCount, ulong* indices, int indicesBytes, uint count, uint mode, RawPoint* samples, int samplesBytes, ulong* lower, int lowerBytes, ulong* upper, int upperBytes);
#endif

        /// <summary>The export <c>vopi_memory</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi_memory(RawPoint* points, ulong pointsBytes, ulong pointCount, ulong* indices, int indicesBytes, uint runCount, uint mode, uint sampleCount, uint axis, double splitValue, RawPoint* samples, int samplesBytes, ulong* halves, int halvesBytes, SplitState* state);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi_memory(RawPoint* points, ulong pointsBytes, ulong pointCount, ulong* indices, int indicesBytes, uint runCount, uint mode, uint sampleCount, uint axis, double splitValue, RawPoint* samples, int samplesBytes, ulong* halves, int halvesBytes, SplitState* state);
#endif

        /// <summary>The export <c>vopi2_validate</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi2_validate(ulong* ids, int idsBytes, uint count, ulong limit);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi2_validate(ulong* ids, int idsBytes, uint count, ulong limit);
#endif

        /// <summary>The export <c>vopi2_gather</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi2_gather(RawPoint* points, ulong pointsBytes, ulong pointCount, long baseId, ulong* ids, int idsBytes, uint count, uint mode, long firstId, RawPoint* output, int outputBytes);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi2_gather(RawPoint* points, ulong pointsBytes, ulong pointCount, long baseId, ulong* ids, int idsBytes, uint count, uint mode, long firstId, RawPoint* output, int outputBytes);
#endif

        /// <summary>The export <c>vopi2_block</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int vopi2_block(SplitState* state, RawPoint* points, ulong pointsBytes, ulong pointCount, long baseId, ulong* ids, int idsBytes, uint count, uint mode, RawPoint* samples, int samplesBytes, ulong* lower, int lowerBytes, ulong* upper, int upperBytes);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int vopi2_block(SplitState* state, RawPoint* points, ulong pointsBytes, ulong pointCount, long baseId, ulong* ids, int idsBytes, uint count, uint mode, RawPoint* samples, int samplesBytes, ulong* lower, int lowerBytes, ulong* upper, int upperBytes);
#endif

        /// <summary>The export <c>voq_abi_version</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voq_abi_version();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voq_abi_version();
#endif

        /// <summary>The export <c>voq_raw_point_size</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voq_raw_point_size();
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voq_raw_point_size();
#endif

        // output holds records of `stride` (11 or 14) bytes.
        /// <summary>The export <c>voq_encode_scalar</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voq_encode_scalar(RawPoint* points, int pointsBytes, int count, int stride, double* boxMin, double* boxMax, byte* output, int outputBytes, double* maxError, int* failedIndex, int* failedAxis);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voq_encode_scalar(RawPoint* points, int pointsBytes, int count, int stride, double* boxMin, double* boxMax, byte* output, int outputBytes, double* maxError, int* failedIndex, int* failedAxis);
#endif

        /// <summary>The export <c>voq_encode_sse2</c>.</summary>
#if NET7_0_OR_GREATER
        [LibraryImport(PointQuantizeLibrary)]
        [UnmanagedCallConv(CallConvs = new[] { typeof(System.Runtime.CompilerServices.CallConvCdecl) })]
        public static partial int voq_encode_sse2(RawPoint* points, int pointsBytes, int count, int stride, double* boxMin, double* boxMax, byte* output, int outputBytes, double* maxError, int* failedIndex, int* failedAxis);
#else
        [DllImport(PointQuantizeLibrary, CallingConvention = CallingConvention.Cdecl, ExactSpelling = true)]
        public static extern int voq_encode_sse2(RawPoint* points, int pointsBytes, int count, int stride, double* boxMin, double* boxMax, byte* output, int outputBytes, double* maxError, int* failedIndex, int* failedAxis);
#endif
    }
}
