"""The texts tarel prints or logs, as testkit/messages.hpp, the tests' one copy of them,
writes them: message("success"), message("tooShort", 1), message("runLine", "a.img", "b.img").

The header's declarations are read by a parser of the little C++ they are written in (string
literals joined by +, a parameter, std::to_string of one, and a choice `file == 1 ? A : B`);
nothing of the header is run as code, and a declaration of another shape fails the import."""
import os
import re

_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testkit", "messages.hpp")
_TOKEN = re.compile(r'\s+|//[^\n]*|"(?:[^"\\\n]|\\.)*"|[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*|\d+|==|.')
_ESCAPES = {"n": "\n", "t": "\t", "\\": "\\", '"': '"', "'": "'"}


def _tokens(text):
    return [token for token in _TOKEN.findall(text) if not token.isspace() and not token.startswith("//")]


def _string(literal):
    def escape(match):
        if match.group(1) not in _ESCAPES:
            raise ValueError(f"{_HEADER}: escape \\{match.group(1)} in {literal}")
        return _ESCAPES[match.group(1)]

    return re.sub(r"\\(.)", escape, literal[1:-1])


class _Reader:
    def __init__(self, tokens):
        self.tokens, self.at = tokens, 0

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else ""

    def take(self, *expected):
        token = self.peek()
        if expected and token not in expected:
            raise ValueError(f"{_HEADER}: {' or '.join(expected)} expected, not {token!r}, after "
                             f"{' '.join(self.tokens[max(0, self.at - 8):self.at])}")
        self.at += 1
        return token

    def term(self, parameters):
        """A part of a text: a function of the arguments."""
        token = self.take()
        if token.startswith('"'):
            text = _string(token)
            while self.peek().startswith('"'):
                text += _string(self.take())
            return lambda arguments: text
        if token == "std::to_string":
            self.take("(")
            name = self.take(*parameters)
            self.take(")")
            return lambda arguments: str(arguments[name])
        if token in parameters:
            return lambda arguments: arguments[token]
        raise ValueError(f"{_HEADER}: no text, parameter or std::to_string at {token!r}")

    def joined(self, parameters):
        parts = [self.term(parameters)]
        while self.peek() == "+":
            self.take("+")
            parts.append(self.term(parameters))
        return lambda arguments: "".join(part(arguments) for part in parts)

    def expression(self, parameters):
        if self.peek() in parameters and self.tokens[self.at + 1] == "==":
            name = self.take()
            self.take("==")
            value = int(self.take())
            self.take("?")
            chosen = self.joined(parameters)
            self.take(":")
            other = self.joined(parameters)
            return lambda arguments: (chosen if arguments[name] == value else other)(arguments)
        return self.joined(parameters)


def _load():
    reader = _Reader(_tokens(open(_HEADER, encoding="utf-8").read()))
    found = {}
    while reader.peek():
        if reader.take() != "inline":
            continue
        if reader.peek() == "const":
            # inline const std::string NAME = TEXT;
            reader.take("const")
            reader.take("std::string")
            name = reader.take()
            reader.take("=")
            text = reader.expression(())({})
            reader.take(";")
            found[name] = (0, lambda text=text: text)
            continue
        # inline std::string NAME(TYPE NAME, ...) { return EXPRESSION; }
        reader.take("std::string")
        name = reader.take()
        reader.take("(")
        parameters = []
        while reader.peek() != ")":
            words = []
            while reader.peek() not in (",", ")"):
                words.append(reader.take())
            parameters.append(words[-1])
            if reader.peek() == ",":
                reader.take(",")
        reader.take(")")
        reader.take("{")
        reader.take("return")
        body = reader.expression(tuple(parameters))
        reader.take(";")
        reader.take("}")
        found[name] = (len(parameters), lambda *arguments, body=body, names=tuple(parameters):
                       body(dict(zip(names, arguments))))
    return found


_MESSAGES = _load()


def message(name, *arguments):
    """The text `name` of messages.hpp, given the arguments its form takes (1 or 2 for one
    about an input file; the two inputs' names for the run line)."""
    count, form = _MESSAGES[name]
    if len(arguments) != count:
        raise TypeError(f"message {name} takes {count} arguments, not {len(arguments)}")
    return form(*arguments)
