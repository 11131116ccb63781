using System;

namespace Vorda.Interop
{
    /// <summary>A native call that refused its work: which library and export, the status by
    /// number and name, and what it means (for the georeferencing library, its own message).</summary>
    public class VordaException : Exception
    {
        /// <summary>An exception for a call that returned <paramref name="status"/>.</summary>
        public VordaException(string library, string export, int status, string statusName, string detail)
            : base(export + " (" + library + ") failed with " + statusName + " (" + status + "): " + detail)
        {
            Library = library;
            Export = export;
            Status = status;
            StatusName = statusName;
            Detail = detail;
        }

        /// <summary>The native library, e.g. <c>VordaPointQuantizeNative</c>.</summary>
        public string Library { get; }

        /// <summary>The export that failed, e.g. <c>vop_block</c>.</summary>
        public string Export { get; }

        /// <summary>The status number of the export's own table (0 for a georeferencing
        /// failure, whose exports return 0 on failure).</summary>
        public int Status { get; }

        /// <summary>The status's name, e.g. <c>TooSmall</c> (<c>Failed</c> for georeferencing).</summary>
        public string StatusName { get; }

        /// <summary>What the status means, or the library's message.</summary>
        public string Detail { get; }
    }

    /// <summary>A point the quantized encoder could not encode. The records before it are
    /// complete, the failing record holds the axes before the failing one, and the maximum error
    /// counts them.</summary>
    public sealed class QuantizeException : VordaException
    {
        internal QuantizeException(string export, QuantizeStatus status, int failedIndex, int failedAxis,
                                   double maxError)
            : base(Native.PointQuantizeLibrary, export, (int)status, status.ToString(),
                   "point " + failedIndex + ", axis " + failedAxis + ": " + Checks.Describe(status))
        {
            QuantizeStatus = status;
            FailedIndex = failedIndex;
            FailedAxis = failedAxis;
            MaxError = maxError;
        }

        /// <summary>The encoder's status.</summary>
        public QuantizeStatus QuantizeStatus { get; }

        /// <summary>Position of the failing point in the call.</summary>
        public int FailedIndex { get; }

        /// <summary>Axis of the failing coordinate (0, 1, 2).</summary>
        public int FailedAxis { get; }

        /// <summary>The largest error encoded before the failure.</summary>
        public double MaxError { get; }
    }
}
