// The quantized point encoder of VordaPointQuantizeNative over spans. The
// record type picks the stride: QuantizedPoint11 (16-bit counts) or
// QuantizedPoint14 (24-bit counts).
using System;

namespace Vorda.Interop
{
    /// <summary>The quantized encoder (<c>voq_encode_scalar</c>, <c>voq_encode_sse2</c>): the
    /// two paths give the same records, errors and failures; the host picks one.</summary>
    public static unsafe class Quantizer
    {
        /// <summary>The most points of one call.</summary>
        public const int MaxCount = 32767;

        /// <summary>The interface version of the encoder: 1.</summary>
        public static int AbiVersion
        {
            get
            {
                Platform.EnsureSupported();
                return Native.voq_abi_version();
            }
        }

        /// <summary>Encodes <paramref name="points"/> into <paramref name="output"/> against the box
        /// (<paramref name="boxMin"/>, <paramref name="boxMax"/>: x, y, z each) on the scalar path.
        /// <paramref name="maxError"/> is raised to the largest error encoded, never lowered.
        /// A point that cannot be encoded throws a <see cref="QuantizeException"/>.</summary>
        public static void EncodeScalar(ReadOnlySpan<RawPoint> points, ReadOnlySpan<double> boxMin,
                                        ReadOnlySpan<double> boxMax, Span<QuantizedPoint11> output,
                                        ref double maxError)
        {
            Encode(false, points, boxMin, boxMax, output, ref maxError);
        }

        /// <summary>The same, at stride 14.</summary>
        public static void EncodeScalar(ReadOnlySpan<RawPoint> points, ReadOnlySpan<double> boxMin,
                                        ReadOnlySpan<double> boxMax, Span<QuantizedPoint14> output,
                                        ref double maxError)
        {
            Encode(false, points, boxMin, boxMax, output, ref maxError);
        }

        /// <summary>The same as <see cref="EncodeScalar(ReadOnlySpan{RawPoint}, ReadOnlySpan{double},
        /// ReadOnlySpan{double}, Span{QuantizedPoint11}, ref double)"/>, two points at a time with
        /// SSE2 (the scalar path where the processor has none).</summary>
        public static void EncodeSse2(ReadOnlySpan<RawPoint> points, ReadOnlySpan<double> boxMin,
                                      ReadOnlySpan<double> boxMax, Span<QuantizedPoint11> output,
                                      ref double maxError)
        {
            Encode(true, points, boxMin, boxMax, output, ref maxError);
        }

        /// <summary>The same, at stride 14.</summary>
        public static void EncodeSse2(ReadOnlySpan<RawPoint> points, ReadOnlySpan<double> boxMin,
                                      ReadOnlySpan<double> boxMax, Span<QuantizedPoint14> output,
                                      ref double maxError)
        {
            Encode(true, points, boxMin, boxMax, output, ref maxError);
        }

        private static void Encode<T>(bool sse2, ReadOnlySpan<RawPoint> points, ReadOnlySpan<double> boxMin,
                                      ReadOnlySpan<double> boxMax, Span<T> output, ref double maxError)
            where T : unmanaged
        {
            Platform.EnsureSupported();
            int stride = sizeof(T);
            Checks.AtMost(points.Length, MaxCount, nameof(points), "points of one call:");
            if (boxMin.Length != 3)
                throw new ArgumentException("holds x, y, z: 3 values, not " + boxMin.Length, nameof(boxMin));
            if (boxMax.Length != 3)
                throw new ArgumentException("holds x, y, z: 3 values, not " + boxMax.Length, nameof(boxMax));
            Checks.AtLeast(output.Length, points.Length, nameof(output), "records");
            Checks.Apart<RawPoint, T>(points, output, nameof(output), "points");
            // The encoder refuses null buffers even for no points.
            RawPoint nothing;
            T none;
            int failedIndex, failedAxis;
            double error = maxError;
            int status;
            fixed (RawPoint* p = points)
            fixed (double* lo = boxMin)
            fixed (double* hi = boxMax)
            fixed (T* o = output)
            {
                RawPoint* pp = p != null ? p : &nothing;
                byte* oo = o != null ? (byte*)o : (byte*)&none;
                int pointsBytes = Checks.Bytes(points.Length, RawPoint.Size);
                int outBytes = Checks.Bytes(output.Length, stride);
                status = sse2
                    ? Native.voq_encode_sse2(pp, pointsBytes, points.Length, stride, lo, hi, oo, outBytes, &error,
                                             &failedIndex, &failedAxis)
                    : Native.voq_encode_scalar(pp, pointsBytes, points.Length, stride, lo, hi, oo, outBytes, &error,
                                               &failedIndex, &failedAxis);
            }
            maxError = error;
            if (status == 0)
                return;
            string export = sse2 ? "voq_encode_sse2" : "voq_encode_scalar";
            var s = (QuantizeStatus)status;
            if (s == QuantizeStatus.OutOfRange || s == QuantizeStatus.Inexact || s == QuantizeStatus.AboveBox)
                throw new QuantizeException(export, s, failedIndex, failedAxis, error);
            throw new VordaException(Native.PointQuantizeLibrary, export, status, Checks.Name<QuantizeStatus>(status),
                                     Checks.Describe(s));
        }
    }
}
