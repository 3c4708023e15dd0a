"""The texts tarel prints or logs, read from testkit/messages.hpp, the tests' one copy
of them, so that a changed message is changed there alone."""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit", "messages.hpp")
_LITERALS = r'((?:\s*"(?:[^"\\]|\\.)*")+)'


def _load():
    with open(_HEADER, encoding="utf-8") as f:
        text = f.read()
    constants = {name: eval("(" + value + ")") for name, value in re.findall(
        r"inline const std::string (\w+) =" + _LITERALS + r"\s*;", text)}
    # The one-argument forms (file 1 or 2) whose body is a concatenation with the number.
    functions = {name: body for name, body in re.findall(
        r"inline std::string (\w+)\(int file\) \{\s*return ([^;?]+);\s*\}", text)}
    return constants, functions


_CONSTANTS, _FUNCTIONS = _load()


def message(name, file=None):
    """The text `name` of messages.hpp; `file` (1 or 2) for the forms about one input."""
    if file is None:
        return _CONSTANTS[name]
    return eval(_FUNCTIONS[name].replace("std::to_string(file)", "str(file)"), {"file": file})
