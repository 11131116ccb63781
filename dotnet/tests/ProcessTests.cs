// The process-wide rules: 64-bit only, a transform per thread, disposal, the
// loader's fallback for installed libraries, and which build of the layer
// this run tests.
using System;
using System.Linq;
using System.Reflection;
using System.Runtime.Versioning;
using System.Threading;
using Xunit;

namespace Vorda.Interop.Tests
{
    public class ProcessTests
    {
        [Fact]
        public void A32BitProcessGetsAnExplanationInsteadOfABadImage()
        {
            Assert.Null(Platform.Check(8));
            Assert.True(Platform.IsSupported);
            Exception e = Platform.Check(4);
            Assert.IsType<PlatformNotSupportedException>(e);
            Assert.Contains("64-bit only", e.Message);
            Assert.Contains("32-bit process", e.Message);
        }

        // An await continuation may carry a transform to another thread: the
        // library refuses it there and goes on working on its own thread.
        [Fact]
        public void ATransformWorksOnlyOnItsOwnThread()
        {
            using (var geo = new GeoTransform(Reference.DataDir, 32632, 4326))
            {
                VordaException refused = null;
                var other = new Thread(() =>
                {
                    try
                    {
                        geo.Transform(500000.0, 5000000.0, 0.0);
                    }
                    catch (VordaException e)
                    {
                        refused = e;
                    }
                });
                other.Start();
                other.Join();
                Assert.NotNull(refused);
                Assert.Equal("Each worker thread must own its own transform context", refused.Detail);
                Coordinate c = geo.Transform(500000.0, 5000000.0, 0.0);
                Assert.Equal(9.0, c.X, 6);
                Assert.InRange(c.Y, 45.1, 45.2);
            }
        }

        [Fact]
        public void ADisposedTransformRefusesEveryCall()
        {
            var geo = new GeoTransform(Reference.DataDir, 4326, 4978);
            Assert.Equal(CrsKind.Geographic, geo.Crs(CrsRole.Source).Kind);
            Assert.Equal(CrsKind.Geocentric, geo.Crs(CrsRole.Target).Kind);
            Assert.Equal("geocentricX", geo.Axis(CrsRole.Target, 0).Direction);
            geo.Dispose();
            geo.Dispose();
            Assert.True(geo.Handle.IsClosed);
            Assert.Throws<ObjectDisposedException>(() => geo.Transform(0, 0, 0));
            Assert.Throws<ObjectDisposedException>(() => geo.Operation());
        }

        // The fallback for a system that has the run-time files
        // libVordaXNative.so.1 alone; the runtime's own search comes first.
        [Fact]
        public void InstalledRuntimeFilesAreFoundOnLinux()
        {
            MethodInfo resolve = typeof(Platform).GetMethod("ResolveInstalled", BindingFlags.NonPublic | BindingFlags.Static);
            if (resolve == null)
            {
                Assert.Equal("netstandard2.0", TestedFramework());  // no NativeLibrary there
                return;
            }
            if (!OperatingSystem.IsLinux())
                return;
            Assembly layer = typeof(Platform).Assembly;
            Assert.NotEqual(IntPtr.Zero, (IntPtr)resolve.Invoke(null, new object[] { layer, Native.Index32Library }));
            Assert.Equal(IntPtr.Zero, (IntPtr)resolve.Invoke(null, new object[] { typeof(ProcessTests).Assembly, Native.Index32Library }));
            Assert.Equal(IntPtr.Zero, (IntPtr)resolve.Invoke(null, new object[] { layer, "z" }));
        }

        private static string TestedFramework()
        {
            string name = typeof(Native).Assembly.GetCustomAttribute<TargetFrameworkAttribute>().FrameworkName;
            return name.StartsWith(".NETStandard,Version=v2.0", StringComparison.Ordinal) ? "netstandard2.0"
                 : name.StartsWith(".NETCoreApp,Version=v8.0", StringComparison.Ordinal) ? "net8.0" : name;
        }

        // The driver runs the suite once per build of the layer.
        [Fact]
        public void TheBuildUnderTestIsTheOneAskedFor()
        {
            string wanted = Environment.GetEnvironmentVariable("VORDA_INTEROP_FRAMEWORK");
            if (!string.IsNullOrEmpty(wanted))
                Assert.Equal(wanted, TestedFramework());
            // DllImport makes the public methods the P/Invokes themselves;
            // LibraryImport makes them managed stubs around generated ones.
            bool direct = typeof(Native).GetMethods().Where(m => m.Name.Contains('_'))
                              .All(m => m.Attributes.HasFlag(MethodAttributes.PinvokeImpl));
            Assert.Equal(TestedFramework() == "netstandard2.0", direct);
        }
    }
}
