"""unit.cmd: one method per host command, made from the command table;
send_raw for anything else."""

from __future__ import annotations

import inspect
from pathlib import Path
from typing import Any, Dict

import pytest

import aldrane_mpu
from conftest import pcapng_packets

# Commands whose every value is not harmless for the rest of a test: the
# loop below sends these arguments instead of the generated ones.
OVERRIDES: Dict[str, Dict[str, Any]] = {
    "config_store": {"control_flags": 0},  # 3 would load the defaults and reboot
    "mass_update": {"active": False, "silent": False},
    "power_control": {"active": True},
}
# Reboots the unit: tested on its own below.
SEPARATE = {"console_list_write"}


def sample(p: Dict[str, Any]) -> Any:
    """A value inside the parameter's range."""
    kind = p["kind"]
    if kind == "bool":
        return True
    if kind == "int":
        return min(max(1, p["min"]), p["max"])
    if kind == "decimal":
        return min(max(10, p["min"]), p["max"]) / p["scale"]
    if kind == "text":
        return "Test"[: p["max"]]
    if kind == "int_list":
        return [1] * p["min_items"]
    return []


def sample_args(command: Dict[str, Any], unit: aldrane_mpu.Unit) -> Dict[str, Any]:
    args = {p["name"]: sample(p) for p in command["params"]}
    args.update(OVERRIDES.get(command["name"], {}))
    if command["name"] == "session":
        args = {"active": True, "key": unit.session_key}  # a renewal of this session
    return args


def test_every_command_sends_the_tables_frame(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    sent = []
    size = unit.identity.control_packet_size
    with unit.capture(tmp_path / "all.pcapng"):
        for command in aldrane_mpu.COMMANDS:
            if command["name"] in SEPARATE:
                continue
            args = sample_args(command, unit)
            getattr(unit.cmd, command["name"])(**args)
            sent.append((command["name"], aldrane_mpu.command_frame(command["name"], **args)[:size]))
        unit.sync()
    assert unit.connection == "opened" and unit.session == "logged_on"
    # The frames on the control OUT pipe, without the markers of sync(),
    # are the table's frames in the order they were sent.
    out = [data for endpoint, data in pcapng_packets(tmp_path / "all.pcapng") if endpoint == 0x01 and data[0] != 0xCA]
    assert [d.hex() for d in out] == [f.hex() for _, f in sent if f[0] != 0xCA]


def test_a_value_outside_the_range_is_refused_before_anything_is_sent(unit: aldrane_mpu.Unit) -> None:
    before = unit.sim.status()["packets_received"]
    with pytest.raises(ValueError, match=r"insrc_fader: gain: 40000 is outside -32768\.\.32767 dB"):
        unit.cmd.insrc_fader(source_id=1, gain=40000)
    with pytest.raises(ValueError, match=r"source_id: 162 is outside 0\.\.161"):
        unit.cmd.insrc_on(source_id=162, on=True)
    with pytest.raises(ValueError, match="not a multiple of 0.1"):
        unit.cmd.outsrc_calibration(output_id=1, calibration_left=0.25, calibration_right=0)
    with pytest.raises(ValueError, match="whole number"):
        unit.cmd.insrc_fader(source_id=1, gain=-10.5)
    with pytest.raises(ValueError, match="short_label"):
        unit.cmd.insrc_label(source_id=1, short_label="Moderator", long_label="x")
    with pytest.raises(ValueError, match=r"consoles\[0\]\.brightness"):
        unit.cmd.console_list_write(
            consoles=[dict(strip_count=8, location=0, interface=1, port_number=1, console_type=1, brightness=9)]
        )
    with pytest.raises(TypeError, match="missing keyword"):
        unit.cmd.insrc_fader(source_id=1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'volume'"):
        unit.cmd.insrc_fader(source_id=1, gain=0, volume=3)
    with pytest.raises(TypeError, match="whole number is needed"):
        unit.cmd.insrc_fader(source_id="1", gain=0)
    with pytest.raises(TypeError):
        unit.cmd.insrc_fader(1, -10)  # keywords only
    with pytest.raises(TypeError, match="not a field"):
        unit.cmd.console_list_write(
            consoles=[dict(strip_count=8, location=0, interface=1, port_number=1, console_type=1, brightness=1, x=1)]
        )
    assert unit.sim.status()["packets_received"] == before


@pytest.mark.parametrize(
    "name, args, report, fields",
    [
        ("insrc_fader", {"source_id": 1, "gain": -10}, "MPU_OP_INSRC_FADER", {"SourceID": 1, "Value": -10}),
        ("insrc_on", {"source_id": 21, "on": False}, "MPU_OP_INSRC_ON", {"SourceID": 21, "Value": 0}),
        ("insrc_calibration", {"source_id": 2, "calibration_left": -2.5, "calibration_right": 1.0},
         "MPU_OP_INSRC_CALIBRATION", {"GainLeft": -25, "GainRight": 10}),
        ("outsrc_send_source", {"output_id": 5, "send_source_left": 128, "send_source_right": 129},
         "MPU_OP_OUTSRC_SEND_SOURCE", {"SendSourceLeft": 128, "SendSourceRight": 129}),
        ("mixer_settings", dict(signal_on_threshold=-30, signal_ovl_threshold=12, fader_start_threshold=20,
                                fader_stop_threshold=10, summing_gain=-6, dtx_protect_buses=3, temp_elevated=45,
                                temp_warning=55, temp_critical=70, hum_warning=80, video_tally_options=2, clock_source=1),
         "MPU_OP_MIXER_SETTINGS", {"SignalOnThreshold": -60, "TempWarning": 550, "HumWarning": 800}),
    ],
)
def test_the_unit_reports_what_a_command_set(unit: aldrane_mpu.Unit, name: str, args: dict, report: str,
                                             fields: dict) -> None:
    getattr(unit.cmd, name)(**args)
    unit.expect(report, where=fields)


def test_writing_the_console_list_reboots_the_unit_which_comes_back() -> None:
    with aldrane_mpu.open(simulator=True, auto_logon=True) as unit:
        unit.cmd.console_list_write(consoles=[
            dict(strip_count=8, location=0, interface=1, port_number=5000, console_type=1, brightness=3)])
        unit.expect_event("connection_lost")
        unit.expect_event("reconnected", timeout=5)
        unit.expect_event("session", where={"status": "logged_on"})
        unit.cmd.console_list()
        assert unit.expect("MPU_OP_CONSOLE_LIST").fields["ConsoleCount"] == 1


def test_send_raw_sends_any_header_and_payload(unit: aldrane_mpu.Unit) -> None:
    unit.send_raw(0x09, bytes([1, 0, 0xF6, 0xFF, 200]))
    assert unit.expect("MPU_OP_INSRC_FADER", where={"Value": -10}).fields["SourceID"] == 1
    # An opcode nobody knows is sent as it is; the unit ignores it.
    unit.send_raw(0x99, b"\x01\x02", revision=7, payload_len=300)
    unit.sync()
    room = unit.identity.control_packet_size - 4
    with pytest.raises(ValueError, match=f"hold {room}"):
        unit.send_raw(0x09, bytes(room + 1))
    for bad in ({"opcode": 256}, {"opcode": 1, "revision": -1}, {"opcode": 1, "payload_len": 70000}):
        with pytest.raises(ValueError):
            unit.send_raw(**bad)


def test_each_command_has_keyword_parameters_and_help() -> None:
    stub = (Path(aldrane_mpu.__file__).with_name("__init__.pyi")).read_text()
    for command in aldrane_mpu.COMMANDS:
        method = getattr(aldrane_mpu.Commands, command["name"])
        params = list(inspect.signature(method).parameters.values())[1:]
        assert [p.name for p in params] == [p["name"] for p in command["params"]]
        assert all(p.kind is inspect.Parameter.KEYWORD_ONLY for p in params)
        assert command["opcode_name"] in method.__doc__
        for p in command["params"]:
            assert p["range"] in method.__doc__
        # The type stub lists the method with the same keywords.
        line = f"    def {command['name']}(self" + (", *, " if command["params"] else "")
        assert line in stub, command["name"]
        for p in command["params"]:
            assert f"{p['name']}: " in stub.split(line, 1)[1].split("\n", 1)[0]


def test_many_commands_at_once_all_reach_the_unit(unit: aldrane_mpu.Unit) -> None:
    # Far more than the transmit queue holds: none may be lost on the way.
    mark = unit.mark()
    count = 3000
    for i in range(count):
        unit.cmd.insrc_on(source_id=1 + i % 16, on=i % 2 == 0)
    unit.sync(timeout=30)
    reported = sum(1 for r in unit.reports(timeout=0, since=mark) if r.name == "MPU_OP_INSRC_ON")
    assert reported == count


def test_a_command_into_a_lost_connection_is_reported(unit: aldrane_mpu.Unit) -> None:
    unit.sim.unplug()
    # Whether the host has seen the pull when the command goes, or only
    # while the answer is awaited: the loss is told, no time-out.
    with pytest.raises(aldrane_mpu.ConnectionLostError):
        unit.cmd.insrc_on(source_id=1, on=True)
        unit.expect("MPU_OP_INSRC_ON", timeout=30)
    with pytest.raises(aldrane_mpu.ConnectionLostError):
        unit.cmd.insrc_on(source_id=1, on=True)
