// tarel._tarel: the Python face of the run library's frames. Types, arrays and paths are
// checked and converted here; the format and the arithmetic are the library's. Long calls
// release the GIL and take it back between lines only to ask whether Ctrl-C came.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "raxis/header_setting.hpp"
#include "raxis/input_stream.hpp"
#include "raxis/ip_header.hpp"
#include "run/frames.hpp"
#include "run/messages.hpp"
#include "run/stack.hpp"

namespace py = pybind11;

namespace {

// The module's exception types, held for the life of the process (never released: a
// static py::object would be released after the interpreter is gone).
PyObject* formatError = nullptr;
PyObject* runError = nullptr;

// What a path argument names, as bytes for the system and as given for the error text.
struct PathArgument {
    std::string bytes;
    py::object given;
};

std::string typeName(const py::handle& value) { return py::str(value.get_type().attr("__name__")); }

PathArgument pathArgument(const py::object& path, const char* what) {
    const py::object os = py::module_::import("os");
    if (!py::isinstance<py::str>(path) && !py::isinstance<py::bytes>(path) && !py::hasattr(path, "__fspath__"))
        throw py::type_error(std::string(what) + " must be a path (str, bytes or os.PathLike), not " + typeName(path));
    std::string bytes = py::cast<std::string>(os.attr("fsencode")(path));
    // The system would take the name only up to the NUL: refused as open() refuses it.
    if (bytes.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return PathArgument{std::move(bytes), path};
}

// The tests' stand-in for a Ctrl-C at a chosen moment (_stop_after): the stop check that
// reports one (0: none), and the checks made so far. Used under the GIL only.
py::ssize_t stopCheckToStop = 0;
py::ssize_t stopChecksMade = 0;

// Ctrl-C while the GIL is released: Python's handler only notes it, so ask between lines.
bool interruptRequested() {
    py::gil_scoped_acquire acquire;
    if (++stopChecksMade == stopCheckToStop) {
        stopCheckToStop = 0;
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return true;
    }
    return PyErr_CheckSignals() != 0;
}

[[noreturn]] void raiseFailure(const tarel::FrameFailure& failure, const PathArgument* path) {
    switch (failure.kind) {
        case tarel::FrameFailure::Kind::System:
            errno = failure.error;
            if (path)
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path->given.ptr());
            else
                PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        case tarel::FrameFailure::Kind::Format: PyErr_SetString(formatError, failure.message.c_str()); break;
        case tarel::FrameFailure::Kind::Run: PyErr_SetString(runError, failure.message.c_str()); break;
        case tarel::FrameFailure::Kind::Interrupted:
            // The stop check left Python's own exception (KeyboardInterrupt, or what a handler raised).
            if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
            break;
    }
    throw py::error_already_set();
}

// Runs work without the GIL and turns a failure into its Python exception.
template <class Work>
void withoutGil(const PathArgument* path, Work&& work) {
    std::optional<tarel::FrameFailure> failure;
    {
        py::gil_scoped_release release;
        try {
            work();
        } catch (const tarel::FrameFailure& f) {
            failure = f;
        }
    }
    // A Ctrl-C that broke off a system call (a read from a pipe, an open of a FIFO) made that
    // call fail: the interrupt is what the caller must see, not the failure it caused. The
    // stream's own check may have raised it already.
    if (failure && (PyErr_Occurred() || PyErr_CheckSignals() != 0)) throw py::error_already_set();
    if (failure) raiseFailure(*failure, path);
}

const char* orderName(bool little) { return little ? "little" : "big"; }

// A frame: its header after the program's checks and its stored values in host order,
// which only the frame holds, so that the two always belong together. Python sees the
// values through read-only arrays whose base is the frame: an object that offers no buffer,
// so that numpy makes none of them writeable again.
struct Frame {
    tarel::FrameHeader header;
    std::unique_ptr<std::uint16_t[]> stored;
};

// A frame of this header whose values the caller fills in.
Frame newFrame(const tarel::FrameHeader& header) {
    return Frame{header, std::make_unique_for_overwrite<std::uint16_t[]>(header.pixels())};
}

// Every Frame argument, self included, is taken as any object and checked here, so that a
// wrong one is named in the TypeError rather than refused with pybind11's list of signatures.
const Frame& frameArgument(const py::handle& value, const char* name) {
    if (!py::isinstance<Frame>(value))
        throw py::type_error(std::string(name) + " must be a tarel.Frame, not " + typeName(value));
    return value.cast<const Frame&>();
}

const Frame& selfFrame(const py::handle& self) { return frameArgument(self, "self"); }

py::array_t<std::uint16_t> storedArray(const py::object& self) {
    const Frame& frame = selfFrame(self);
    py::array_t<std::uint16_t> view(
        {static_cast<py::ssize_t>(frame.header.height), static_cast<py::ssize_t>(frame.header.width)},
        frame.stored.get(), self);
    view.attr("setflags")(py::arg("write") = false);
    return view;
}

Frame readFile(const py::object& pathObject) {
    const PathArgument path = pathArgument(pathObject, "path");
    std::optional<tarel::FrameReader> reader;
    withoutGil(&path, [&] {
        // A signal that is no stop breaks off the open of a FIFO waiting for its writer: it
        // is opened again, as open() does (PEP 475).
        for (;;) {
            try {
                reader.emplace(path.bytes, interruptRequested);
                return;
            } catch (const tarel::FrameFailure& f) {
                if (f.kind != tarel::FrameFailure::Kind::System || f.error != EINTR || interruptRequested()) throw;
            }
        }
    });
    Frame frame = newFrame(reader->header());
    std::uint16_t* values = frame.stored.get();
    withoutGil(&path, [&] { reader->readPixels(values, interruptRequested); });
    return frame;
}

// The double of the shortest decimal that reads back as this float, as raxis-info prints it:
// 0.1 stored as a float is 0.1 here, not 0.10000000149011612, and converts back to the same float.
double shortestDouble(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char text[32];
    const auto printed = std::to_chars(text, text + sizeof text, v);
    double value = static_cast<double>(v);
    std::from_chars(text, printed.ptr, value);
    return value;
}

py::dict headerDict(const py::object& self) {
    const Frame& frame = selfFrame(self);
    py::dict header;
    const raxis::IpHeader& block = frame.header.record.header;
    // The format library's table of block 1: the fields raxis-info lists, with its keys.
    for (const raxis::HeaderField& field : raxis::ipHeaderFields) {
        if (!field.listed()) continue;
        const std::string key(field.key);
        if (field.isText()) {
            std::string_view text(reinterpret_cast<const char*>(&block) + field.offset, field.length());
            // Up to the first NUL, each byte the character of that code, as raxis-info gives it.
            text = text.substr(0, text.find('\0'));
            header[key.c_str()] = py::reinterpret_steal<py::str>(
                PyUnicode_DecodeLatin1(text.data(), static_cast<py::ssize_t>(text.size()), nullptr));
        } else if (field.kind == raxis::FieldKind::Float32) {
            header[key.c_str()] = shortestDouble(std::get<float>(raxis::valueOf(block, field)));
        } else {
            header[key.c_str()] = std::get<std::int32_t>(raxis::valueOf(block, field));
        }
    }
    return header;
}

py::array_t<std::int32_t> intensities(const py::object& self) {
    const Frame& frame = selfFrame(self);
    py::array_t<std::int32_t> values(
        {static_cast<py::ssize_t>(frame.header.height), static_cast<py::ssize_t>(frame.header.width)});
    std::int32_t* out = values.mutable_data();
    const std::uint16_t* stored = frame.stored.get();
    {
        py::gil_scoped_release release;
        tarel::decodeFrame(frame.header, stored, out);
    }
    return values;
}

Frame fromIntensities(const py::object&, const py::object& frameObject, const py::object& intensities) {
    const Frame& frame = frameArgument(frameObject, "frame");
    if (!py::isinstance<py::array>(intensities))
        throw py::type_error("intensities must be a numpy.ndarray, not " + typeName(intensities));
    const py::array given = intensities.cast<py::array>();
    const char kind = given.dtype().kind();
    if (kind != 'i' && kind != 'u' && kind != 'f')
        throw py::type_error("intensities must be an integer or float array, not dtype " +
                             std::string(py::str(given.dtype())));
    if (given.ndim() != 2 || given.shape(0) != frame.header.height || given.shape(1) != frame.header.width)
        throw py::value_error("intensities must have the frame's shape (" + std::to_string(frame.header.height) + ", " +
                              std::to_string(frame.header.width) + "), not " +
                              std::string(py::str(intensities.attr("shape"))));
    const tarel::FrameHeader& header = frame.header;
    Frame made = newFrame(header);
    std::uint16_t* out = made.stored.get();
    // An array of a type the encoder takes, C-contiguous and aligned, is read where it is;
    // any other is copied to C-contiguous float64 first (every integer a frame can hold is
    // exact there, and the encoder works in double as the program's does).
    const bool inPlace =
        (given.flags() & py::array::c_style) != 0 && (given.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
    const auto encodeAs = [&](auto sample) {
        using T = decltype(sample);
        if (!inPlace || !py::isinstance<py::array_t<T>>(given)) return false;
        const T* in = static_cast<const T*>(given.data());
        py::gil_scoped_release release;
        tarel::encodeFrame(header, in, out);
        return true;
    };
    const bool encoded = encodeAs(double{}) || encodeAs(float{}) || encodeAs(std::int32_t{}) ||
                         encodeAs(std::int64_t{}) || encodeAs(std::uint16_t{}) || encodeAs(std::int16_t{}) ||
                         encodeAs(std::uint32_t{}) || encodeAs(std::uint64_t{}) || encodeAs(std::int8_t{}) ||
                         encodeAs(std::uint8_t{});
    if (!encoded) {
        const auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(given);
        if (!values) throw py::error_already_set();
        const double* in = values.data();
        py::gil_scoped_release release;
        tarel::encodeFrame(header, in, out);
    }
    return made;
}

void writeFile(const py::object& self, const py::object& pathObject) {
    const Frame& frame = selfFrame(self);
    const PathArgument path = pathArgument(pathObject, "path");
    const std::uint16_t* stored = frame.stored.get();
    withoutGil(&path, [&] { tarel::writeFrame(frame.header, stored, path.bytes, interruptRequested); });
}

// A whole number saturated to the 32-bit range, as the program reads an offset or a pad
// (an offset beyond it then leaves no overlap); `refusal` begins the text for anything else.
std::int32_t int32Argument(const py::object& value, const std::string& refusal) {
    if (py::isinstance<py::bool_>(value) || !py::hasattr(value, "__index__"))
        throw py::type_error(refusal + ", not " + typeName(value));
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow > 0 || v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (overflow < 0 || v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// An offset: a whole number, or "auto" (given for both or neither).
std::optional<std::int32_t> offsetArgument(const py::object& value, const char* name) {
    const std::string refusal = std::string(name) + " must be an int or \"auto\"";
    if (!py::isinstance<py::str>(value)) return int32Argument(value, refusal);
    if (py::cast<std::string>(value) == "auto") return std::nullopt;
    throw py::value_error(refusal + ", not " + std::string(py::repr(value)));
}

// A coefficient takes every value the program can read from a decimal text: any double,
// the infinities included (a text beyond a double's range), never NaN.
double coefficientArgument(const py::object& value, const char* name) {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::float_>(value) || py::hasattr(value, "__index__") || py::hasattr(value, "__float__")))
        throw py::type_error(std::string(name) + " must be a real number, not " + typeName(value));
    double number = 0.0;
    if (!py::isinstance<py::float_>(value) && py::hasattr(value, "__index__")) {
        // An int beyond a double's range is infinite, as its digits are to the program.
        const py::int_ whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
        if (!whole) throw py::error_already_set();
        number = PyLong_AsDouble(whole.ptr());
        if (number == -1.0 && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
            PyErr_Clear();
            number = std::numeric_limits<double>::infinity();
            if (whole < py::int_(0)) number = -number;
        }
    } else {
        number = py::cast<double>(py::float_(value));
    }
    if (std::isnan(number)) throw py::value_error(std::string(name) + " must not be NaN");
    return number;
}

Frame combine(const py::object& frame1Object, const py::object& c1, const py::object& frame2Object,
              const py::object& c2, const py::object& dx, const py::object& dz, const py::object& pad) {
    tarel::CombineArguments arguments;
    const Frame& frame1 = frameArgument(frame1Object, "frame1");
    arguments.coefficient1 = coefficientArgument(c1, "c1");
    const Frame& frame2 = frameArgument(frame2Object, "frame2");
    arguments.coefficient2 = coefficientArgument(c2, "c2");
    arguments.xOffset = offsetArgument(dx, "dx");
    arguments.zOffset = offsetArgument(dz, "dz");
    arguments.pad = int32Argument(pad, "pad must be an int");
    std::optional<tarel::FrameCombination> combination;
    withoutGil(nullptr, [&] { combination.emplace(tarel::planFrames(frame1.header, frame2.header, arguments)); });
    if (combination->formatNotice &&
        PyErr_WarnEx(PyExc_UserWarning, tarel::frameMessage(tarel::messageText(tarel::Message::FormatNotice)).c_str(),
                     1) != 0)
        throw py::error_already_set();
    Frame made = newFrame(combination->output);
    std::uint16_t* out = made.stored.get();
    const std::uint16_t* in1 = frame1.stored.get();
    const std::uint16_t* in2 = frame2.stored.get();
    const std::int32_t width2 = frame2.header.width;
    withoutGil(nullptr, [&] { tarel::combineFrames(*combination, in1, width2, in2, out, interruptRequested); });
    return made;
}

// A real number that is finite; `what` begins the text of the refusals.
double finiteArgument(const py::object& value, const std::string& what) {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::float_>(value) || py::hasattr(value, "__index__") || py::hasattr(value, "__float__")))
        throw py::type_error(what + " must be a real number, not " + typeName(value));
    const double number = py::cast<double>(py::float_(value));
    if (!std::isfinite(number)) throw py::value_error(what + " must be finite, not " + std::string(py::repr(value)));
    return number;
}

// One of the stack's inputs: a frame (held while the stack reads it) or a path.
struct StackItem {
    py::object frame;
    const Frame* held = nullptr;
    std::optional<PathArgument> path;
    std::string name;
};

Frame stack(const py::object& items, const py::object& opObject, const py::object& clip, const py::object& scale,
            const py::object& pad) {
    if (py::isinstance<py::str>(items) || py::isinstance<py::bytes>(items) || py::isinstance<Frame>(items) ||
        !py::hasattr(items, "__iter__"))
        throw py::type_error("frames_or_paths must be an iterable of tarel.Frame or paths, not " + typeName(items));
    tarel::StackRecipe recipe;
    if (!py::isinstance<py::str>(opObject)) throw py::type_error("op must be a str, not " + typeName(opObject));
    const std::optional<tarel::StackOp> op = tarel::stackOpNamed(py::cast<std::string>(opObject));
    if (!op)
        throw py::value_error("op must be \"mean\", \"median\", \"sum\", \"min\" or \"max\", not " +
                              std::string(py::repr(opObject)));
    recipe.op = *op;
    if (!clip.is_none()) {
        if (recipe.op != tarel::StackOp::Mean) throw py::value_error("clip goes with op=\"mean\" alone");
        recipe.clip = finiteArgument(clip, "clip");
        if (!(*recipe.clip > 0.0)) throw py::value_error("clip must be above 0, not " + std::string(py::repr(clip)));
    }
    recipe.scale = finiteArgument(scale, "scale");
    recipe.pad = int32Argument(pad, "pad must be an int");

    std::vector<StackItem> inputs;
    std::size_t paths = 0;
    for (const py::handle item : items) {
        StackItem taken;
        taken.name = "frames_or_paths[" + std::to_string(inputs.size()) + "]";
        if (py::isinstance<Frame>(item)) {
            taken.frame = py::reinterpret_borrow<py::object>(item);
            taken.held = &item.cast<const Frame&>();
        } else {
            if (!py::isinstance<py::str>(item) && !py::isinstance<py::bytes>(item) && !py::hasattr(item, "__fspath__"))
                throw py::type_error(taken.name + " must be a tarel.Frame or a path (str, bytes or os.PathLike), not " +
                                     typeName(item));
            taken.path = pathArgument(py::reinterpret_borrow<py::object>(item), taken.name.c_str());
            // The file named as the tool names it: its path.
            taken.name = py::cast<std::string>(py::module_::import("os").attr("fsdecode")(item));
            ++paths;
        }
        inputs.push_back(std::move(taken));
    }
    if (inputs.empty()) throw py::value_error(tarel::stackNoFrame);
    const std::size_t needed = tarel::descriptorsNeeded(paths);
    if (paths > 0) {
        const std::uint64_t limit = tarel::raiseDescriptorLimit(needed);
        if (limit < needed) {
            char text[160];
            std::snprintf(text, sizeof text, tarel::stackTooManyFramesFormat, paths, needed,
                          static_cast<unsigned long long>(limit));
            PyErr_SetString(runError, text);
            throw py::error_already_set();
        }
    }

    tarel::StackInputs frames(paths);
    std::optional<tarel::FrameHeader> header;
    std::optional<Frame> made;
    // Runs work without the GIL and turns a failure into its Python exception, an OSError
    // naming the path it concerns.
    const auto withoutGilNaming = [&](auto&& work) {
        std::optional<tarel::StackFailure> failure;
        {
            py::gil_scoped_release release;
            try {
                work();
            } catch (const tarel::StackFailure& f) {
                failure = f;
            }
        }
        if (failure && (PyErr_Occurred() || PyErr_CheckSignals() != 0)) throw py::error_already_set();
        if (!failure) return;
        const PathArgument* path = failure->input ? &*inputs[*failure->input].path : nullptr;
        raiseFailure(tarel::FrameFailure{failure->kind, failure->error, failure->message}, path);
    };
    withoutGilNaming([&] {
        for (const StackItem& item : inputs) {
            if (item.held) {
                frames.addFrame(item.held->header, item.held->stored.get(), item.name);
                continue;
            }
            // A signal that is no stop breaks off the open of a FIFO waiting for its writer:
            // it is opened again, as open() does (PEP 475).
            for (;;) {
                try {
                    frames.addFile(item.path->bytes, item.name, interruptRequested);
                    break;
                } catch (const tarel::StackFailure& f) {
                    if (f.kind != tarel::FrameFailure::Kind::System || f.error != EINTR || interruptRequested()) throw;
                }
            }
        }
        header.emplace(tarel::stackHeader(frames, recipe));
    });
    made.emplace(newFrame(*header));
    std::uint16_t* out = made->stored.get();
    withoutGilNaming([&] { tarel::stackFrames(frames, recipe, out, interruptRequested); });
    return std::move(*made);
}

// A count: an int, zero or more.
py::ssize_t countArgument(const py::object& value, const char* name) {
    if (py::isinstance<py::bool_>(value) || !py::hasattr(value, "__index__"))
        throw py::type_error(std::string(name) + " must be an int, not " + typeName(value));
    const py::ssize_t count = PyNumber_AsSsize_t(value.ptr(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (count < 0) throw py::value_error(std::string(name) + " must not be negative");
    return count;
}

// _stop_after(check): for the tests, as its docstring says.
py::ssize_t stopAfter(const py::object& check) {
    const py::ssize_t toStop = countArgument(check, "check");
    const py::ssize_t made = stopChecksMade;
    stopChecksMade = 0;
    stopCheckToStop = toStop;
    return made;
}

// The first bytes of a file as the program's readers decode it (plain or compressed), so
// that a caller can look at a file without the module's list of compressions written again.
py::bytes decodedStart(const py::object& pathObject, const py::object& countObject) {
    const PathArgument path = pathArgument(pathObject, "path");
    const auto count = static_cast<std::size_t>(countArgument(countObject, "count"));
    std::string bytes(count, '\0');
    std::size_t got = 0;
    bool opened = false;
    {
        py::gil_scoped_release release;
        errno = 0;
        if (const auto stream = raxis::openInputStream(path.bytes)) {
            opened = true;
            got = stream->read(bytes.data(), count);
        }
    }
    if (!opened) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.given.ptr());
        throw py::error_already_set();
    }
    bytes.resize(got);
    return py::bytes(bytes);
}

// Header fields set from Python: with_header and new_frame. A keyword is a key of
// Frame.header; its value is converted here by the field's kind and checked by the library.

// A row of block 1's table by its member's offset, for the fields new_frame's own arguments set.
const raxis::HeaderField* rowAt(std::size_t offset) {
    for (const raxis::HeaderField& field : raxis::ipHeaderFields)
        if (field.offset == offset) return &field;
    return nullptr;
}

// One element of a field of this kind, as the library takes it. Whole numbers beyond 64 bits
// saturate, and reals beyond a double become the largest double: either is then out of its
// field's range.
raxis::GivenElement givenElement(const py::handle& value, raxis::FieldKind kind, const std::string& name) {
    const bool whole = !py::isinstance<py::bool_>(value) && py::hasattr(value, "__index__");
    switch (kind) {
        case raxis::FieldKind::Text: {
            if (!py::isinstance<py::str>(value)) throw py::type_error(name + " must be a str, not " + typeName(value));
            // Surrogates too become bytes, which the library refuses as it refuses any other
            // character beyond ASCII.
            const py::bytes bytes =
                py::reinterpret_steal<py::bytes>(PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogatepass"));
            if (!bytes) throw py::error_already_set();
            return std::string(bytes);
        }
        case raxis::FieldKind::Int16:
        case raxis::FieldKind::Int32: {
            if (!whole) throw py::type_error(name + " must be an int, not " + typeName(value));
            const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
            if (!number) throw py::error_already_set();
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
            if (overflow != 0)
                return overflow > 0 ? std::numeric_limits<std::int64_t>::max()
                                    : std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(v);
        }
        case raxis::FieldKind::Float32: {
            if (py::isinstance<py::bool_>(value) ||
                !(py::isinstance<py::float_>(value) || whole || py::hasattr(value, "__float__")))
                throw py::type_error(name + " must be a real number, not " + typeName(value));
            if (py::isinstance<py::float_>(value) || !whole)
                return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(value)));
            const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
            if (!number) throw py::error_already_set();
            const double v = PyLong_AsDouble(number.ptr());
            if (v == -1.0 && PyErr_Occurred()) {
                if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw py::error_already_set();
                PyErr_Clear();
                return number < py::int_(0) ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
            }
            return v;
        }
    }
    return std::int64_t{0};
}

// The change one keyword asks for. A field of several numbers takes a sequence of them.
tarel::FieldChange fieldChange(const raxis::HeaderField& field, const py::handle& value, const std::string& name) {
    tarel::FieldChange change{&field, {}, name};
    if (field.isText() || field.count == 1) {
        change.values.push_back(givenElement(value, field.kind, name));
        return change;
    }
    if (py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value) || !PySequence_Check(value.ptr()))
        throw py::type_error(name + " takes a sequence of " + std::to_string(field.count) + " numbers, not " +
                             typeName(value));
    for (const py::handle element : py::reinterpret_borrow<py::sequence>(value))
        change.values.push_back(givenElement(element, field.kind, name));
    return change;
}

// The keywords of a call as changes, in the order given: a key of Frame.header, none of the
// stored layout, whose pixels were encoded for it (the frame's own names for it included).
void keywordChanges(const py::kwargs& fields, const char* function, std::vector<tarel::FieldChange>& changes) {
    for (const auto& [keyObject, value] : fields) {
        const std::string key = py::cast<std::string>(keyObject);
        const raxis::HeaderField* field = raxis::listedField(key);
        const bool layout =
            field ? raxis::describesLayout(*field)
                  : key == "width" || key == "height" || key == "header_byte_order" || key == "pixel_byte_order";
        if (layout)
            throw py::value_error(key + " belongs to the stored layout, which " + function +
                                  "() does not change: tarel.new_frame(width, height, header_byte_order=..., "
                                  "pixel_byte_order=..., rato=...) makes a frame of another layout, and "
                                  "Frame.from_intensities(new, frame.intensities()) fills it");
        if (!field) throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + key + "'");
        changes.push_back(fieldChange(*field, value, key));
    }
}

[[noreturn]] void raiseRefusal(const raxis::FieldRefusal& refusal) {
    switch (refusal.kind) {
        case raxis::FieldRefusal::Kind::Type: throw py::type_error(refusal.message);
        case raxis::FieldRefusal::Kind::Range: PyErr_SetString(PyExc_OverflowError, refusal.message.c_str()); break;
        case raxis::FieldRefusal::Kind::Value: throw py::value_error(refusal.message);
    }
    throw py::error_already_set();
}

tarel::FrameHeader changedHeader(const tarel::FrameHeader& header, const std::vector<tarel::FieldChange>& changes) {
    tarel::HeaderChange made = tarel::changeHeader(header, changes);
    if (made.refusal) raiseRefusal(*made.refusal);
    return made.header;
}

Frame withHeader(const py::object& self, const py::kwargs& fields) {
    const Frame& frame = selfFrame(self);
    std::vector<tarel::FieldChange> changes;
    keywordChanges(fields, "with_header", changes);
    Frame made = newFrame(changedHeader(frame.header, changes));
    std::memcpy(made.stored.get(), frame.stored.get(), frame.header.pixels() * sizeof(std::uint16_t));
    return made;
}

bool byteOrderArgument(const py::object& value, const char* name) {
    const std::string refusal = std::string(name) + " must be \"big\" or \"little\"";
    if (!py::isinstance<py::str>(value)) throw py::type_error(refusal + ", not " + typeName(value));
    const std::string order = py::cast<std::string>(value);
    if (order != "big" && order != "little") throw py::value_error(refusal + ", not " + std::string(py::repr(value)));
    return order == "little";
}

std::int64_t sizeArgument(const py::object& value, const char* name) {
    return std::get<std::int64_t>(givenElement(value, raxis::FieldKind::Int32, name));
}

Frame newFrameCall(const py::object& width, const py::object& height, const py::object& headerOrder,
                   const py::object& pixelOrder, const py::object& rato, const py::object& pixelSize,
                   const py::object& instrument, const py::kwargs& fields) {
    tarel::FrameLayout layout;
    layout.width = sizeArgument(width, "width");
    layout.height = sizeArgument(height, "height");
    layout.headerLittle = byteOrderArgument(headerOrder, "header_byte_order");
    layout.pixelLittle = byteOrderArgument(pixelOrder, "pixel_byte_order");
    const raxis::GivenElement ratio = givenElement(rato, raxis::FieldKind::Float32, "rato");
    layout.rato = std::holds_alternative<double>(ratio) ? std::get<double>(ratio)
                                                        : static_cast<double>(std::get<std::int64_t>(ratio));
    tarel::HeaderChange blank = tarel::newFrameHeader(layout);
    if (blank.refusal) raiseRefusal(*blank.refusal);
    // The arguments of the fields first, so that the same fields among the keywords win.
    std::vector<tarel::FieldChange> changes;
    for (const std::size_t offset : {offsetof(raxis::IpHeader, xPixelSize), offsetof(raxis::IpHeader, zPixelSize)})
        changes.push_back(fieldChange(*rowAt(offset), pixelSize, "pixel_size_mm"));
    changes.push_back(fieldChange(*rowAt(offsetof(raxis::IpHeader, instrumentType)), instrument, "instrument"));
    keywordChanges(fields, "new_frame", changes);
    Frame made = newFrame(changedHeader(blank.header, changes));
    std::fill_n(made.stored.get(), made.header.pixels(), std::uint16_t{0});
    return made;
}

}  // namespace

PYBIND11_MODULE(_tarel, m) {
    m.doc() = "The compiled part of tarel: R-AXIS frames read, combined and written by the program's own code.";
    m.attr("__version__") = TAREL_PROJECT_VERSION;
    // Each docstring begins with its own signature, in Python's terms rather than C++'s.
    py::options options;
    options.disable_function_signatures();

    py::object formatErrorType = py::exception<void>(m, "FormatError", PyExc_Exception);
    formatErrorType.attr("__doc__") =
        "A file the program would refuse as an input; the text is the program's message for it.";
    py::object runErrorType = py::exception<void>(m, "RunError", PyExc_Exception);
    runErrorType.attr("__doc__") =
        "A combination or stack the program would refuse (no overlap, another pixel size, ...); the text is its "
        "message.";
    formatError = formatErrorType.release().ptr();
    runError = runErrorType.release().ptr();

    py::class_<Frame> frameClass(m, "Frame", R"(An R-AXIS frame: its header and its stored pixel values.

Made by tarel.read, tarel.combine and Frame.from_intensities, and by tarel.new_frame and
Frame.with_header; a frame is never changed (its stored array is read-only), so that header
and pixels always belong together.)");
    frameClass
        .def_property_readonly("header", &headerDict, R"(The header as a new dict, keyed as `raxis-info --json` keys it.

Numbers are Python ints and floats (a float32 as the shortest decimal that gives it back,
as raxis-info prints it: 0.1, not 0.10000000149011612), texts str up to their first NUL
(as raxis-info shows them), each byte the character of that code (Latin-1). The values
are the ones the program works with: after its repairs (zPixels from recordCount, xPixels
within recordLength, missing pixel sizes, a camera code out of range) and its text
clean-up (trailing blanks of every text turned to NULs).)")
        .def_property_readonly(
            "width", [](const py::object& self) { return selfFrame(self).header.width; }, "Pixels a line (xPixels).")
        .def_property_readonly(
            "height", [](const py::object& self) { return selfFrame(self).header.height; }, "Lines (recordCount).")
        .def_property_readonly(
            "rato", [](const py::object& self) { return selfFrame(self).header.codec.rato; },
            "The overflow ratio: a marked stored value's low 15 bits times rato are its intensity.")
        .def_property_readonly(
            "largest_value", [](const py::object& self) { return selfFrame(self).header.codec.largestValue; },
            R"(The largest intensity this rato can encode, which a saturated pixel (0xFFFF) reads
as, except at rato 1, where every marked value reads as 0.)")
        .def_property_readonly(
            "header_byte_order",
            [](const py::object& self) { return orderName(selfFrame(self).header.headerLittleEndian()); },
            "\"big\" or \"little\": the byte order of the header, which also gives block 2's layout.")
        .def_property_readonly(
            "pixel_byte_order",
            [](const py::object& self) { return orderName(selfFrame(self).header.pixelsLittleEndian()); },
            "\"big\" or \"little\": the byte order of the pixels in the file.")
        .def_property_readonly("stored", &storedArray,
                               R"(The stored values: a new read-only numpy.ndarray of uint16, shape (height, width),
in the host's byte order, the overflow mark (bit 15) intact. Its base is the frame, which
offers no buffer, so that numpy cannot make it writeable again.)")
        .def("intensities", &intensities, R"(intensities() -> numpy.ndarray

A new int32 array of the decoded intensities, shape (height, width), decoded exactly as
the program decodes: a marked value's low 15 bits shifted for a power-of-two rato, times
rato rounded half up for any other, and 0 at rato 1.)")
        .def("write", &writeFile, py::arg("path"), R"(write(path) -> None

Writes the frame to a new file named path: never an existing one (FileExistsError), the
header in the frame's byte order, lines in its pixel order, records of the program's output
length (twice the width, at least the 2048-byte header; a multiple of 512 for a
little-endian header), centres clamped into the image as the program clamps them. A
path with a NUL in it raises ValueError, before anything is made. A failed or interrupted
write removes the file. Releases the GIL.)")
        .def("__repr__", [](const py::object& self) {
            const Frame& f = selfFrame(self);
            return "<tarel.Frame " + std::to_string(f.header.width) + " x " + std::to_string(f.header.height) +
                   ", rato " + std::string(py::repr(py::float_(f.header.codec.rato))) + ", header " +
                   orderName(f.header.headerLittleEndian()) + "-endian, pixels " +
                   orderName(f.header.pixelsLittleEndian()) + "-endian>";
        });

    // A class method, as the other constructors of a class are.
    const py::cpp_function fromIntensitiesFunction(
        &fromIntensities, py::name("from_intensities"), py::scope(frameClass), py::arg("cls"), py::arg("frame"),
        py::arg("intensities"), R"(from_intensities(frame, intensities) -> Frame

A frame with frame's header, size and byte orders whose stored values encode intensities
exactly as the program encodes an output pixel: rounded half up, above 32767 marked (the
value divided by rato), at or above the largest value rato allows saturated (0xFFFF),
at or below zero 0. intensities is an integer or float numpy array of shape
(height, width), read where it lies when C-contiguous (of a float or integer type
of up to 64 bits), else first copied to C-contiguous float64. NaN and +inf become
saturated (0xFFFF), -inf becomes 0, as in the program's encoder. Raises TypeError for
another type or dtype, ValueError for another shape.)");
    frameClass.attr("from_intensities") =
        py::reinterpret_steal<py::object>(PyClassMethod_New(fromIntensitiesFunction.ptr()));

    // Header fields set from Python.
    frameClass.def("with_header", &withHeader, R"(with_header(**fields) -> Frame

A new frame with this frame's pixels, size and byte orders and its header with the given
fields changed, keyed as Frame.header and `raxis-info --json` key them
(wavelength_angstrom=0.9793, oscillation_start_deg=10.0, date="2026-05-17"). A number is
checked against its field's type: an int16 or int32 field takes an int within its range, a
float32 field an int or float, taken as float(value) gives it and rounded to the nearest
float32 (ties to even, as numpy.float32 rounds), which Frame.header then shows as its
shortest decimal. A text takes
ASCII characters only, no NUL, at most its field's length; trailing blanks are dropped, as
read drops them. A field of more than one number takes a sequence of that many. Refused:
an unknown key (TypeError), a value of the wrong type (TypeError), a number beyond its
field's range (OverflowError), NaN or an infinity, a text too long or not ASCII, and a value
that writing and reading the frame would not keep, such as a centre outside the image or a
pixel size of 0 (ValueError); the fields of the stored layout (width, height, x_pixels,
z_pixels, record length and count, the byte orders, rato) are refused with a ValueError
that points to new_frame. write then writes a header that read gives back as it is here.)");

    m.def(
        "new_frame", &newFrameCall, py::arg("width"), py::arg("height"), py::kw_only(),
        py::arg("header_byte_order") = "big", py::arg("pixel_byte_order") = "big", py::arg("rato") = 8,
        py::arg("pixel_size_mm") = 0.1, py::arg("instrument") = "R-AXIS",
        R"(new_frame(width, height, *, header_byte_order="big", pixel_byte_order="big", rato=8, pixel_size_mm=0.1, instrument="R-AXIS", **fields) -> Frame

A frame of zeros, width x height pixels (1 to 10000 each), made without a template file: its
header of the program's own layout, in header_byte_order ("big" or "little"), with records
of the program's output length, pixels stored in pixel_byte_order, the overflow ratio rato
(1 to 32768), square pixels of pixel_size_mm, the instrument text instrument at byte 0, and
every other number 0 and text empty. fields then set header fields as with_header sets them,
after those arguments (x_pixel_size_mm and z_pixel_size_mm given among them make the pixels
rectangular). Frame.from_intensities(frame, values) gives it pixels. The refusals are
with_header's; a width, height or rato out of bounds raises ValueError.)");

    m.def("_decoded_start", &decodedStart, py::arg("path"), py::arg("count"),
          "The first count bytes of a file as the readers of read() decode it (fewer for a shorter file).");

    m.def("_stop_after", &stopAfter, py::arg("check"),
          "For the tests: the check-th stop check from now on reports Ctrl-C (0: none does); returns the "
          "number of stop checks made since the last call.");

    m.def("read", &readFile, py::arg("path"), R"(read(path) -> Frame

Reads an R-AXIS file as the program reads its first input: plain or compressed (gzip,
bzip2, xz, zstd, told by the first bytes), either header byte order and block-2 layout,
either pixel order, records longer than a line (the tail skipped), with the program's
header checks, repairs and text clean-up. A file the program would refuse raises
tarel.FormatError with its message; a path that cannot be opened raises OSError as open()
would, and one with a NUL in it ValueError. Releases the GIL; Ctrl-C raises
KeyboardInterrupt between lines, and a signal whose handler raises nothing lets the read go
on.)");

    m.def("stack", &stack, py::arg("frames_or_paths"), py::arg("op") = "mean", py::arg("clip") = py::none(),
          py::arg("scale") = 1.0, py::arg("pad") = 0,
          R"(stack(frames_or_paths, op="mean", clip=None, scale=1.0, pad=0) -> Frame

Many frames into one, pixel by pixel, as raxis-stack makes it (the same code, the same
bytes once written): every output pixel is op of the frames' intensities there, times
scale, plus pad, computed in double and encoded once as the program encodes an output
pixel. op is "mean" (the sum in frame order over N), "median" (for an even N the mean of
the middle two), "sum", "min" or "max"; clip=K with "mean" takes the mean of the values
within K standard deviations (over N) of the pixel's mean, all of them when none is.
frames_or_paths holds tarel.Frame objects or paths, mixed as you like; paths are read
line by line as raxis-stack reads them, all open at once (plain or compressed), so that
memory does not grow with their size. Every frame must have the first one's size and
pixel size; the output takes the first one's header, size, byte orders and rato, its memo
stamped "raxis-stack OP N/DATE" (" clip K" after N for a clipped mean). One frame gives
that frame re-encoded. Refusals: no frame (ValueError), a wrong op, clip or scale
(ValueError for NaN or infinity, TypeError for another type), a frame that does not fit
the first (tarel.RunError), a file the stack cannot read (tarel.FormatError naming it), a
path that cannot be opened (OSError), more paths than may be open at once (tarel.RunError).
Releases the GIL; Ctrl-C raises KeyboardInterrupt between lines.)");

    m.def("combine", &combine, py::arg("frame1"), py::arg("c1"), py::arg("frame2"), py::arg("c2"), py::arg("dx"),
          py::arg("dz"), py::arg("pad"), R"(combine(frame1, c1, frame2, c2, dx, dz, pad) -> Frame

The frame the program would write for these inputs and arguments:
output(x, z) = frame1(x, z) * c1 + frame2(x + dx, z + dz) * c2 + pad, with frame2's term
absent where it has no pixel, computed by the program's own kernels. c1 and c2 are real
numbers, the infinities included (an int beyond a double's range is one, as the program
reads its digits), never NaN (ValueError). dx and dz are ints (saturated to 32 bits, as
the program reads them) or both "auto" (from the recorded beam centres); pad is an int.
The header is frame1's made the output's, its memo stamped with today's date. The
program's refusals raise tarel.RunError with its message; inputs that differ in header
byte order or rato give the program's notice as a UserWarning. Releases the GIL; Ctrl-C
raises KeyboardInterrupt between lines.)");
}
