"""One method per host command, made from the command table of the core.

unit.cmd.insrc_fader(source_id=1, gain=-10) sends MPU_OP_INSRC_FADER. Every
argument is a keyword named after the record field it fills; a value
outside the field's range raises ValueError, naming the field and the
range, before anything is sent.
"""

from __future__ import annotations

import inspect
from typing import Any, Dict, List, Mapping, Sequence

from . import _core

_ANNOTATIONS = {
    "int": "int",
    "bool": "bool",
    "decimal": "float",
    "text": "str",
    "int_list": "Sequence[int]",
    "record_list": "Sequence[Mapping[str, int]]",
}

COMMANDS: List[Dict[str, Any]] = _core.commands()
_BY_NAME: Dict[str, Dict[str, Any]] = {c["name"]: c for c in COMMANDS}


def _param_line(p: Mapping[str, Any], indent: str = "    ") -> str:
    line = f"{indent}{p['name']}: {p['meaning']} ({p['range']})"
    for item in p["items"]:
        line += "\n" + _param_line(item, indent + "    ")
    return line


def command_doc(c: Mapping[str, Any]) -> str:
    """The docstring of a command: its summary, opcode and parameters."""
    text = f"{c['summary']}\n\nSends {c['opcode_name']} (opcode {c['opcode']}, 0x{c['opcode']:02X})."
    if c["params"]:
        text += "\n\nKeyword arguments:\n" + "\n".join(_param_line(p) for p in c["params"])
    return text


def arguments(name: str, kwargs: Mapping[str, Any]) -> List[Any]:
    """The command's arguments in table order; TypeError for a missing or
    unknown keyword (no value is guessed)."""
    c = _BY_NAME.get(name)
    if c is None:
        raise AttributeError(f"no command {name!r}")
    names = [p["name"] for p in c["params"]]
    unknown = [k for k in kwargs if k not in names]
    if unknown:
        raise TypeError(f"{name}() got an unexpected keyword argument {unknown[0]!r} (it takes {', '.join(names) or 'none'})")
    missing = [n for n in names if n not in kwargs]
    if missing:
        raise TypeError(f"{name}() missing keyword argument(s): {', '.join(missing)}")
    return [kwargs[n] for n in names]


def command_frame(name: str, **kwargs: Any) -> bytes:
    """The 512-byte command frame of `name` with these arguments, as the
    unit would get it (the ranges are checked as for sending)."""
    return _core.command_frame(name, arguments(name, kwargs))


def _make_method(c: Mapping[str, Any]) -> Any:
    name = c["name"]

    def method(self: "Commands", **kwargs: Any) -> None:
        self._send(name, arguments(name, kwargs))

    params = [inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY)]
    for p in c["params"]:
        params.append(inspect.Parameter(p["name"], inspect.Parameter.KEYWORD_ONLY, annotation=_ANNOTATIONS[p["kind"]]))
    method.__signature__ = inspect.Signature(params, return_annotation=None)  # type: ignore[attr-defined]
    method.__name__ = name
    method.__qualname__ = f"Commands.{name}"
    method.__doc__ = command_doc(c)
    return method


class Commands:
    """The host commands, one method each, named after their opcode
    (MPU_OP_INSRC_FADER is insrc_fader). help(unit.cmd.insrc_fader) tells
    the keyword arguments, their meaning and range."""

    def __init__(self, unit: Any) -> None:
        self._unit = unit

    def _send(self, name: str, values: Sequence[Any]) -> None:
        self._unit._send_command(name, values)

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(_BY_NAME))


for _c in COMMANDS:
    setattr(Commands, _c["name"], _make_method(_c))
del _c
