"""R-AXIS detector frames, read, written and combined exactly as the tarel program does.

    import tarel
    frame = tarel.read("frame_001.img")          # plain or compressed
    frame.header["wavelength_angstrom"], frame.stored, frame.intensities()
    clean = tarel.combine(frame, 1, tarel.read("dark.img"), -1, "auto", "auto", 0)
    clean.write("clean_001.img")
    blank = tarel.new_frame(1000, 1000, wavelength_angstrom=0.9793)    # no template file
    frame.with_header(oscillation_start_deg=10.0, oscillation_end_deg=10.5)
    dark = tarel.stack(["dark_1.img", "dark_2.img", "dark_3.img"], op="median")   # a master dark

Everything is done by the program's own compiled code (the extension module _tarel):
the same readers, header checks and repairs, pixel codec, line kernels and output layout,
so that combine(...).write(path) gives the very bytes the program would write, and
stack(...).write(path) those raxis-stack would.
"""

from ._tarel import FormatError, Frame, RunError, __version__, combine, read, stack

# Frames with the header a user means.
from ._tarel import new_frame

__all__ = ["Frame", "FormatError", "RunError", "__version__", "combine", "read", "stack"]
__all__ += ["new_frame"]
