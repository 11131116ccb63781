// What every first use goes through: the process must be 64-bit (the native
// libraries exist for x86-64 and aarch64 only, and a 32-bit process would
// otherwise fail with a BadImageFormatException that names no cause), and on
// Linux the runtime files libVordaXNative.so.1 of an installed system are
// found when no libVordaXNative.so is there.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
#if NET5_0_OR_GREATER
using System.Runtime.Loader;
#endif

namespace Vorda.Interop
{
    /// <summary>The process checks made before the first call into a native library.</summary>
    public static class Platform
    {
        private static readonly Exception unsupported = Check(IntPtr.Size);

        static Platform()
        {
#if NET5_0_OR_GREATER
            AssemblyLoadContext.Default.ResolvingUnmanagedDll += ResolveInstalled;
#endif
        }

        /// <summary>True when this process can load the native libraries.</summary>
        public static bool IsSupported => unsupported == null;

        /// <summary>Throws the <see cref="PlatformNotSupportedException"/> that explains why this
        /// process cannot use the libraries; does nothing in a 64-bit process.</summary>
        public static void EnsureSupported()
        {
            if (unsupported != null)
                throw new PlatformNotSupportedException(unsupported.Message);
        }

        // The check itself, for a process whose pointers are pointerSize bytes.
        internal static Exception Check(int pointerSize)
        {
            if (pointerSize == 8)
                return null;
            return new PlatformNotSupportedException(
                "The Vorda native libraries are 64-bit only, and this is a " + pointerSize * 8 +
                "-bit process. Run the host as a 64-bit process: build it for x64 (or AnyCPU with " +
                "\"Prefer 32-bit\" off).");
        }

#if NET5_0_OR_GREATER
        // Called only after the default search failed: a Debian install has
        // libVordaXNative.so.1 and no development link libVordaXNative.so.
        private static IntPtr ResolveInstalled(Assembly assembly, string name)
        {
            if (assembly != typeof(Platform).Assembly || !name.StartsWith("Vorda", StringComparison.Ordinal) ||
                !RuntimeInformation.IsOSPlatform(OSPlatform.Linux))
                return IntPtr.Zero;
            return NativeLibrary.TryLoad("lib" + name + ".so.1", out IntPtr handle) ? handle : IntPtr.Zero;
        }
#endif
    }

    /// <summary>The raw exports of the five libraries, under their own names and with the C
    /// headers' parameter types: pointers and byte lengths, unchecked. The safe classes
    /// (<see cref="Split"/>, <see cref="E57Pack"/>, ...) call these after checking every length.</summary>
    public static unsafe partial class Native
    {
        // A raw call in a 32-bit process fails here, with the reason as the
        // TypeInitializationException's inner exception.
        static Native() => Platform.EnsureSupported();
    }

    /// <summary>A transform handle made by <c>vg_create</c>, released by <c>vg_destroy</c>
    /// when disposed or finalized.</summary>
    /// <remarks>It belongs to the thread that created it: the transformation and EGM96 exports
    /// refuse every other thread. <c>vg_destroy</c> makes no thread test, so the finalizer may
    /// release it.</remarks>
    public sealed class TransformHandle : SafeHandle
    {
        /// <summary>An invalid handle, for the marshaller to fill.</summary>
        public TransformHandle() : base(IntPtr.Zero, true)
        {
        }

        /// <inheritdoc/>
        public override bool IsInvalid => handle == IntPtr.Zero;

        /// <inheritdoc/>
        protected override bool ReleaseHandle()
        {
            Native.vg_destroy(handle);
            return true;
        }
    }
}
