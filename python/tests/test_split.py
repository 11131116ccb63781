import numpy as np
import pytest

import vorda
from vorda import SplitError, SplitStatus

ALL_ONES = 2**64 - 1


def ramp(n):
    p = vorda.raw_points(n)
    p["x"] = np.arange(n)
    p["y"] = -np.arange(n)
    p["red"] = np.arange(n) % 251
    return p


def state_tuple(state):
    return tuple(state[f].item() for f in vorda.SPLIT_STATE.names)


# Catches any of the three whole-run forms (and the streaming helper) taking
# another schedule, rule or half order than the ten-point example.
def test_ten_point_example_in_every_form(pq):
    pts = ramp(10)
    mem = pq.split_memory(pts, 3, 0, 5.0)
    assert mem.samples["x"].tolist() == [1, 5, 8]
    assert mem.lower["x"].tolist() == [0, 2, 3, 4] and mem.upper["x"].tolist() == [6, 7, 9]
    assert state_tuple(mem.state) == (10, 10, ALL_ONES, 4, 3, 3, 3, 0, 0, 5.0)
    for block_size in (1, 3, 10):
        streamed = pq.split_stream(pts, 3, 0, 5.0, block_size=block_size)
        assert streamed.samples.tobytes() == mem.samples.tobytes()
        assert streamed.lower.tobytes() == mem.lower.tobytes()
        assert streamed.upper.tobytes() == mem.upper.tobytes()
        assert streamed.state.tobytes() == mem.state.tobytes()
    indexed = pq.indexed_memory(pts, 3, 0, 5.0)
    assert indexed.lower.tolist() == [0, 2, 3, 4] and indexed.upper.tolist() == [6, 7, 9]
    assert indexed.samples.tobytes() == mem.samples.tobytes()
    assert indexed.state.tobytes() == mem.state.tobytes()


# Catches a split value or coordinate converted on the way (the tie, -0.0
# and NaN rules depend on the exact doubles) and records copied field by
# field instead of bitwise.
def test_ties_zero_nan_and_bitwise_copies(pq):
    pts = vorda.raw_points(4)
    pts["x"] = 5.0
    assert pq.split_memory(pts, 0, 0, 5.0).lower.tobytes() + \
        pq.split_memory(pts, 0, 0, 5.0).upper.tobytes() == pts[[0, 2, 1, 3]].tobytes()
    pts["x"] = [0.0, -0.0, 0.0, 0.0]
    split = pq.split_memory(pts, 0, 0, 0.0)
    assert split.lower.tobytes() == pts[[0, 2]].tobytes()
    assert split.upper.tobytes() == pts[[1, 3]].tobytes()
    raw = pts.view(np.uint8).reshape(4, 29)
    raw[1, :8] = np.frombuffer(bytes.fromhex("0100000000f8ff7f"), np.uint8)  # NaN payload
    pts["extra"] = 9
    split = pq.split_memory(pts, 0, 0, 0.0)
    assert split.upper[0].tobytes() == pts[1].tobytes()
    assert pq.split_memory(pts, 0, 0, float("nan")).upper.tobytes() == pts.tobytes()


# Catches a streaming binding that loses the halves across blocks or uses a
# block's lengths for the run's sample array.
def test_blocks_of_any_size_give_the_same_split(pq):
    rng = np.random.default_rng(11)
    pts = vorda.raw_points(40000)
    pts["z"] = rng.integers(0, 50, 40000) * 0.5
    results = []
    for cuts in ([16384, 16384, 7232], [1000] * 40):
        state = pq.split_init(40000, 333, 2, 12.0)
        samples = vorda.raw_points(333)
        lowers, uppers, start = [], [], 0
        for n in cuts:
            low, up = pq.split_block(state, pts[start:start + n], samples)
            lowers.append(low.copy())
            uppers.append(up.copy())
            start += n
        results.append((samples.tobytes(), np.concatenate(lowers).tobytes(),
                        np.concatenate(uppers).tobytes(), state.tobytes()))
    assert results[0] == results[1]
    assert results[0][3] == pq.split_memory(pts, 333, 2, 12.0).state.tobytes()


def _block_state(total=10, samples=0):
    return vorda.point_quantize.split_init(total, samples, 0, 5.0)


def _corrupt_state():
    state = _block_state()
    state["reserved"] = 1
    return state


def _global_block_from(pq, processed, window):
    state = pq.split_init(1000, 0, 0, 5.0)
    pq.split_block(state, ramp(processed), None)
    return pq.global_block(state, window, 200, None, count=60)


PTS, WINDOW, SHARED = ramp(10), ramp(100), vorda.raw_points(20)
BAD, SMALL, OVERLAP, STATE, INDEX = (SplitStatus.BAD_ARGUMENT, SplitStatus.TOO_SMALL,
                                     SplitStatus.OVERLAP, SplitStatus.BAD_STATE,
                                     SplitStatus.BAD_INDEX)
FAILING = {
    "init 32768 samples": (lambda pq: pq.split_init(40000, 32768, 0, 0.0), BAD),
    "init total below samples": (lambda pq: pq.split_init(2, 3, 0, 0.0), BAD),
    "init axis 3": (lambda pq: pq.split_init(10, 0, 3, 0.0), BAD),
    "block past the run": (lambda pq: pq.split_block(_block_state(9), PTS, None), BAD),
    "block 16385 points": (lambda pq: pq.split_block(_block_state(20000), ramp(16385), None), BAD),
    "block without sample array": (lambda pq: pq.split_block(_block_state(10, 2), PTS, None), SMALL),
    "block halves share memory": (lambda pq: pq.split_block(_block_state(), PTS, None, SHARED[:10],
                                                            SHARED[5:15]), OVERLAP),
    "block corrupt state": (lambda pq: pq.split_block(_corrupt_state(), PTS, None), STATE),
    "memory samples above count": (lambda pq: pq.split_memory(PTS, 11, 0, 5.0), BAD),
    "memory halves one short": (lambda pq: pq.split_memory(PTS, 3, 0, 5.0,
                                                           halves=vorda.raw_points(6)), SMALL),
    "gather index = count": (lambda pq: pq.indexed_gather(PTS, [0, 10]), INDEX),
    "gather sequential past the end": (lambda pq: pq.indexed_gather(PTS, count=11), BAD),
    "indexed block run beyond points": (lambda pq: pq.indexed_block(_block_state(11), PTS, None,
                                                                    count=10), BAD),
    "indexed block bad index": (lambda pq: pq.indexed_block(_block_state(2), PTS, None,
                                                            indices=[1, 10]), INDEX),
    "indexed memory halves one short": (lambda pq: pq.indexed_memory(
        PTS, 3, 0, 5.0, halves=np.zeros(6, np.uint64)), SMALL),
    "validate id at the limit": (lambda pq: pq.global_validate([0, 1, 5], 5), INDEX),
    "validate repeat": (lambda pq: pq.global_validate([1, 1], 6), INDEX),
    "global gather below window": (lambda pq: pq.global_gather(WINDOW, 200, ids=[199]), INDEX),
    "global gather above window": (lambda pq: pq.global_gather(WINDOW, 200, ids=[300]), INDEX),
    "global gather not increasing": (lambda pq: pq.global_gather(WINDOW, 200, ids=[210, 205]),
                                     INDEX),
    "global gather past window": (lambda pq: pq.global_gather(WINDOW, 200, count=50,
                                                              first_id=251), BAD),
    "global gather before window": (lambda pq: pq.global_gather(WINDOW, 200, count=1,
                                                                first_id=199), BAD),
    "global gather listed first_id": (lambda pq: pq.global_gather(WINDOW, 200, ids=[205],
                                                                  first_id=1), BAD),
    "global gather negative base": (lambda pq: pq.global_gather(WINDOW, -1, count=1), BAD),
    "global block run below window": (lambda pq: _global_block_from(pq, 150, WINDOW), BAD),
}


# Catches any split status lost or misnamed on the way to Python.
@pytest.mark.parametrize("case", sorted(FAILING))
def test_failures_raise_the_status(pq, case):
    call, status = FAILING[case]
    with pytest.raises(SplitError) as info:
        call(pq)
    assert info.value.status is status
    assert info.value.status.label in str(info.value)


# Catches a binding that copies the state or the points (the library must
# see the state lying inside the very points array it reads).
def test_state_inside_the_points_is_an_overlap(pq):
    pts = ramp(10)
    with pytest.raises(SplitError) as info:
        pq.split_memory(pts, 3, 0, 5.0, state=pts.view(np.uint8)[29:93])
    assert info.value.status is OVERLAP
    assert pts.tobytes() == ramp(10).tobytes()


# Catches a failed block call that advances the state (the host must be able
# to retry the same block).
def test_failed_block_leaves_state_for_a_retry(pq):
    state = _block_state(10, 2)
    before = state.tobytes()
    with pytest.raises(SplitError):
        pq.split_block(state, ramp(10), vorda.raw_points(1))
    assert state.tobytes() == before
    low, up = pq.split_block(state, ramp(10), vorda.raw_points(2))
    assert len(low) + len(up) == 8 and int(state["processed"]) == 10


# Catches the modes and windows of the indexed forms mapped wrongly.
def test_indexed_and_global_ids(pq):
    pts = ramp(10)
    gathered = pq.indexed_gather(pts, [3, 3, 0])
    assert gathered["x"].tolist() == [3, 3, 0]
    assert pq.indexed_gather(pts, count=4).tobytes() == pts[:4].tobytes()
    window = ramp(100)
    pq.global_validate([205, 210, 299], 300)
    assert pq.global_gather(window, 200, ids=[205, 210, 299])["x"].tolist() == [5, 10, 99]
    assert pq.global_gather(window, 200, count=50, first_id=250).tobytes() == \
        window[50:].tobytes()
    state = pq.split_init(300, 0, 0, 49.5)
    pq.split_block(state, ramp(200), None)
    lower, upper = pq.global_block(state, window, 200, None, count=100)
    assert lower.tolist() == list(range(200, 250)) and upper.tolist() == list(range(250, 300))
    # A mode other than listed or sequential exists only at the C level.
    assert pq.native().vopi_gather(pts.ctypes.data, 290, 10, None, 0, 1, 2,
                                   vorda.raw_points(1).ctypes.data, 29) == 1


# Catches a refusal that gives only the library's number: the message must
# name the argument that was wrong, and a block size the library never sees
# must be refused before any call.
@pytest.mark.parametrize("call, error, text", [
    (lambda: vorda.split_memory(ramp(10), 11, 0, 5.0), SplitError,
     r"status 1 \(VOP_STATUS_BAD_ARGUMENT\): sample_count = 11 is more than the 10 points"),
    (lambda: vorda.split_memory(ramp(10), 2, 3, 5.0), SplitError, r"axis = 3: must be 0"),
    (lambda: vorda.split_memory(ramp(10), 2, 0, 5.0, halves=vorda.raw_points(7)), SplitError,
     r"halves holds 7 records, the call needs 8"),
    (lambda: vorda.split_init(10, 40000, 0, 0.0), SplitError,
     r"sample_count = 40000 is above 32767"),
    (lambda: vorda.split_block(_block_state(5), ramp(6), None), SplitError,
     r"points holds 6 points, but the run has only 5 left"),
    (lambda: vorda.split_block(_block_state(10, 2), ramp(10), vorda.raw_points(1)), SplitError,
     r"samples holds 1 records, the call needs 2"),
    (lambda: vorda.indexed_memory(ramp(10), 2, 0, 5.0, indices=[1, 10]), SplitError,
     r"indices must rise strictly and stay below len\(points\) = 10"),
    (lambda: vorda.split_stream(ramp(10), 2, 0, 5.0, block_size=0), ValueError,
     r"block_size = 0: a block holds 1 to 16384 points"),
    (lambda: vorda.split_stream(ramp(10), 2, 0, 5.0, block_size=16385), ValueError,
     r"block_size = 16385"),
    (lambda: vorda.split_stream(ramp(10), 2, 0, 5.0, block_size=2.5), TypeError,
     r"block_size must be an integer"),
    (lambda: vorda.quantize(ramp(3), (0, 0, 0), (9, 9, 9), stride=12), vorda.QuantizeError,
     r"stride = 12: must be 11 or 14"),
    (lambda: vorda.quantize(ramp(3), (5, 0, 0), (4, 9, 9)), vorda.QuantizeError,
     r"box_min\[0\] = 5.0 is above box_max\[0\] = 4.0"),
    (lambda: vorda.quantize(ramp(3), (0, 0, 0), (9, 9, 9), out=np.zeros(2, vorda.QUANTIZED_14)),
     vorda.QuantizeError, r"out holds 28 bytes, 3 records of stride 14 need 42"),
])
def test_errors_name_the_argument(pq, call, error, text):
    with pytest.raises(error, match=text):
        call()
