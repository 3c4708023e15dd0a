# Signatures of the compiled module, for editors and type checkers; the docstrings are the
# module's own (help(tarel.read)).
from os import PathLike
from typing import Any, Iterable, Literal, Optional, Sequence, Union

import numpy
import numpy.typing

__version__: str

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Offset = Union[int, Literal["auto"]]
_FieldValue = Union[int, float, str, Sequence[Union[int, float]]]

class FormatError(Exception):
    """A file the program would refuse as an input; the text is the program's message for it."""

class RunError(Exception):
    """A combination or stack the program would refuse; the text is the program's message for it."""

class Frame:
    """An R-AXIS frame: its header and its stored pixel values (never changed)."""

    @property
    def header(self) -> dict[str, Union[int, float, str]]:
        """The header as a new dict, keyed as `raxis-info --json` keys it."""
    @property
    def width(self) -> int:
        """Pixels a line (xPixels)."""
    @property
    def height(self) -> int:
        """Lines (recordCount)."""
    @property
    def rato(self) -> float:
        """The overflow ratio."""
    @property
    def largest_value(self) -> int:
        """The largest intensity this rato can encode (what a saturated pixel reads as, but at rato 1)."""
    @property
    def header_byte_order(self) -> Literal["big", "little"]:
        """The byte order of the header (and so block 2's layout)."""
    @property
    def pixel_byte_order(self) -> Literal["big", "little"]:
        """The byte order of the pixels in the file."""
    @property
    def stored(self) -> numpy.ndarray[Any, numpy.dtype[numpy.uint16]]:
        """Read-only uint16 array (height, width) of the stored values, host order, marks intact."""
    def intensities(self) -> numpy.ndarray[Any, numpy.dtype[numpy.int32]]:
        """A new int32 array of the intensities, decoded as the program decodes."""
    @classmethod
    def from_intensities(cls, frame: Frame, intensities: numpy.typing.NDArray[Union[numpy.integer[Any], numpy.floating[Any]]]) -> Frame:
        """A frame with frame's header whose stored values encode intensities as the program encodes."""
    def write(self, path: _Path) -> None:
        """Writes the frame to a new file, as the program writes its output."""

    # Frames with the header a user means.
    def with_header(self, **fields: _FieldValue) -> Frame:
        """A new frame with the same pixels and the given header fields (keyed as Frame.header) changed."""

def read(path: _Path) -> Frame:
    """Reads an R-AXIS file as the program reads its first input."""

def combine(frame1: Frame, c1: float, frame2: Frame, c2: float, dx: _Offset, dz: _Offset, pad: int) -> Frame:
    """The frame the program would write: frame1 * c1 + shifted frame2 * c2 + pad."""

def stack(frames_or_paths: Iterable[Union[Frame, _Path]], op: Literal["mean", "median", "sum", "min", "max"] = "mean",
          clip: Optional[float] = None, scale: float = 1.0, pad: int = 0) -> Frame:
    """Many frames into one, pixel by pixel, as raxis-stack makes it."""

# Frames with the header a user means.
def new_frame(width: int, height: int, *, header_byte_order: Literal["big", "little"] = "big",
              pixel_byte_order: Literal["big", "little"] = "big", rato: float = 8, pixel_size_mm: float = 0.1,
              instrument: str = "R-AXIS", **fields: _FieldValue) -> Frame:
    """A frame of zeros with a sound header of the program's own layout, and the given fields set."""
