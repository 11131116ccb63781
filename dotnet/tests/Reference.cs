// What the C program chain_reference.c wrote: its input records, every result
// of its chain of calls, and each record's layout as C sees it. The ctest
// driver runs it and names the file and the (non-ASCII) PROJ data directory
// in VORDA_REFERENCE and VORDA_DATA_DIR.
using System;
using System.Buffers.Binary;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using Xunit;

namespace Vorda.Interop.Tests
{
    // One field of a record as C sees it.
    public sealed class CField
    {
        public string Name;
        public char Kind;  // 'd' double, 'u' / 'i' little-endian integer, 'b' big-endian count
        public int Offset, Size;

        // The C# member of the same name: red -> Red, colour_invalid -> ColourInvalid.
        public string MemberName
        {
            get
            {
                var b = new StringBuilder();
                foreach (string part in Name.Split('_'))
                    b.Append(char.ToUpperInvariant(part[0])).Append(part, 1, part.Length - 1);
                return b.ToString();
            }
        }

        // The field's value in a C record, as the bits of a ulong (a double's
        // bits, an integer sign-extended).
        public ulong Read(ReadOnlySpan<byte> record)
        {
            ReadOnlySpan<byte> b = record.Slice(Offset, Size);
            ulong v = 0;
            if (Kind == 'b')
            {
                foreach (byte x in b)
                    v = v << 8 | x;
                return v;
            }
            for (int i = Size - 1; i >= 0; --i)
                v = v << 8 | b[i];
            if (Kind == 'i' && Size < 8 && (b[Size - 1] & 0x80) != 0)
                v |= ulong.MaxValue << (8 * Size);
            return v;
        }
    }

    public static class Reference
    {
        private static readonly Lazy<Dictionary<string, byte[]>> entries = new Lazy<Dictionary<string, byte[]>>(Load);

        public static Dictionary<string, byte[]> Entries => entries.Value;

        public static byte[] Entry(string name)
        {
            Assert.True(Entries.TryGetValue(name, out byte[] data), "the C program wrote no entry " + name);
            return data;
        }

        public static string DataDir
        {
            get
            {
                string dir = Environment.GetEnvironmentVariable("VORDA_DATA_DIR");
                Assert.False(string.IsNullOrEmpty(dir), "VORDA_DATA_DIR names no PROJ data directory (run the tests through ctest)");
                return dir;
            }
        }

        private static Dictionary<string, byte[]> Load()
        {
            string path = Environment.GetEnvironmentVariable("VORDA_REFERENCE");
            if (string.IsNullOrEmpty(path) || !File.Exists(path))
                throw new InvalidOperationException(
                    "VORDA_REFERENCE names no output of chain_reference.c (run the tests through ctest)");
            var result = new Dictionary<string, byte[]>();
            using (var reader = new BinaryReader(File.OpenRead(path)))
            {
                while (reader.BaseStream.Position < reader.BaseStream.Length)
                {
                    string name = Encoding.UTF8.GetString(reader.ReadBytes(reader.ReadInt32()));
                    result[name] = reader.ReadBytes(reader.ReadInt32());
                }
            }
            return result;
        }

        public static List<CField> Layout(string record)
        {
            byte[] data = Entry("layout." + record);
            var fields = new List<CField>();
            for (int at = 0; at < data.Length;)
            {
                int n = data[at++];
                var f = new CField { Name = Encoding.ASCII.GetString(data, at, n) };
                at += n;
                f.Kind = (char)data[at++];
                f.Offset = data[at++];
                f.Size = data[at++];
                fields.Add(f);
            }
            return fields;
        }

        public static T[] Records<T>(string name) where T : unmanaged =>
            MemoryMarshal.Cast<byte, T>(Entry(name)).ToArray();

        public static int Int(string name) => BinaryPrimitives.ReadInt32LittleEndian(Entry(name));

        // The value of the C# member a C field names, in the bits Read gives.
        public static ulong Member(object record, CField field)
        {
            Type type = record.GetType();
            const BindingFlags flags = BindingFlags.Public | BindingFlags.Instance;
            object value = type.GetField(field.MemberName, flags)?.GetValue(record) ??
                           type.GetProperty(field.MemberName, flags)?.GetValue(record);
            Assert.True(value != null, type.Name + " has no member " + field.MemberName + " for the C field " + field.Name);
            switch (value)
            {
                case double d: return (ulong)BitConverter.DoubleToInt64Bits(d);
                case Enum e: return Convert.ToUInt64(e);
                case long l: return (ulong)l;
                case int i: return (ulong)(long)i;
                default: return Convert.ToUInt64(value);
            }
        }

        // Every C field of each record read through the C# member of its name
        // equals the field at C's offset: a member at the wrong place, or two
        // members swapped, shows here even when whole records are equal.
        public static void FieldsMatch<T>(string what, ReadOnlySpan<T> records, ReadOnlySpan<byte> cBytes)
            where T : unmanaged
        {
            List<CField> layout = Layout(typeof(T).Name);
            int size = Marshal.SizeOf<T>();
            Assert.Equal(records.Length * size, cBytes.Length);
            for (int r = 0; r < records.Length; ++r)
            {
                ReadOnlySpan<byte> c = cBytes.Slice(r * size, size);
                foreach (CField f in layout)
                {
                    ulong expected = f.Read(c), actual = Member(records[r], f);
                    if (expected != actual)
                        Assert.Fail($"{what}[{r}].{f.MemberName}: C has 0x{expected:X} at byte {f.Offset}, the layer reads 0x{actual:X}");
                }
            }
        }
    }
}
