// VordaIndexDeltaNative and VordaIndex32Native over spans.
using System;
using System.Runtime.InteropServices;

namespace Vorda.Interop
{
    /// <summary>The index delta codec (<c>idd_encode</c>, <c>idd_decode</c>): strictly increasing
    /// lists of 1 to 16384 indices, each at most 2^32 - 1, as a compact stream.</summary>
    public static unsafe class IndexDelta
    {
        /// <summary>The longest list.</summary>
        public const int MaxCount = 16384;
        /// <summary>Bytes of the stream header.</summary>
        public const int HeaderBytes = 8;

        /// <summary>The interface version: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.idd_abi_version();
            }
        }

        /// <summary>The longest stream of <paramref name="count"/> indices, enough room for
        /// <see cref="Encode"/> whatever the list.</summary>
        public static int MaxStreamBytes(int count)
        {
            if (count < 1 || count > MaxCount)
                throw new ArgumentOutOfRangeException(nameof(count), count, "a list holds 1 to 16384 indices");
            return HeaderBytes + 4 * (count - 1);
        }

        /// <summary>The index count a stream's header announces (not verified).</summary>
        public static int DecodedCount(ReadOnlySpan<byte> stream)
        {
            if (stream.Length < HeaderBytes)
                throw new ArgumentException("shorter than the 8-byte header", nameof(stream));
            return stream[0] | stream[1] << 8;
        }

        /// <summary>Encodes <paramref name="indices"/> into <paramref name="stream"/>.
        /// <see cref="MaxStreamBytes"/> is always room enough; a shorter stream that cannot hold
        /// this list throws a <see cref="VordaException"/> with <c>TooSmall</c>.</summary>
        /// <returns>The stream's length in bytes.</returns>
        public static int Encode(ReadOnlySpan<ulong> indices, Span<byte> stream)
        {
            Platform.EnsureSupported();
            if (indices.Length < 1 || indices.Length > MaxCount)
                throw new ArgumentException("a list holds 1 to 16384 indices, not " + indices.Length, nameof(indices));
            Checks.Apart<ulong, byte>(indices, stream, nameof(stream), "indices");
            uint written;
            fixed (ulong* i = indices)
            fixed (byte* s = stream)
                Checks.IndexDelta(Native.idd_encode(i, (long)indices.Length * sizeof(ulong), indices.Length, s,
                                                    stream.Length, &written), "idd_encode");
            return (int)written;
        }

        /// <summary>Verifies the whole of <paramref name="stream"/> (its exact length) and writes
        /// its indices to <paramref name="indices"/>.</summary>
        /// <returns>The number of indices written.</returns>
        public static int Decode(ReadOnlySpan<byte> stream, Span<ulong> indices)
        {
            Platform.EnsureSupported();
            int count = DecodedCount(stream);
            // A count outside the list limits is the library's to report, as
            // a malformed stream.
            if (count >= 1 && count <= MaxCount)
                Checks.AtLeast(indices.Length, count, nameof(indices), "indices");
            Checks.Apart<byte, ulong>(stream, indices, nameof(indices), "stream");
            uint written;
            fixed (byte* s = stream)
            fixed (ulong* i = indices)
                Checks.IndexDelta(Native.idd_decode(s, stream.Length, i, (long)indices.Length * sizeof(ulong),
                                                    &written), "idd_decode");
            return (int)written;
        }
    }

    /// <summary>The index packer (<c>id32_pack_*</c>, <c>id32_unpack_*</c>): converts an index
    /// array in place between 64-bit elements and 32-bit elements in the first half of its
    /// bytes.</summary>
    public static unsafe class Index32
    {
        /// <summary>The interface version: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.id32_abi_version();
            }
        }

        /// <summary>The 32-bit view of an index buffer: the first half of its bytes, one element
        /// for each 64-bit index. Fill it before <see cref="UnpackScalar"/>, read it after
        /// <see cref="PackScalar"/>.</summary>
        public static Span<uint> Compact(Span<ulong> indices) =>
            MemoryMarshal.Cast<ulong, uint>(indices).Slice(0, indices.Length);

        /// <summary>Packs the indices to 32 bits in place, scalar path. Throws a
        /// <see cref="VordaException"/> with <c>TooWide</c>, leaving the buffer as it was, when an
        /// index exceeds 2^32 - 1.</summary>
        /// <returns>The packed indices, <see cref="Compact"/> of the buffer.</returns>
        public static Span<uint> PackScalar(Span<ulong> indices) => Run(0, indices);

        /// <summary>The same with SSE2 (the scalar path where the processor has none).</summary>
        public static Span<uint> PackSse2(Span<ulong> indices) => Run(1, indices);

        /// <summary>Widens the 32-bit indices of <see cref="Compact"/> of the buffer to 64 bits in
        /// place, scalar path.</summary>
        public static void UnpackScalar(Span<ulong> indices) => Run(2, indices);

        /// <summary>The same with SSE2 (the scalar path where the processor has none).</summary>
        public static void UnpackSse2(Span<ulong> indices) => Run(3, indices);

        private static Span<uint> Run(int which, Span<ulong> indices)
        {
            Platform.EnsureSupported();
            long bytes = (long)indices.Length * sizeof(ulong);
            ulong count = (ulong)indices.Length;
            int status;
            string export;
            fixed (ulong* i = indices)
            {
                switch (which)
                {
                    case 0: status = Native.id32_pack_scalar(i, bytes, count); export = "id32_pack_scalar"; break;
                    case 1: status = Native.id32_pack_sse2(i, bytes, count); export = "id32_pack_sse2"; break;
                    case 2: status = Native.id32_unpack_scalar(i, bytes, count); export = "id32_unpack_scalar"; break;
                    default: status = Native.id32_unpack_sse2(i, bytes, count); export = "id32_unpack_sse2"; break;
                }
            }
            Checks.Index32(status, export);
            return Compact(indices);
        }
    }
}
