"""The exceptions of aldrane_mpu."""

from __future__ import annotations

from typing import Any, Sequence


class Error(Exception):
    """Something the unit or the module refused, or could not do."""


class NoUnitError(Error):
    """No unit with the vendor and product id (or none that matches the
    serial number or bus path asked for) is attached."""


class AccessDeniedError(Error, PermissionError):
    """The unit's device node may not be opened: the udev rule is missing
    or not applied."""


class UnitBusyError(Error):
    """Another program holds the unit."""


class ConnectionLostError(Error, ConnectionError):
    """The connection to the unit is not open, or was lost while waiting."""


class SessionRefusedError(Error):
    """The unit refused the session (another host holds one)."""


class TransferError(Error):
    """The unit answered a firmware transfer or programming step with an error."""


class VerifyError(Error):
    """What the unit reports after a change is not what was sent: another
    firmware version or image than the one downloaded, settings that still
    differ after a snapshot was applied. `result` holds the whole outcome."""

    def __init__(self, message: str, result: Any = None) -> None:
        super().__init__(message)
        self.result = result


class IncompleteSnapshotError(Error):
    """The unit did not answer every request of a snapshot. `result` holds
    what was read (a file, when one was asked for, was written)."""

    def __init__(self, message: str, result: Any = None) -> None:
        super().__init__(message)
        self.result = result


class ApplyStoppedError(Error):
    """A snapshot apply stopped before every command was confirmed;
    `result` tells which were confirmed, sent or not sent."""

    def __init__(self, message: str, result: Any = None) -> None:
        super().__init__(message)
        self.result = result


class ExpectTimeout(Error, TimeoutError):
    """No matching report (or event) came in time. `seen` lists what came
    meanwhile, `lost` counts items the unit's log no longer held."""

    def __init__(self, message: str, seen: Sequence[Any] = (), lost: int = 0) -> None:
        super().__init__(message)
        self.seen = list(seen)
        self.lost = lost
