import numpy as np
import pytest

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
    ("pack", [1, 2, 3, 4, 2**32], None, "id32_status_too_wide"),
    ("pack", [2**32 - 1, 2**63], None, "id32_status_too_wide"),
    ("pack", [1, 2], 3, "id32_status_bad_length"),
    ("unpack", [1, 2], 3, "id32_status_bad_length"),
    ("pack", [1], 2**60, "id32_status_bad_length"),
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
