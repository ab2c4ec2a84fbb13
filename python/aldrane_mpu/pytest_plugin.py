"""pytest plugin: the unit under test as fixtures.

Options (which unit the tests open):
  --mpu-simulator[=PROFILE]  the simulated unit (of a named profile or a
                             profile file); without it, a real unit
  --mpu-serial S             the real unit with this USB serial number
  --mpu-device BUS-PORT      the real unit at this bus path ("2-1.4")
  --mpu-fault FAULT          a fault of the simulated unit (repeatable)
  --mpu-capture-dir DIR      where the captures of failed tests are kept
                             (default: the test's tmp_path)
  --mpu-handshake-timeout S  seconds the handshake may take (default 5)

Fixtures:
  mpu          an opened, logged-on unit for the test (closed after it,
               logging off); it logs on again after a reconnect (the unit
               refuses firmware transfers during a session: log off first)
  mpu_capture  the pcapng file that records every packet of the test's
               unit, from before its handshake; kept, and named in the
               JUnit report as the property "mpu_capture", when the test
               fails; removed when it passes

Marker:
  @pytest.mark.mpu_profile("old-rev1", faults=["drop:op=session"])
      runs the test on the simulated unit of that profile (with those
      faults), whatever the options say.

Installed, the plugin is found through its pytest11 entry point; from a
build tree, load it with -p aldrane_mpu.pytest_plugin.
"""

from __future__ import annotations

import os
import re
from pathlib import Path
from typing import Any, Dict, Iterator, Optional

import pytest

import aldrane_mpu


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("aldrane_mpu", "the MPU under test (aldrane_mpu)")
    group.addoption(
        "--mpu-simulator",
        nargs="?",
        const="default",
        default=None,
        metavar="PROFILE",
        help="test the simulated unit (a profile name or file; default: the default unit)",
    )
    group.addoption("--mpu-serial", default=None, metavar="S", help="the unit with this USB serial number")
    group.addoption("--mpu-device", default=None, metavar="BUS-PORT", help="the unit at this bus path (2-1.4)")
    group.addoption(
        "--mpu-fault", action="append", default=[], metavar="FAULT", help="a fault of the simulated unit (repeatable)"
    )
    group.addoption("--mpu-capture-dir", default=None, metavar="DIR", help="where captures of failed tests are kept")
    group.addoption(
        "--mpu-handshake-timeout", type=float, default=5.0, metavar="S", help="seconds the handshake may take"
    )


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers",
        "mpu_profile(name, faults=()): run the test on the simulated unit of this profile (with these faults)",
    )


@pytest.hookimpl(hookwrapper=True, tryfirst=True)
def pytest_runtest_makereport(item: pytest.Item, call: Any) -> Iterator[None]:
    # Each phase's report stays on the item: mpu_capture looks at it when
    # the test's fixtures end.
    outcome = yield
    report = outcome.get_result()
    setattr(item, "_mpu_report_" + report.when, report)


def open_options(request: pytest.FixtureRequest) -> Dict[str, Any]:
    """The arguments of aldrane_mpu.open() for the requesting test."""
    config = request.config
    options: Dict[str, Any] = {
        "handshake_timeout": config.getoption("--mpu-handshake-timeout"),
        "faults": list(config.getoption("--mpu-fault")),
    }
    marker = request.node.get_closest_marker("mpu_profile")
    if marker is not None:
        options["simulator"] = marker.args[0] if marker.args else "default"
        options["faults"] = list(marker.kwargs.get("faults", ()))
        return options
    simulator = config.getoption("--mpu-simulator")
    if simulator is not None:
        options["simulator"] = simulator
    else:
        options["serial"] = config.getoption("--mpu-serial")
        options["device"] = config.getoption("--mpu-device")
    return options


def _failed(item: pytest.Item) -> bool:
    return any(
        getattr(getattr(item, "_mpu_report_" + when, None), "failed", False) for when in ("setup", "call")
    )


@pytest.fixture
def mpu_capture(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[Path]:
    """The pcapng file of the test's unit (see the module's text)."""
    folder = request.config.getoption("--mpu-capture-dir")
    base = Path(folder) if folder else tmp_path
    base.mkdir(parents=True, exist_ok=True)
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", request.node.nodeid).strip("_")[-150:]
    path = base / f"{name}.pcapng"
    yield path
    # The unit (fixture mpu) closed before this: the file is complete.
    if not path.exists():
        return
    if _failed(request.node):
        request.node.user_properties.append(("mpu_capture", str(path)))
    else:
        os.remove(path)


@pytest.fixture
def mpu(request: pytest.FixtureRequest) -> Iterator[aldrane_mpu.Unit]:
    """An opened, logged-on unit for the test."""
    options = open_options(request)
    capture: Optional[Path] = None
    if "mpu_capture" in request.fixturenames:
        capture = request.getfixturevalue("mpu_capture")
    unit = aldrane_mpu.open(capture=capture, auto_logon=True, **options)
    try:
        yield unit
    finally:
        unit.close()
