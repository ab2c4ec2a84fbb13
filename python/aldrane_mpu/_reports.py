"""Reports (control frames from the unit, decoded) and the unit's events."""

from __future__ import annotations

import math
import re
from typing import Any, Callable, Dict, Iterable, List, Mapping, NamedTuple, Optional, Tuple, Union

_MISSING = object()
_TOKEN = re.compile(r"([^.\[\]]+)|\[(\d+)\]")


class Quantity(NamedTuple):
    """A value scaled to its unit: Quantity(-2.5, "dB")."""

    value: float
    unit: str

    def __str__(self) -> str:
        return f"{self.value:g} {self.unit}"


def _norm(name: str) -> str:
    return name.replace("_", "").lower()


def _opcode_name(name: Union[str, int]) -> Union[str, int]:
    if isinstance(name, int):
        return name
    n = name.upper()
    return n[7:] if n.startswith("MPU_OP_") else n


def _lookup(fields: Any, path: str) -> Tuple[Any, str]:
    """The value at `path` ("SourceID", "source_id", "PSU_Info[2].Temperature")
    and its canonical path, or (_MISSING, "")."""
    value = fields
    canonical = ""
    for name, index in _TOKEN.findall(path):
        if index:
            if not isinstance(value, list) or int(index) >= len(value):
                return _MISSING, ""
            value = value[int(index)]
            canonical += f"[{index}]"
            continue
        if not isinstance(value, dict):
            return _MISSING, ""
        if name in value:
            key = name
        else:
            wanted = _norm(name)
            key = next((k for k in value if _norm(k) == wanted), None)
            if key is None:
                return _MISSING, ""
        value = value[key]
        canonical += ("." if canonical else "") + key
    return value, canonical


def _equal(actual: Any, expected: Any, scaled: Optional[Quantity]) -> bool:
    if callable(expected):
        return bool(expected(actual))
    # A float compares with the scaled value of a field that has a unit
    # (-2.5 against a calibration of -25 tenths); anything else with the
    # raw value.
    if isinstance(expected, float) and scaled is not None:
        return math.isclose(scaled.value, expected, rel_tol=1e-9, abs_tol=1e-9)
    if isinstance(expected, Quantity) and scaled is not None:
        return scaled.unit == expected.unit and math.isclose(scaled.value, expected.value, rel_tol=1e-9, abs_tol=1e-9)
    return bool(actual == expected)


Where = Union[None, Mapping[str, Any], Callable[[Any], bool]]
Name = Union[None, str, int, Iterable[Union[str, int]]]


class _Decoded:
    """What reports and events share: a name, fields, and matching."""

    __slots__ = ("seq", "time", "name", "fields")

    seq: int
    time: float
    name: str
    fields: Dict[str, Any]

    def get(self, path: str, default: Any = None) -> Any:
        """The field at `path`: its name as decoded ("SourceID") or in
        snake_case ("source_id"); records and arrays with "." and "[i]"
        ("PSU_Info[2].Temperature")."""
        value, _ = _lookup(self.fields, path)
        return default if value is _MISSING else value

    def __getitem__(self, path: str) -> Any:
        value, _ = _lookup(self.fields, path)
        if value is _MISSING:
            raise KeyError(path)
        return value

    def __contains__(self, path: str) -> bool:
        return _lookup(self.fields, path)[0] is not _MISSING

    def __getattr__(self, name: str) -> Any:
        # Slots not set yet, and Python's own names, are no fields.
        if name.startswith("_") or name in _Decoded.__slots__ or name in getattr(type(self), "__slots__", ()):
            raise AttributeError(name)
        value, _ = _lookup(self.fields, name)
        if value is _MISSING:
            raise AttributeError(f"{type(self).__name__} {self.name} has no field {name!r}")
        return value

    def _scaled(self, canonical: str) -> Optional[Quantity]:
        return None

    def _name_matches(self, name: Name) -> bool:
        raise NotImplementedError

    def matches(self, name: Name = None, where: Where = None) -> bool:
        """Whether this is `name` (one name, or any of several) and `where`
        holds: a callable given the item, or a dict of field to value (a
        callable value is given the field's value)."""
        if name is not None and not self._name_matches(name):
            return False
        if where is None:
            return True
        if callable(where):
            return bool(where(self))
        for path, expected in where.items():
            actual, canonical = _lookup(self.fields, path)
            if actual is _MISSING:
                return False
            if not _equal(actual, expected, self._scaled(canonical)):
                return False
        return True


class Report(_Decoded):
    """A control frame from the unit, decoded.

    name, opcode, revision and payload_len come from the header, record
    names the payload record, fields holds its fields (records as dicts,
    arrays as lists, texts as str, a field the frame does not hold as None),
    scaled the values that count in a unit (by field path, as Quantity),
    problems what is wrong with the frame, raw its 128 bytes and payload the
    PayloadLen bytes after the header. Fields read as attributes too, in
    snake_case: report.source_id.
    """

    __slots__ = ("opcode", "revision", "payload_len", "record", "scaled", "problems", "raw", "payload")

    def __init__(self, d: Mapping[str, Any]) -> None:
        self.seq = d["seq"]
        self.time = d["time"]
        self.name = d["name"]
        self.opcode = d["opcode"]
        self.revision = d["revision"]
        self.payload_len = d["payload_len"]
        self.record = d["record"]
        self.fields = d["fields"]
        self.scaled = {k: Quantity(*v) for k, v in d["scaled"].items()}
        self.problems = list(d["problems"])
        self.raw = d["raw"]
        self.payload = d["payload"]

    def _scaled(self, canonical: str) -> Optional[Quantity]:
        return self.scaled.get(canonical)

    def value(self, path: str) -> Any:
        """The field's value in its unit when it has one (a calibration in
        dB, a supply in V), else as decoded."""
        raw, canonical = _lookup(self.fields, path)
        if raw is _MISSING:
            raise KeyError(path)
        q = self.scaled.get(canonical)
        return q.value if q is not None else raw

    def unit(self, path: str) -> str:
        """The unit of the field's scaled value; "" when it has none."""
        _, canonical = _lookup(self.fields, path)
        q = self.scaled.get(canonical)
        return q.unit if q is not None else ""

    def _name_matches(self, name: Name) -> bool:
        if isinstance(name, (str, int)):
            names: Iterable[Union[str, int]] = (name,)
        else:
            names = name
        mine = _opcode_name(self.name)
        for n in names:
            n = _opcode_name(n)
            if isinstance(n, int):
                if n == self.opcode:
                    return True
            elif n == mine:
                return True
        return False

    def summary(self) -> str:
        """One line: "MPU_OP_INSRC_FADER SourceID=1 Value=-10 Pos=0"."""
        parts = [self.name]
        for k, v in self.fields.items():
            if isinstance(v, (dict, list)):
                continue
            parts.append(f"{k}={v}")
        text = " ".join(parts)
        if self.problems:
            text += " [" + "; ".join(self.problems) + "]"
        return text

    def __repr__(self) -> str:
        return f"<Report #{self.seq} {self.summary()}>"


class Event(_Decoded):
    """An event of the unit: "connection" (status), "connection_lost",
    "reconnected", "session" (status, key), "reconnect_pending" (pending),
    "mass_update" (active), "config" (version), "console_list" (count),
    "firmware_program_interrupted" (firmware_id, device_id) or "log" (text)."""

    __slots__ = ()

    def __init__(self, d: Mapping[str, Any]) -> None:
        self.seq = d["seq"]
        self.time = d["time"]
        self.name = d["name"]
        self.fields = dict(d["fields"])

    def _name_matches(self, name: Name) -> bool:
        if isinstance(name, str):
            return self.name == name
        return self.name in set(name)  # type: ignore[arg-type]

    def summary(self) -> str:
        return " ".join([self.name] + [f"{k}={v}" for k, v in self.fields.items()])

    def __repr__(self) -> str:
        return f"<Event #{self.seq} {self.summary()}>"


def describe_seen(items: List[_Decoded], limit: int = 20) -> str:
    """The names of what was seen, counted, for a time-out's message."""
    if not items:
        return "nothing arrived"
    counts: Dict[str, int] = {}
    for item in items:
        counts[item.name] = counts.get(item.name, 0) + 1
    names = [f"{n} x{c}" if c > 1 else n for n, c in counts.items()]
    text = ", ".join(names[:limit])
    if len(names) > limit:
        text += f", and {len(names) - limit} other names"
    last = "; the last: " + "; ".join(i.summary() for i in items[-3:])
    return f"{len(items)} arrived: {text}{last}"
