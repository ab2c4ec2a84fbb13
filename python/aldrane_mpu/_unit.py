"""The unit: opening it, its session, commands, reports and events, health,
meters, firmware, snapshots, captures and, for the simulated unit, faults."""

from __future__ import annotations

import datetime
import hashlib
import io
import os
import time
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence, Tuple, Union

from . import _core
from ._commands import Commands
from ._errors import (
    ApplyStoppedError,
    ConnectionLostError,
    Error,
    ExpectTimeout,
    IncompleteSnapshotError,
    VerifyError,
)
from ._reports import Event, Name, Quantity, Report, Where, describe_seen  # noqa: F401 (Quantity in __all__)

PathLike = Union[str, "os.PathLike[str]"]

#: Bounds of a scenario file, as the command-line tool reads it.
MAX_SCENARIO_FILE_BYTES = 64 * 1024
# Marker ids of sync(): far above those of snapshots, the command-line
# tool and the IPC server.
_FIRST_SYNC_MARKER = 0x50590000
# What a time-out keeps of what it saw.
_MAX_SEEN = 10000


class Progress(NamedTuple):
    """A step of a long operation: stage ("upload", "download", "erase",
    "program", "verify", "snapshot", "apply"), done of total."""

    stage: str
    done: int
    total: int


class Mark(NamedTuple):
    """Positions in a unit's report and event logs (Unit.mark())."""

    reports: int
    events: int


@dataclass(frozen=True)
class UnitInfo:
    """A unit in the device list."""

    serial: str
    bus_path: str
    identity: str
    manufacturer: str
    description: str
    bus: int
    address: int
    simulated: bool


@dataclass(frozen=True)
class FirmwareVersion:
    id: int
    device: int
    major: int
    minor: int
    build: int
    version: str  # "1.42.0031"


@dataclass(frozen=True)
class Identity:
    """Who the opened unit is."""

    serial: str  # the USB serial number
    unit: str  # how the unit is named: "2-1.4 (serial MPU-0042)"
    manufacturer: str
    description: str
    driver_version: str
    firmware: Tuple[FirmwareVersion, ...]
    control_packet_size: int
    data_packet_size: int
    aux_packet_size: int
    speed: int
    config_version: int

    @property
    def host_firmware(self) -> Optional[FirmwareVersion]:
        """The host main firmware (id 1), if the unit lists it."""
        return next((f for f in self.firmware if f.id == 1 and f.device == 0), None)


@dataclass(frozen=True)
class Profile:
    """The simulated unit's profile."""

    name: str
    summary: str
    serial: str
    control_packet_size: int
    data_packet_size: int
    aux_packet_size: int
    report_revision: int
    host_firmware: Tuple[int, int]
    answer_latency_ms: int
    metering_interval_ms: int
    program_erase_ms: int
    program_block_ms: int
    session_lease_ms: int


@dataclass
class UploadResult:
    path: str
    version: str
    image_size: int  # bytes the unit sent
    bytes: int  # bytes written (without trailing 0xFF with strip_ff)


@dataclass
class DownloadResult:
    firmware_id: int
    device_id: int
    version: str
    bytes: int
    blocks: int
    programmed: bool = False
    reported_version: Optional[str] = None
    file_sha256: Optional[str] = None
    read_back_sha256: Optional[str] = None
    verified: Optional[bool] = None


@dataclass
class CaptureResult:
    path: str
    written: int  # packets written
    dropped: int  # packets the tap could not keep


@dataclass
class SnapshotResult:
    path: Optional[str]
    settings: int
    complete: bool
    incomplete: List[Dict[str, Any]]
    snapshot: Any = field(repr=False, default=None)


@dataclass(frozen=True)
class Difference:
    path: str
    family: str
    a: Any  # the first side's value (the file's), None when it lacks it
    b: Any  # the second side's (the unit's or the second file's)
    a_text: str
    b_text: str


@dataclass
class ApplyResult:
    file: str
    warnings: List[str]
    planned: List[str]
    skipped: List[Tuple[str, str]]
    dry_run: bool = False
    undo_file: Optional[str] = None
    confirmed: int = 0
    still_differ: List[Difference] = field(default_factory=list)
    states: List[Tuple[str, str]] = field(default_factory=list)


def _timeout(value: Optional[float]) -> float:
    """A time-out for the core: seconds, or -1 for none."""
    if value is None:
        return -1.0
    if value < 0:
        raise ValueError(f"timeout: {value} is negative")
    return float(value)


def _path(p: PathLike) -> str:
    return os.fspath(p)


def _read_scenario(scenario: Any) -> List[Tuple[int, str]]:
    if scenario is None:
        return []
    if isinstance(scenario, (str, os.PathLike)):
        path = _path(scenario)
        if os.path.isdir(path):
            raise ValueError(f"{path}: is a folder")
        with io.open(path, "rb") as f:  # open is this module's own
            text = f.read(MAX_SCENARIO_FILE_BYTES + 1)
        if len(text) > MAX_SCENARIO_FILE_BYTES:
            raise ValueError(f"{path}: larger than {MAX_SCENARIO_FILE_BYTES} bytes")
        try:
            return [(int(at), fault) for at, fault in _core.parse_scenario(text.decode("utf-8"))]
        except ValueError as e:
            raise ValueError(f"{path}: {e}") from None
    return [(int(at), str(fault)) for at, fault in scenario]


def list_units(simulator: Union[None, bool, str, "os.PathLike[str]"] = None) -> List[UnitInfo]:
    """The units attached, as open() may choose them (serial=, device=).

    simulator adds a simulated unit after the real ones: True for the
    default profile, a profile name ("slow") or a profile file.
    """
    sim = None if simulator is None or simulator is False else ("" if simulator is True else _path(simulator))
    return [UnitInfo(**u) for u in _core.list_units(sim)]


def open(  # noqa: A001 - the module's own open
    serial: Optional[str] = None,
    device: Optional[str] = None,
    simulator: Union[None, bool, str, "os.PathLike[str]"] = None,
    faults: Sequence[str] = (),
    scenario: Union[None, str, "os.PathLike[str]", Sequence[Tuple[int, str]]] = None,
    *,
    handshake_timeout: float = 5.0,
    auto_reconnect: bool = True,
    reconnect_interval: int = 1,
    auto_logon: bool = False,
    check_host_firmware: bool = True,
    capture: Optional[PathLike] = None,
) -> "Unit":
    """Opens a unit and runs its handshake; returns the Unit (a context
    manager that closes it, logging off first).

    serial or device (a bus path, "2-1.4") choose one of several units.
    simulator opens a simulated unit: True for the default profile, a
    profile name (see profiles()) or a profile file; faults (texts as the
    command-line tool's --fault takes them, "drop:op=session,count=2") apply
    at once, scenario (a file of "MS FAULT" lines, or (ms, fault) pairs)
    from the open on. auto_reconnect opens the unit again, every
    reconnect_interval seconds, after the connection was lost; auto_logon
    logs on after every open. capture records every packet from before the
    handshake into a pcapng file until the unit is closed.

    Raises NoUnitError, AccessDeniedError, UnitBusyError, TimeoutError (no
    handshake answer), Error (host firmware refused and others), ValueError
    (a bad profile, fault or scenario).
    """
    if handshake_timeout <= 0:
        raise ValueError(f"handshake_timeout: {handshake_timeout} is not positive")
    sim = simulator is not None and simulator is not False
    options = {
        "simulator": sim,
        "profile": "" if simulator is None or isinstance(simulator, bool) else _path(simulator),
        "faults": [str(f) for f in faults],
        "scenario": _read_scenario(scenario),
        "serial": serial or "",
        "device": device or "",
        "auto_reconnect": bool(auto_reconnect),
        "reconnect_interval": int(reconnect_interval),
        "auto_logon": bool(auto_logon),
        "check_host_firmware": bool(check_host_firmware),
        "capture": "" if capture is None else _path(capture),
    }
    core = _core.open_unit(options, float(handshake_timeout))
    unit = Unit(core, simulated=sim, capture=options["capture"] or None)
    if auto_logon:
        unit._wait_logged_on(3.0)
    return unit


class Unit:
    """An opened unit. Use open() to get one.

    Commands go out through unit.cmd (one method per host command) or
    send_raw(); what the unit answers is read with expect() (the first
    matching report), reports() (every report) and, for the unit's events,
    expect_event() and events().
    """

    def __init__(self, core: Any, simulated: bool, capture: Optional[str] = None) -> None:
        self._core = core
        self._simulated = simulated
        self._capture_path = capture
        self._closed = False
        self._marker = _FIRST_SYNC_MARKER
        # expect() and expect_event() look from here: the first action
        # after the last expect (or the open) moves it to that moment.
        self._report_cursor = core.report_position()
        self._event_cursor = 0
        self._fresh = True
        self._end_unsynced = False
        #: The host commands: unit.cmd.insrc_fader(source_id=1, gain=-10).
        self.cmd = Commands(self)
        #: Firmware upload, download, programming and versions.
        self.firmware = Firmware(self)
        #: Unit snapshots: save, diff, apply.
        self.snapshot = Snapshots(self)
        #: The simulated unit: faults, unplug, replug, profile.
        self.sim = Simulator(self)

    # ----- lifetime -----

    def close(self) -> None:
        """Logs off, closes the connection and ends the captures. Idempotent."""
        if self._closed:
            return
        self._closed = True
        self._core.close()

    def __enter__(self) -> "Unit":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """Whether close() ran (the unit's connection is gone)."""
        return self._closed

    # ----- state -----

    @property
    def connection(self) -> str:
        """"closed", "opening" or "opened"."""
        return self._core.state()["connection"]

    @property
    def session(self) -> str:
        """"logged_off", "initializing" or "logged_on"."""
        return self._core.state()["session"]

    @property
    def session_key(self) -> int:
        """The key of the session (0 while logged off)."""
        return self._core.state()["session_key"]

    @property
    def identity(self) -> Identity:
        """The unit's USB serial number, its name, firmware versions and
        packet sizes (from the handshake)."""
        d = self._core.identity()
        d["firmware"] = tuple(FirmwareVersion(**f) for f in d["firmware"])
        return Identity(**d)

    @property
    def simulated(self) -> bool:
        """Whether this is the simulated unit (unit.sim works)."""
        return self._simulated

    # ----- session -----

    def logon(self, key: Optional[int] = None, timeout: float = 3.0) -> int:
        """Begins a session (with `key`, or one made from the clock) and
        waits for the unit's answer; returns the key. SessionRefusedError
        when the unit refuses, TimeoutError when it does not answer."""
        self._action()
        if self._end_unsynced and self.connection == "opened":
            # The unit's answer to the end of a logon given up must come
            # before the new one begins: it would end that one.
            self.sync(timeout)
        self._end_unsynced = False
        try:
            return self._core.logon(key, _timeout(timeout))
        except BaseException:
            self._end_unsynced = True
            raise

    def logoff(self, timeout: float = 3.0) -> None:
        """Ends the session, and waits until the unit handled that: an answer
        to the end that came after a new logon began would end that one."""
        self._action()
        was_on = self.session != "logged_off"
        self._core.logoff()
        if was_on and self.connection == "opened":
            self.sync(timeout)

    def _wait_logged_on(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        pos = 0
        while self.session != "logged_on":
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("The MPU did not answer the session request in time")
            items, pos, _ = self._core.events_since(pos, 64)
            if any(e["name"] == "session" and e["fields"]["status"] == "logged_off" for e in items):
                from ._errors import SessionRefusedError

                raise SessionRefusedError("the MPU refused the session")
            self._core.wait_event(pos, min(left, 0.05))

    def reconnect(self, timeout: float = 5.0) -> None:
        """Opens the connection again (after the cable was pulled), trying
        until the unit answers or `timeout` passed."""
        self._action()
        self._core.reconnect(_timeout(timeout))

    # ----- sending -----

    def _action(self) -> None:
        # The position is taken before anything goes out, so that no answer
        # to it can come before.
        if self._fresh:
            self._report_cursor = self._core.report_position()
            self._event_cursor = self._core.event_position()
            self._fresh = False

    def _send_command(self, name: str, values: Sequence[Any]) -> None:
        self._action()
        self._core.send_command(name, list(values))

    def send_raw(self, opcode: int, payload: bytes = b"", revision: int = 1, payload_len: Optional[int] = None) -> None:
        """Sends a frame of any opcode: the header (PayloadLen is the
        payload's length unless payload_len says otherwise) and the payload
        bytes (at most what the unit's control packets hold after the header)."""
        self._action()
        self._core.send_raw(int(opcode), bytes(payload), int(revision), payload_len)

    def sync(self, timeout: float = 3.0) -> None:
        """Waits until the unit has handled everything sent so far (a marker
        and its echo)."""
        self._marker += 1
        marker = self._marker
        pos = self._core.report_position()
        self.cmd.marker(marker_id=marker, param1=0, param2=0)
        self.expect("MPU_OP_MARKER", where={"MarkerId": marker}, timeout=timeout, since=pos, _consume=False)

    # ----- reports and events -----

    def mark(self) -> Mark:
        """The present positions of the report and event logs, for since=."""
        return Mark(self._core.report_position(), self._core.event_position())

    def expect(
        self,
        name: Name = None,
        where: Where = None,
        timeout: Optional[float] = 3.0,
        since: Union[None, int, Mark] = None,
        *,
        _consume: bool = True,
    ) -> Report:
        """The first report named `name` (an opcode name, with or without
        MPU_OP_, its number, or several) for which `where` holds (a callable
        given the report, or a dict of field to value; a float value
        compares with the field's scaled value, a callable value is given
        the field's value).

        ConnectionLostError when the connection, open when expect began, is
        lost while it waits (the answer will not come).

        It looks at the reports that came after the first command this unit
        sent since the previous expect (or since the open, or since=, a
        position from mark()), so the answer to a command just sent is
        never missed. Raises ExpectTimeout (a TimeoutError) listing the
        reports that came meanwhile.
        """
        start = since.reports if isinstance(since, Mark) else (self._report_cursor if since is None else int(since))
        limit = _timeout(timeout)
        deadline = None if limit < 0 else time.monotonic() + limit
        pos, lost_total, seen = start, 0, []
        # A connection open now that is lost meanwhile ends the search: what
        # it waits for will not come.
        connected = self._core.state()["connection"] == "opened"
        while True:
            # A few at a time: the first match ends the search, and what comes
            # after it is decoded by the next expect.
            items, end, lost = self._core.reports_since(pos, 16)
            lost_total += lost
            for d in items:
                report = Report(d)
                if report.matches(name, where):
                    if _consume:
                        self._report_cursor = report.seq + 1
                        self._fresh = True
                    return report
                if len(seen) < _MAX_SEEN:
                    seen.append(report)
            pos = end
            if items:
                continue
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                break
            if not self._core.wait_report(pos, -1.0 if left is None else left, connected):
                state = self._core.state()
                if state["closed"]:
                    break
                if connected and state["connection"] != "opened":
                    if _consume:
                        self._fresh = True
                    raise ConnectionLostError(
                        f"the connection to the MPU was lost while waiting for {name or 'a report'}; {describe_seen(seen)}"
                    )
        if _consume:
            self._fresh = True
        what = "a report" if name is None else (name if isinstance(name, str) else str(name))
        extra = f" ({lost_total} earlier ones were no longer kept)" if lost_total else ""
        raise ExpectTimeout(
            f"no {what}{' matching ' + repr(where) if where is not None and not callable(where) else ''} "
            f"within {timeout} s; {describe_seen(seen)}{extra}",
            seen,
            lost_total,
        )

    def reports(self, timeout: Optional[float] = None, since: Union[None, int, Mark] = None) -> Iterator[Report]:
        """Every report from now on (or from since=), in order; the
        iteration ends when none comes within `timeout` seconds (None: it
        waits as long as the unit is open)."""
        pos = self._core.report_position() if since is None else (since.reports if isinstance(since, Mark) else int(since))
        return self._iterate(self._core.reports_since, self._core.wait_report, Report, pos, timeout)

    def events(self, timeout: Optional[float] = None, since: Union[None, int, Mark] = None) -> Iterator[Event]:
        """Every event from now on (or from since=): connection, session,
        connection_lost, reconnected, ... (see Event)."""
        pos = self._core.event_position() if since is None else (since.events if isinstance(since, Mark) else int(since))
        return self._iterate(self._core.events_since, self._core.wait_event, Event, pos, timeout)

    def _iterate(self, since: Callable, wait: Callable, kind: Callable, pos: int, timeout: Optional[float]) -> Iterator[Any]:
        limit = _timeout(timeout)
        while True:
            items, pos, _ = since(pos, 256)
            for d in items:
                yield kind(d)
            if not items and not wait(pos, limit):
                return

    def expect_event(
        self, name: Name = None, where: Where = None, timeout: Optional[float] = 5.0, since: Union[None, int, Mark] = None
    ) -> Event:
        """The first event named `name` for which `where` holds, after the
        first action since the previous expect_event (as expect()). Raises
        ExpectTimeout listing the events that came meanwhile."""
        start = since.events if isinstance(since, Mark) else (self._event_cursor if since is None else int(since))
        limit = _timeout(timeout)
        deadline = None if limit < 0 else time.monotonic() + limit
        pos, seen, lost_total = start, [], 0
        while True:
            items, end, lost = self._core.events_since(pos, 16)
            lost_total += lost
            for d in items:
                event = Event(d)
                if event.matches(name, where):
                    self._event_cursor = event.seq + 1
                    self._fresh = True
                    return event
                if len(seen) < _MAX_SEEN:
                    seen.append(event)
            pos = end
            if items:
                continue
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                break
            if not self._core.wait_event(pos, -1.0 if left is None else left) and self._core.state()["closed"]:
                break
        self._fresh = True
        raise ExpectTimeout(f"no event {name or ''} within {timeout} s; {describe_seen(seen)}", seen, lost_total)

    # ----- health and meters -----

    def health(self, timeout: float = 3.0) -> "Health":
        """Asks for the health report and returns it (voltages in V,
        temperatures in degrees Celsius, humidity in percent, the supplies,
        the self tests)."""
        pos = self._core.report_position()
        self.cmd.health_info()
        report = self.expect("MPU_OP_HEALTH_INFO", timeout=timeout, since=pos, _consume=False)
        if report.payload_len < 57 or report.problems:
            raise Error("the health report is incomplete: " + ("; ".join(report.problems) or f"{report.payload_len} bytes"))
        return Health(report)

    def meters(self, timeout: float = 2.0) -> Dict[str, Optional[float]]:
        """The next metering block: meter name to level in dB (None where
        the unit has no data)."""
        return {name: level for _, name, level in self._core.meters(_timeout(timeout))}

    # ----- captures -----

    def capture(self, path: PathLike) -> "Capture":
        """Records every packet on the unit's pipes into a pcapng file while
        the with-block runs: with unit.capture("x.pcapng"): ..."""
        return Capture(self, _path(path))


class Capture:
    """A running capture (Unit.capture()); a context manager."""

    def __init__(self, unit: Unit, path: str) -> None:
        self._unit = unit
        self.path = path
        self._id = 0
        self.result: Optional[CaptureResult] = None

    def start(self) -> "Capture":
        """Starts recording (the with-block does this)."""
        if self._id == 0:
            self._id = self._unit._core.capture_start(self.path)
        return self

    def stop(self) -> CaptureResult:
        """Ends the capture; Error when not every packet could be written."""
        if self._id == 0:
            if self.result is None:
                raise Error("the capture was not started")
            return self.result
        d = self._unit._core.capture_stop(self._id)
        self._id = 0
        self.result = CaptureResult(self.path, d["written"], d["dropped"])
        if d["error"]:
            raise Error(f"{self.path}: {d['error']}")
        return self.result

    def __enter__(self) -> "Capture":
        return self.start()

    def __exit__(self, exc_type: Any, *exc: Any) -> None:
        try:
            self.stop()
        except Error:
            if exc_type is None:
                raise


# ---------------------------------------------------------------------------


class Health:
    """The health report: the decoded report, and what it says by name."""

    def __init__(self, report: Report) -> None:
        self.report = report
        items = _core.health_items()
        f = report.fields
        self.voltages: Dict[str, float] = {
            n: report.value(n) for n in ("Host_VDD120", "Host_VDD50", "Host_VDD33", "XMOS_VDD10", "XMOS_VDD18")
        }
        self.temperature: float = report.value("Host_Temp")
        failures = f["Host_TestFailures"]
        self.failed_self_tests: List[str] = [
            caption for bit, caption in enumerate(items["self_tests"]) if bit != items["not_fitted"] and failures & (1 << bit)
        ]
        self.supplies: List[Dict[str, Any]] = []
        for i, name in enumerate(items["supplies"]):
            psu = f["PSU_Info"][i]
            supply: Dict[str, Any] = {"name": name, "present": psu["Kind"] != 0, "rails": {}}
            for rail_id, good_bit, caption in items["rails"]:
                supply["rails"][caption] = {
                    "on": bool(psu["RailSwitches"] & (1 << rail_id)),
                    "good": bool(psu["RailHealth"] & good_bit),
                }
            if psu["Kind"] >= 2:
                supply["temperature"] = report.value(f"PSU_Info[{i}].Temperature")
                supply["humidity"] = report.value(f"PSU_Info[{i}].Humidity")
            self.supplies.append(supply)

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_") or name == "report":
            raise AttributeError(name)
        return getattr(self.report, name)

    def __repr__(self) -> str:
        return f"<Health {self.report.summary()}>"


class Firmware:
    """Firmware transfers of a unit (unit.firmware). The unit refuses them
    while a session is active (TransferError, error 0x95): log off first."""

    def __init__(self, unit: Unit) -> None:
        self._unit = unit

    def versions(self, timeout: float = 3.0) -> List[FirmwareVersion]:
        """Asks the unit for its firmware list and returns it."""
        self._unit._action()
        return [FirmwareVersion(**f) for f in self._unit._core.firmware_versions(_timeout(timeout))]

    def upload(
        self,
        firmware_id: int,
        path: Optional[PathLike] = None,
        *,
        strip_ff: bool = False,
        timeout: float = 30.0,
        progress: Optional[Callable[[Progress], Any]] = None,
    ) -> UploadResult:
        """Reads firmware `firmware_id` from the unit's flash into a file:
        `path`, or a folder for the default name (firmware 17 and 33 have
        one), with its trailing 0xFF bytes removed when strip_ff. `timeout`
        is how long the transfer may stall; progress(Progress) is called as
        blocks arrive. Ctrl-C aborts the transfer and writes nothing."""
        self._unit._action()
        got = self._unit._core.firmware_upload(int(firmware_id), _timeout(timeout), _progress(progress))
        data: bytes = got["data"]
        kept = data.rstrip(b"\xff") if strip_ff else data
        if not kept:
            raise Error("Firmware image has zero length!")
        major, minor, build = got["version"]
        default = _core.default_firmware_file_name(int(firmware_id), major, minor, build)
        if path is None or os.path.isdir(_path(path)):
            if not default:
                raise ValueError(f"firmware {firmware_id} has no default file name: give a file path")
            target = os.path.join(_path(path) if path is not None else ".", default + ".bin")
        else:
            target = _path(path)
        _core.save_firmware_image(target, kept)
        return UploadResult(target, got["version_text"], len(data), len(kept))

    def download(
        self,
        firmware_id: int,
        path: PathLike,
        version: Union[None, str, Tuple[int, int, int]] = None,
        *,
        program: bool = False,
        verify: bool = False,
        console: Optional[int] = None,
        timeout: float = 30.0,
        progress: Optional[Callable[[Progress], Any]] = None,
    ) -> DownloadResult:
        """Sends the image file at `path` into the unit's staging buffer as
        firmware `firmware_id` of `version` ("A.B.C" or (A, B, C)); with
        program the unit programs it into flash, and the version it then
        reports must be `version`; with verify the programmed image is read
        back and must equal the file. VerifyError when either differs
        (result attached), TransferError when the unit answers an error.
        The console firmware (65) needs console= (1..the unit's consoles)
        and no version. Ctrl-C aborts a download; programming, once asked
        for, cannot be aborted (the wait ends, the unit goes on)."""
        firmware_id = int(firmware_id)
        is_console = firmware_id == 65
        if verify and not program:
            raise ValueError("verify belongs to program: it reads the programmed image back")
        if verify and is_console:
            raise ValueError("verify cannot read a console's image back: the unit uploads its own images only")
        if is_console and console is None:
            raise ValueError("firmware 65 needs console= (1..4)")
        if not is_console and console is not None:
            raise ValueError("console= belongs to the console firmware (65)")
        if version is None:
            if not is_console:
                raise ValueError("version is needed: the unit records the version of the image")
            numbers = (0, 0, 0)
        else:
            numbers = _parse_version(version)
        data = _core.load_firmware_image(_path(path))
        unit = self._unit
        unit._action()
        device = 0
        if is_console:
            unit.sync()
            count = unit._core.console_count()
            if not 1 <= int(console) <= max(count, 0):  # type: ignore[arg-type]
                raise ValueError(f"Console {console} is not in the unit's console list ({count} consoles)")
            device = int(console) - 1  # type: ignore[arg-type]
        text = "%d.%02d.%04d" % numbers
        got = unit._core.firmware_download(firmware_id, device, numbers, data, _timeout(timeout), _progress(progress))
        result = DownloadResult(firmware_id, device, text, len(data), got["blocks"])
        if not program:
            return result
        unit._core.firmware_program(firmware_id, device, _timeout(timeout), _progress(progress))
        result.programmed = True
        listed = {(f.id, f.device): f.version for f in self.versions()}
        result.reported_version = listed.get((firmware_id, device))
        if result.reported_version is None:
            raise VerifyError(f"The unit did not report a version of firmware {firmware_id} after programming", result)
        if result.reported_version != text:
            raise VerifyError(
                f"The unit reports version {result.reported_version} of firmware {firmware_id}, not {text}", result
            )
        if verify:
            back = unit._core.firmware_upload(firmware_id, _timeout(timeout), _progress(progress, "verify"))["data"]
            result.file_sha256 = hashlib.sha256(data).hexdigest()
            # The flash holds the image padded to whole blocks.
            result.read_back_sha256 = hashlib.sha256(back[: len(data)] if len(back) >= len(data) else back).hexdigest()
            result.verified = result.file_sha256 == result.read_back_sha256
            if not result.verified:
                raise VerifyError(
                    f"The image read back differs from the file (SHA-256 {result.read_back_sha256}, "
                    f"the file's {result.file_sha256})",
                    result,
                )
        return result


def _parse_version(version: Union[str, Tuple[int, int, int]]) -> Tuple[int, int, int]:
    if isinstance(version, str):
        parts = version.split(".")
        if len(parts) != 3 or not all(p.isdigit() for p in parts):
            raise ValueError(f"version: {version!r} is not A.B.C")
        numbers = tuple(int(p) for p in parts)
    else:
        numbers = tuple(int(v) for v in version)
        if len(numbers) != 3:
            raise ValueError(f"version: {version!r} is not (A, B, C)")
    a, b, c = numbers
    if not (0 <= a <= 255 and 0 <= b <= 255 and 0 <= c <= 65535):
        raise ValueError(f"version: {a}.{b}.{c} is outside 0..255, 0..255, 0..65535")
    return (a, b, c)


def _progress(callback: Optional[Callable[[Progress], Any]], rename: Optional[str] = None) -> Any:
    if callback is None:
        return None

    def call(step: Tuple[str, int, int]) -> None:
        stage, done, total = step
        callback(Progress(rename or stage, done, total))

    return call


class Snapshots:
    """Unit snapshots (unit.snapshot): every setting the unit reports, saved
    to a JSON file, compared and applied. `timeout` is the answer time-out
    of the unit (seconds from its last answer)."""

    def __init__(self, unit: Unit) -> None:
        self._unit = unit

    def _take(self, timeout: float, progress: Optional[Callable[[Progress], Any]]) -> Any:
        if not 0.1 <= timeout <= 60:
            raise ValueError(f"timeout: {timeout} s is outside 0.1..60")
        self._unit._action()
        return self._unit._core.take_snapshot(int(timeout * 1000), _progress(progress))

    def take(self, *, timeout: float = 3.0, progress: Optional[Callable[[Progress], Any]] = None) -> SnapshotResult:
        """Reads every setting; IncompleteSnapshotError (result attached)
        when the unit did not answer everything."""
        s = self._take(timeout, progress)
        result = SnapshotResult(None, s.setting_count, s.complete, s.incomplete, s)
        if not s.complete:
            raise IncompleteSnapshotError(_incomplete_text(s.incomplete), result)
        return result

    def save(
        self,
        path: PathLike,
        *,
        allow_incomplete: bool = False,
        timeout: float = 3.0,
        progress: Optional[Callable[[Progress], Any]] = None,
    ) -> SnapshotResult:
        """Reads every setting and saves the snapshot file. The file is
        written also when the unit did not answer everything (it says so);
        then IncompleteSnapshotError is raised unless allow_incomplete."""
        s = self._take(timeout, progress)
        _core.snapshot_save(s, _path(path))
        result = SnapshotResult(_path(path), s.setting_count, s.complete, s.incomplete, s)
        if not s.complete and not allow_incomplete:
            raise IncompleteSnapshotError(_incomplete_text(s.incomplete) + f" ({_path(path)} was written)", result)
        return result

    def diff(
        self,
        path: PathLike,
        other: Optional[PathLike] = None,
        *,
        timeout: float = 3.0,
        allow_incomplete: bool = False,
        progress: Optional[Callable[[Progress], Any]] = None,
    ) -> List[Difference]:
        """The settings that differ between the file and the unit (or a
        second file): empty when equal. Comparing with a unit that did not
        answer everything raises IncompleteSnapshotError unless
        allow_incomplete (then only what was read is compared)."""
        a = _core.snapshot_load(_path(path))
        if other is not None:
            b = _core.snapshot_load(_path(other))
        else:
            b = self._take(timeout, progress)
            if not b.complete and not allow_incomplete:
                raise IncompleteSnapshotError(_incomplete_text(b.incomplete), b)
        return [Difference(**d) for d in _core.snapshot_diff(a, b)]

    def apply(
        self,
        path: PathLike,
        *,
        undo_file: Optional[PathLike] = None,
        force: bool = False,
        dry_run: bool = False,
        timeout: float = 3.0,
        progress: Optional[Callable[[Progress], Any]] = None,
    ) -> ApplyResult:
        """Makes the unit hold the file's settings: only what differs is
        sent, the unit's state is saved first (undo_file, by default
        snapshot-undo-<time>.json here), and the unit is read again after.

        Nothing is sent when the file needs a look first (another unit
        type, an older schema, an incomplete file: Error, unless force), nor
        with dry_run. ApplyStoppedError when the unit stopped confirming;
        VerifyError when a setting sent still differs afterwards."""
        file = _core.snapshot_load(_path(path))
        before = self._take(timeout, progress)
        if not before.complete:
            raise IncompleteSnapshotError("The unit's settings could not be read: nothing was sent", before)
        plan = _core.snapshot_plan(file, before)
        result = ApplyResult(_path(path), list(plan.warnings), list(plan.commands), list(plan.skipped), dry_run)
        if dry_run:
            return result
        if plan.warnings and not force:
            raise Error("Nothing was sent: the file needs a look first: " + "; ".join(plan.warnings) + " (force=True applies it)")
        if not plan.commands:
            return result
        undo = _path(undo_file) if undo_file is not None else (
            "snapshot-undo-" + datetime.datetime.now().strftime("%Y%m%d-%H%M%S") + ".json"
        )
        # The unit's present state first: without it there is no undo.
        _core.snapshot_save(before, undo)
        result.undo_file = undo
        applied = self._unit._core.apply_plan(plan, int(timeout * 1000), _progress(progress))
        result.states = [tuple(s) for s in applied["commands"]]
        result.confirmed = sum(1 for _, s in result.states if s == "confirmed")
        if applied["stopped"]:
            raise ApplyStoppedError(
                f"Stopped: {applied['note']}. {result.confirmed} commands confirmed by the unit; "
                f"the unit's state before is in {undo}",
                result,
            )
        after = self._take(timeout, None)
        result.still_differ = [Difference(**d) for d in _core.snapshot_diff(file, after)]
        sent = set(plan.changed_paths)
        if any(d.path in sent for d in result.still_differ):
            raise VerifyError("Settings sent to the unit still differ: " + ", ".join(d.path for d in result.still_differ), result)
        return result


def _incomplete_text(incomplete: List[Dict[str, Any]]) -> str:
    return "The unit did not answer everything: " + "; ".join(f"{i['family']}: {i['note']}" for i in incomplete)


class Simulator:
    """The simulated unit behind a unit opened with simulator= (unit.sim);
    on a real unit every method raises Error."""

    def __init__(self, unit: Unit) -> None:
        self._unit = unit

    def fault(self, *faults: str) -> None:
        """Makes the unit fail now, as the command-line tool's --fault: each
        text is checked before any is applied ("drop:op=session,count=2",
        "unplug:for=1500", "silence:for=500", "fail:op=upload,sub=next,error=0x84")."""
        for f in faults:
            _core.parse_fault(f)
        self._unit._action()
        for f in faults:
            self._unit._core.sim_inject(f)

    def scenario(self, steps: Union[str, "os.PathLike[str]", Sequence[Tuple[int, str]]]) -> None:
        """Applies faults at times (ms) from now: a scenario file or (ms,
        fault) pairs; replaces the steps of an earlier scenario still to come."""
        parsed = _read_scenario(steps)
        self._unit._action()
        self._unit._core.sim_scenario(parsed)

    def unplug(self, for_ms: Optional[int] = None) -> None:
        """Pulls the cable (for `for_ms` milliseconds, then it is plugged
        back; None: until replug()). The host sees the connection lost."""
        self._unit._action()
        if for_ms is None:
            self._unit._core.sim_unplug()
        else:
            self._unit._core.sim_inject(f"unplug:for={int(for_ms)}")

    def replug(self, *, reconnect: bool = True, timeout: float = 5.0) -> None:
        """Plugs the cable back; with reconnect, opens the connection again
        at once (without waiting for the reconnect timer) and waits for the
        handshake."""
        self._unit._action()
        self._unit._core.sim_replug()
        if reconnect:
            self._unit._core.reconnect(_timeout(timeout))

    def clear(self) -> None:
        """Ends silence, disarms every fault and drops the scenario."""
        self._unit._core.sim_clear()

    @property
    def profile(self) -> Profile:
        """The simulated unit's profile (name, packet sizes, pace)."""
        d = self._unit._core.sim_profile()
        d["host_firmware"] = tuple(d["host_firmware"])
        return Profile(**d)

    def status(self) -> Dict[str, Any]:
        """The simulated unit's inner state after everything sent so far."""
        return self._unit._core.sim_status()

    def firmware_image(self, firmware_id: int) -> bytes:
        """The image the simulated unit holds in flash for a firmware id."""
        return self._unit._core.sim_firmware_image(int(firmware_id))


def profiles() -> List[Dict[str, str]]:
    """The named simulated units: name, summary, serial."""
    return list(_core.profiles())


def fault_kinds() -> List[Dict[str, Any]]:
    """The fault kinds of the simulated unit with their parameters."""
    return list(_core.fault_kinds())


__all__ = [
    "ApplyResult",
    "Capture",
    "CaptureResult",
    "Difference",
    "DownloadResult",
    "Firmware",
    "FirmwareVersion",
    "Health",
    "Identity",
    "Mark",
    "Profile",
    "Progress",
    "Quantity",
    "SnapshotResult",
    "Snapshots",
    "Simulator",
    "Unit",
    "UnitInfo",
    "UploadResult",
    "fault_kinds",
    "list_units",
    "open",
    "profiles",
]
