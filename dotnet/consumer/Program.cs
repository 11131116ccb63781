// A small host on the Vorda.Interop package: E57 records to raw points, a
// split, the quantized encoder, both index codecs and one transform. It
// also makes sure that the native libraries came from the package.
using System;
using System.IO;
using System.Linq;
using Vorda.Interop;

static class Program
{
    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: Vorda.Interop.Consumer PROJ_DATA_DIR");
            return 2;
        }
        var records = new E57Record[200];
        for (int i = 0; i < records.Length; ++i)
            records[i] = new E57Record { X = 500000 + i * 0.5, Y = 5000000 + i * 0.25, Z = 100, Intensity = i % 256, Red = (byte)i };
        var points = new RawPoint[records.Length];
        E57PackStats stats = E57Pack.Pack(records, points);
        Check(stats.Packed == 200 && stats.MaxX == 500099.5, "pack");

        var samples = new RawPoint[8];
        var halves = new RawPoint[192];
        SplitState state = Split.Memory(points, 8, Axis.X, 500050.0, samples, halves);
        Check(state.LowerCount + state.UpperCount == 192 && state.SamplesTaken == 8, "split");

        var quantized = new QuantizedPoint14[samples.Length];
        double maxError = 0;
        Quantizer.EncodeSse2(samples, new[] { stats.MinX, stats.MinY, stats.MinZ },
                             new[] { stats.MaxX, stats.MaxY, stats.MaxZ }, quantized, ref maxError);
        Check(quantized[0].Red == samples[0].Red && maxError < 0.000112, "quantize");

        ulong[] indices = Enumerable.Range(0, 100).Select(i => (ulong)(3 * i)).ToArray();
        var stream = new byte[IndexDelta.MaxStreamBytes(indices.Length)];
        var back = new ulong[indices.Length];
        IndexDelta.Decode(stream.AsSpan(0, IndexDelta.Encode(indices, stream)), back);
        Check(back.SequenceEqual(indices), "index delta");
        Check(Index32.PackScalar(back)[99] == 297, "index32");

        using (var geo = new GeoTransform(args[0], 32632, 4326))
        {
            Coordinate c = geo.Transform(500000, 5000000, 0);
            Check(Math.Abs(c.X - 9.0) < 1e-9 && geo.Crs(CrsRole.Target).Kind == CrsKind.Geographic, "georeference");
        }

        // On Linux the loaded libraries are the package's own files.
        if (OperatingSystem.IsLinux())
        {
            string[] maps = File.ReadAllLines("/proc/self/maps");
            foreach (string library in new[] { Native.PointQuantizeLibrary, Native.E57PackLibrary, Native.IndexDeltaLibrary,
                                               Native.Index32Library, Native.GeoreferenceLibrary })
            {
                string line = maps.FirstOrDefault(l => l.Contains("lib" + library + ".so"));
                Check(line != null && line.Contains(Path.Combine(AppContext.BaseDirectory, "runtimes", "linux-x64", "native")),
                      library + " from the package: " + line);
            }
        }
        Console.WriteLine("consumer: every library answered through the package");
        return 0;
    }

    static void Check(bool ok, string what)
    {
        if (!ok)
            throw new InvalidOperationException("consumer: " + what + " failed");
    }
}
