// The records' layouts against C's, field by field, both ways: a field read
// by name from C's bytes, and a field written by name landing at C's offset
// and nowhere else.
using System;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.InteropServices;
using Xunit;

namespace Vorda.Interop.Tests
{
    public class LayoutTests
    {
        public static IEnumerable<object[]> RecordTypes() => new[]
        {
            new object[] { typeof(RawPoint) }, new object[] { typeof(E57Record) },
            new object[] { typeof(E57PackStats) }, new object[] { typeof(SplitState) },
            new object[] { typeof(QuantizedPoint11) }, new object[] { typeof(QuantizedPoint14) },
        };

        // Sizes, versions and limits: each struct against the export that
        // gives its size, and the managed constants against the exports.
        [Fact]
        public void SizesAndConstantsMatchTheExports()
        {
            Assert.Equal(Native.vop_raw_point_size(), Marshal.SizeOf<RawPoint>());
            Assert.Equal(Native.voq_raw_point_size(), Marshal.SizeOf<RawPoint>());
            Assert.Equal(Native.vop_state_size(), Marshal.SizeOf<SplitState>());
            Assert.Equal(Native.voep_point_size(), Marshal.SizeOf<E57Record>());
            Assert.Equal(Native.voep_stats_size(), Marshal.SizeOf<E57PackStats>());
            Assert.Equal(11, Marshal.SizeOf<QuantizedPoint11>());
            Assert.Equal(14, Marshal.SizeOf<QuantizedPoint14>());
            Assert.Equal(new[] { RawPoint.Size, SplitState.Size, E57Record.Size, E57PackStats.Size },
                         new[] { Marshal.SizeOf<RawPoint>(), Marshal.SizeOf<SplitState>(), Marshal.SizeOf<E57Record>(),
                                 Marshal.SizeOf<E57PackStats>() });
            Assert.Equal(sizeof(ulong), Native.vopi_index_size());
            Assert.Equal(sizeof(ulong), Native.id32_expanded_bytes());
            Assert.Equal(sizeof(uint), Native.id32_compact_bytes());
            Assert.Equal(Split.MemoryCapacity, Native.vop_memory_capacity());
            Assert.Equal(IndexedSplit.MemoryCapacity, Native.vopi_memory_capacity());
            Assert.Equal(IndexDelta.MaxCount, Native.idd_max_count());
            Assert.Equal(IndexDelta.HeaderBytes, Native.idd_header_bytes());
            Assert.Equal(new[] { 1, 1, 1, 1, 1, 1, 1 },
                         new[] { Split.AbiVersion, IndexedSplit.AbiVersion, GlobalIdSplit.AbiVersion,
                                 Quantizer.AbiVersion, E57Pack.AbiVersion, IndexDelta.AbiVersion, Index32.AbiVersion });
        }

        // Every C field has a member of its name, and every byte a field.
        [Theory]
        [MemberData(nameof(RecordTypes))]
        public void EveryFieldIsNamedAndEveryByteCovered(Type type)
        {
            List<CField> layout = Reference.Layout(type.Name);
            var covered = new bool[Marshal.SizeOf(type)];
            foreach (CField f in layout)
            {
                Assert.True(type.GetField(f.MemberName) != null || type.GetProperty(f.MemberName) != null,
                            type.Name + " lacks " + f.MemberName);
                for (int i = f.Offset; i < f.Offset + f.Size; ++i)
                {
                    Assert.False(covered[i], type.Name + ": byte " + i + " in two fields");
                    covered[i] = true;
                }
            }
            Assert.All(covered, Assert.True);
        }

        // Reading: a record whose every byte differs, read field by field.
        [Theory]
        [MemberData(nameof(RecordTypes))]
        public void FieldsReadByNameFromCsOffsets(Type type)
        {
            var method = typeof(LayoutTests).GetMethod(nameof(ReadPattern), BindingFlags.NonPublic | BindingFlags.Static);
            method.MakeGenericMethod(type).Invoke(null, null);
        }

        private static void ReadPattern<T>() where T : unmanaged
        {
            var bytes = new byte[Marshal.SizeOf<T>()];
            for (int i = 0; i < bytes.Length; ++i)
                bytes[i] = (byte)(0x11 + i);
            T[] record = { MemoryMarshal.Read<T>(bytes) };
            Reference.FieldsMatch<T>("pattern", record, bytes);
        }

        // Writing: each settable member set by name alone must fill exactly
        // its C field.
        [Theory]
        [InlineData(typeof(RawPoint))]
        [InlineData(typeof(E57Record))]
        [InlineData(typeof(QuantizedPoint11))]
        [InlineData(typeof(QuantizedPoint14))]
        public void FieldsWrittenByNameLandAtCsOffsets(Type type)
        {
            foreach (CField f in Reference.Layout(type.Name))
            {
                object record = Activator.CreateInstance(type);
                FieldInfo field = type.GetField(f.MemberName);
                PropertyInfo property = type.GetProperty(f.MemberName);
                Type valueType = field?.FieldType ?? property.PropertyType;
                object value;
                ulong expected;
                if (valueType == typeof(double))
                {
                    value = -1234.5678;
                    expected = (ulong)BitConverter.DoubleToInt64Bits(-1234.5678);
                }
                else
                {
                    expected = f.Size == 1 ? 0xA5UL : f.Size == 2 ? 0xA55AUL : 0xA55A3CUL;
                    value = Convert.ChangeType(expected, valueType);
                }
                if (field != null)
                    field.SetValue(record, value);
                else
                    property.SetValue(record, value);
                byte[] bytes = BytesOf(record);
                Assert.Equal(expected, f.Read(bytes));
                for (int i = 0; i < bytes.Length; ++i)
                    if (i < f.Offset || i >= f.Offset + f.Size)
                        Assert.True(bytes[i] == 0, type.Name + "." + f.MemberName + " also wrote byte " + i);
            }
        }

        private static byte[] BytesOf(object record)
        {
            var bytes = new byte[Marshal.SizeOf(record.GetType())];
            GCHandle pin = GCHandle.Alloc(bytes, GCHandleType.Pinned);
            try
            {
                Marshal.StructureToPtr(record, pin.AddrOfPinnedObject(), false);
            }
            finally
            {
                pin.Free();
            }
            return bytes;
        }

        [Fact]
        public void QuantizedCountsRefuseValuesBeyondTheirWidth()
        {
            var q11 = new QuantizedPoint11();
            var q14 = new QuantizedPoint14();
            q11.X = QuantizedPoint11.MaxCount;
            q14.Z = QuantizedPoint14.MaxCount;
            Assert.Equal(QuantizedPoint11.MaxCount, q11.X);
            Assert.Equal(QuantizedPoint14.MaxCount, q14.Z);
            Assert.Throws<ArgumentOutOfRangeException>(() => q11.Y = QuantizedPoint11.MaxCount + 1);
            Assert.Throws<ArgumentOutOfRangeException>(() => q14.X = QuantizedPoint14.MaxCount + 1);
        }
    }
}
