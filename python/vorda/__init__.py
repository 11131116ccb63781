"""Python bindings of the Vorda point-cloud libraries.

The five native libraries are loaded with ctypes on first use, from the
directories in ``VORDA_LIBRARY_PATH`` or, when that is unset, from ``lib/``
beside this package or this package's own directory. Records cross the
interface as packed NumPy structured arrays (:data:`RAW_POINT`,
:data:`E57_RECORD`, :data:`E57_PACK_STATS`, :data:`SPLIT_STATE`); a non-zero
status is raised as a :class:`VordaError` subclass that names it.

    >>> import vorda
    >>> points = vorda.raw_points(10)
    >>> points["x"] = range(10)
    >>> split = vorda.split_memory(points, sample_count=3, axis=0, split_value=5.0)
    >>> split.samples["x"].tolist(), split.lower["x"].tolist()
    ([1.0, 5.0, 8.0], [0.0, 2.0, 3.0, 4.0])
"""

from ._version import __version__
from . import e57_file, e57_pack, georeference, index32, index_delta, las_file, point_quantize
from ._loader import ENV_VAR as LIBRARY_PATH_ENV, LibraryNotFoundError
from .errors import (E57PackError, E57PackStatus, GeoreferenceError, Index32Error,
                     Index32Status, IndexDeltaError, IndexDeltaStatus, QuantizeError,
                     QuantizeStatus, SplitError, SplitStatus, VordaError)
from .records import (COMPACT_INDEX, E57_PACK_STATS, E57_RECORD, INDEX, QUANTIZED_11,
                      QUANTIZED_14, RAW_POINT, SPLIT_STATE, dequantize, quantized_values,
                      raw_points, split_state)
from .point_quantize import (Quantized, Split, global_block, global_gather,
                             global_validate, indexed_block, indexed_gather,
                             indexed_memory, quantize, split_block, split_init,
                             split_memory, split_stream)
from .e57_pack import e57_records, pack as pack_e57, pack_all as pack_e57_all
from .index_delta import (decode as decode_indices, decode_index_file,
                          encode as encode_indices)
from .index32 import pack as pack_indices32, unpack as unpack_indices32
from .georeference import Transform
from .e57_file import E57File, E57FileError, E57FileStatus, open_e57, read_e57
from .las_file import LasFile, LasFileError, LasFileStatus, open_las, read_las

__all__ = [name for name in dir() if not name.startswith("_")]
