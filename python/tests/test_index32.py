import numpy as np
import pytest

import vorda
from vorda import Index32Error, Index32Status


# Catches a binding that packs out of place or disturbs the tail of the buffer.
@pytest.mark.parametrize("sse2", [False, True])
def test_pack_and_unpack_in_place(id32, sse2):
    buf = np.array([1, 2, 3, 4, 5], np.uint64)
    before = buf.view(np.uint8).copy()
    compact = id32.pack(buf, sse2=sse2)
    assert np.shares_memory(compact, buf)
    assert compact.tolist() == [1, 2, 3, 4, 5]
    assert buf.view(np.uint8)[:20].tobytes() == bytes.fromhex(
        "0100000002000000030000000400000005000000")
    assert (buf.view(np.uint8)[20:] == before[20:]).all()
    expanded = id32.unpack(buf, 5, sse2=sse2)
    assert expanded.tobytes() == before.tobytes()


# Catches an unpack that keeps garbage in the upper halves, or a pair of
# scalar/SSE2 exports that disagree on some count.
def test_scalar_and_sse2_agree_for_every_count(id32):
    rng = np.random.default_rng(7)
    for count in range(1, 21):
        values = rng.integers(0, 2**32, count, dtype=np.uint64)
        tail = rng.integers(0, 2**63, 2, dtype=np.uint64)
        results = []
        for sse2 in (False, True):
            buf = np.concatenate([values, tail])
            guard = buf[count:].copy()
            id32.pack(buf, count, sse2=sse2)
            packed = buf.copy()
            buf.view(np.uint8)[4 * count:8 * count] = 0xEE
            id32.unpack(buf, count, sse2=sse2)
            assert (buf[:count] == values).all() and (buf[count:] == guard).all()
            results.append((packed.tobytes(), buf.tobytes()))
        assert results[0] == results[1]


# Catches a failure that is reported as success, or a refused pack that has
# already rewritten part of the buffer.
@pytest.mark.parametrize("sse2", [False, True])
@pytest.mark.parametrize("call, values, count, label", [
    ("pack", [1, 2, 3, 4, 2**32], None, "ID32_STATUS_TOO_WIDE"),
    ("pack", [2**32 - 1, 2**63], None, "ID32_STATUS_TOO_WIDE"),
    ("pack", [1, 2], 3, "ID32_STATUS_BAD_LENGTH"),
    ("unpack", [1, 2], 3, "ID32_STATUS_BAD_LENGTH"),
    ("pack", [1], 2**60, "ID32_STATUS_BAD_LENGTH"),
])
def test_refusals_raise_and_leave_the_buffer(id32, sse2, call, values, count, label):
    buf = np.array(values, np.uint64)
    before = buf.copy()
    with pytest.raises(Index32Error, match=label) as info:
        getattr(id32, call)(buf, count, sse2=sse2)
    assert isinstance(info.value.status, Index32Status) and info.value.name == label
    assert (buf == before).all()


# Catches a null pointer passed for an empty buffer being refused, or a
# non-contiguous view being converted in a copy instead of in place.
def test_empty_and_non_contiguous_buffers(id32):
    assert id32.pack(np.zeros(0, np.uint64)).size == 0
    native = id32.native()
    assert native.id32_pack_scalar(None, 0, 0) == 0
    assert native.id32_pack_scalar(None, 8, 1) == Index32Status.NULL_INDICES
    assert native.id32_pack_scalar(None, 4, 1) == Index32Status.BAD_LENGTH
    with pytest.raises(ValueError):
        id32.pack(np.zeros(8, np.uint64)[::2])
    assert id32.constants() == {"id32_abi_version": 1, "id32_expanded_bytes": 8,
                                "id32_compact_bytes": 4}


# Catches the round trip through the package's own functions losing indices:
# the compact array's count was read as its byte length over 8, so half of
# the indices came back. Each count (odd ones too) must return all of them,
# in place in the packed buffer.
@pytest.mark.parametrize("count", [1, 2, 5, 8, 37])
def test_unpack_of_pack_returns_every_index_in_place(id32, count):
    values = (np.arange(count, dtype=np.uint64) * 2654435761) % 2**32
    buf = values.copy()
    restored = vorda.unpack_indices32(vorda.pack_indices32(buf))
    assert restored.dtype == np.uint64 and restored.tolist() == values.tolist()
    assert np.shares_memory(restored, buf) and buf.tolist() == values.tolist()


# Catches a compact array that is not the front of a packed buffer being
# widened into memory of the caller that lies behind it.
def test_unpack_of_a_plain_compact_array_makes_a_new_array(id32):
    store = np.arange(10, dtype=np.uint32)
    compact = store[:4]
    widened = vorda.unpack_indices32(compact)
    assert widened.tolist() == [0, 1, 2, 3] and not np.shares_memory(widened, store)
    assert store.tolist() == list(range(10))
    assert vorda.unpack_indices32(store, 3).tolist() == [0, 1, 2]
    with pytest.raises(ValueError, match="count"):
        vorda.unpack_indices32(compact, 5)


# Catches a float, signed, big-endian or byte array being taken as indices:
# its element size or meaning would give another count or other values.
@pytest.mark.parametrize("call, value", [
    ("pack", np.arange(4, dtype=np.float64)),
    ("pack", np.arange(4, dtype=np.int64)),
    ("pack", np.arange(4, dtype=">u8")),
    ("pack", np.arange(4, dtype=np.uint32)),
    ("pack", np.zeros(32, np.uint8)),
    ("pack", [1, 2, 3]),
    ("unpack", np.arange(4, dtype=np.float32)),
    ("unpack", np.arange(4, dtype=np.int32)),
    ("unpack", np.zeros(32, np.uint8)),
])
def test_every_dtype_but_the_exact_one_is_refused(id32, call, value):
    before = np.copy(value)
    with pytest.raises(TypeError, match="buffer"):
        getattr(vorda, call + "_indices32")(value)
    assert np.array_equal(np.asarray(value), before)


# Catches a short buffer reported by status alone: the message must say
# which argument and by how much.
def test_a_count_beyond_the_buffer_names_it(id32):
    with pytest.raises(Index32Error, match=r"count = 3 needs 24 bytes, buffer holds 16"):
        vorda.pack_indices32(np.zeros(2, np.uint64), 3)
