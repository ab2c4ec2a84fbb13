"""The MPU of the broadcast mixing console, from Python.

    import aldrane_mpu

    with aldrane_mpu.open(simulator=True) as unit:
        unit.logon()
        unit.cmd.insrc_fader(source_id=1, gain=-10)
        report = unit.expect("MPU_OP_INSRC_FADER", where={"source_id": 1})
        print(report.value("Value"), report.unit("Value"))   # -10 dB

open() finds and opens a unit (a real one over USB, or the simulated unit
with simulator=), runs its handshake and returns a Unit: its session
(logon, logoff), one method per host command (unit.cmd), raw frames
(send_raw), the reports it sends (expect, reports) and its events
(expect_event, events), health and meters, firmware transfers
(unit.firmware), snapshots (unit.snapshot), captures of every packet
(unit.capture) and, for the simulated unit, faults (unit.sim).

The unit lives on a thread of the module with its own event loop; every
wait releases the GIL and ends on Ctrl-C (KeyboardInterrupt), leaving the
unit usable. The pytest plugin is aldrane_mpu.pytest_plugin.
"""

from __future__ import annotations

import atexit

from . import _core
from ._commands import COMMANDS, Commands, command_frame
from ._errors import (
    AccessDeniedError,
    ApplyStoppedError,
    ConnectionLostError,
    Error,
    ExpectTimeout,
    IncompleteSnapshotError,
    NoUnitError,
    SessionRefusedError,
    TransferError,
    UnitBusyError,
    VerifyError,
)
from ._reports import Event, Quantity, Report
from ._unit import (
    ApplyResult,
    Capture,
    CaptureResult,
    Difference,
    DownloadResult,
    Firmware,
    FirmwareVersion,
    Health,
    Identity,
    Mark,
    Profile,
    Progress,
    Simulator,
    SnapshotResult,
    Snapshots,
    Unit,
    UnitInfo,
    UploadResult,
    fault_kinds,
    list_units,
    open,
    profiles,
)

__version__ = "0.1.0"


def decode_report(frame: bytes) -> Report:
    """A control frame from the unit (128 bytes, or fewer) decoded as a Report."""
    return Report(_core.decode_report(bytes(frame)))


def meter_names() -> list:
    """The named meters of a metering block: (index, name)."""
    return list(_core.meter_names())


# Every unit closes (logging off) before the interpreter ends, and the
# module's thread with them.
atexit.register(_core.shutdown)

__all__ = [
    "AccessDeniedError",
    "ApplyResult",
    "ApplyStoppedError",
    "COMMANDS",
    "Capture",
    "CaptureResult",
    "Commands",
    "ConnectionLostError",
    "Difference",
    "DownloadResult",
    "Error",
    "Event",
    "ExpectTimeout",
    "Firmware",
    "FirmwareVersion",
    "Health",
    "Identity",
    "IncompleteSnapshotError",
    "Mark",
    "NoUnitError",
    "Profile",
    "Progress",
    "Quantity",
    "Report",
    "SessionRefusedError",
    "Simulator",
    "SnapshotResult",
    "Snapshots",
    "TransferError",
    "Unit",
    "UnitBusyError",
    "UnitInfo",
    "UploadResult",
    "VerifyError",
    "command_frame",
    "decode_report",
    "fault_kinds",
    "list_units",
    "meter_names",
    "open",
    "profiles",
]
