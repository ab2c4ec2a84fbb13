"""Reports and events: expect() and expect_event(), the iterators, and
decoded reports with their scaled values."""

from __future__ import annotations

import struct
import time

import pytest

import aldrane_mpu


def test_expect_finds_answers_that_came_before_it_was_called(unit: aldrane_mpu.Unit) -> None:
    unit.cmd.insrc_fader(source_id=1, gain=-10)
    unit.cmd.insrc_fader(source_id=2, gain=-20)
    unit.sync()  # both answers are in before the first expect
    assert unit.expect("MPU_OP_INSRC_FADER").fields["SourceID"] == 1
    # The next expect goes on after the report the last one returned.
    assert unit.expect("MPU_OP_INSRC_FADER").fields["SourceID"] == 2
    # A new command starts a new search: older reports do not match it.
    unit.cmd.insrc_fader(source_id=3, gain=-5)
    assert unit.expect("MPU_OP_INSRC_FADER").fields["SourceID"] == 3


@pytest.mark.parametrize(
    "name, where",
    [
        ("MPU_OP_INSRC_CALIBRATION", None),
        ("INSRC_CALIBRATION", {"SourceID": 4}),
        ("insrc_calibration", {"source_id": 4}),
        (0x03, {"gain_left": -25}),
        (["MPU_OP_INSRC_FADER", "MPU_OP_INSRC_CALIBRATION"], {"GainLeft": -2.5}),  # a float: the scaled value
        (None, {"GainRight": lambda v: v == 15}),
        (None, lambda r: r.name.endswith("CALIBRATION") and r.value("GainRight") == 1.5),
        ("MPU_OP_INSRC_CALIBRATION", {"GainLeft": aldrane_mpu.Quantity(-2.5, "dB")}),
    ],
)
def test_expect_matches_by_name_and_fields(unit: aldrane_mpu.Unit, name, where) -> None:
    unit.cmd.insrc_calibration(source_id=4, calibration_left=-2.5, calibration_right=1.5)
    report = unit.expect(name, where=where)
    assert report.name == "MPU_OP_INSRC_CALIBRATION"
    assert report.scaled["GainLeft"] == aldrane_mpu.Quantity(-2.5, "dB")
    assert report.gain_left == report["GainLeft"] == report.get("gain_left") == -25
    assert report.value("GainLeft") == -2.5 and report.unit("GainLeft") == "dB"


def test_expect_times_out_listing_what_came(unit: aldrane_mpu.Unit) -> None:
    unit.cmd.insrc_on(source_id=1, on=True)
    unit.cmd.insrc_on(source_id=2, on=True)
    with pytest.raises(TimeoutError) as info:
        unit.expect("MPU_OP_INSRC_ON", where={"SourceID": 99}, timeout=0.3)
    error = info.value
    assert isinstance(error, aldrane_mpu.ExpectTimeout)
    assert [r.fields["SourceID"] for r in error.seen if r.name == "MPU_OP_INSRC_ON"] == [1, 2]
    assert "MPU_OP_INSRC_ON x2" in str(error)
    # A field that no report has does not match (no guess).
    with pytest.raises(TimeoutError):
        unit.expect(None, where={"NoSuchField": 1}, timeout=0.1)


def test_since_a_mark_and_the_report_iterator(unit: aldrane_mpu.Unit) -> None:
    mark = unit.mark()
    for source in (1, 2, 3):
        unit.cmd.insrc_on(source_id=source, on=True)
    seen = []
    for report in unit.reports(timeout=0.5, since=mark):
        if report.name == "MPU_OP_INSRC_ON":
            seen.append(report.fields["SourceID"])
        if len(seen) == 3:
            break
    assert seen == [1, 2, 3]
    assert unit.expect("MPU_OP_INSRC_ON", where={"SourceID": 2}, since=mark).seq > mark.reports
    # An iterator started now sees nothing of that, and ends after its time-out.
    assert [r for r in unit.reports(timeout=0.1) if r.name == "MPU_OP_INSRC_ON"] == []


def test_events_tell_connection_and_session_changes() -> None:
    with aldrane_mpu.open(simulator=True) as unit:
        events = unit.events(timeout=2)
        unit.logon()
        assert unit.expect_event("session", where={"status": "logged_on"}).fields["key"] == unit.session_key
        unit.sim.unplug()
        lost = unit.expect_event("connection_lost")
        assert "MPU-SIM-0001" in lost.fields["unit"] and unit.connection == "closed"
        unit.sim.replug()
        unit.expect_event("reconnected")
        names = []
        for event in events:
            names.append(event.name)
            if event.name == "reconnected":
                break
        assert names.index("session") < names.index("connection_lost") < names.index("reconnected")
        assert ("connection", "closed") in [(e.name, e.fields.get("status")) for e in unit.events(timeout=0, since=0)]
        with pytest.raises(TimeoutError, match="no event nothing"):
            unit.expect_event("nothing", timeout=0.1)


def test_the_unit_reconnects_by_itself_after_a_short_unplug() -> None:
    with aldrane_mpu.open(simulator=True, reconnect_interval=1) as unit:
        unit.sim.unplug(for_ms=200)
        unit.expect_event("connection_lost")
        unit.expect_event("reconnected", timeout=5)
        assert unit.connection == "opened"


def test_a_closed_unit_ends_waits_at_once() -> None:
    unit = aldrane_mpu.open(simulator=True)
    iterator = unit.reports(timeout=None)
    unit.close()
    start = time.monotonic()
    # What came before the close (the answers to the open's own requests),
    # then the end.
    assert all(r.name in ("MPU_OP_CONFIG_STORE", "MPU_OP_CONSOLE_LIST") for r in iterator)
    with pytest.raises(TimeoutError):
        unit.expect("MPU_OP_INSRC_ON", timeout=None)
    assert time.monotonic() - start < 30  # returned: nothing waits for a closed unit


def test_decoded_reports_hold_nested_records_units_and_problems(unit: aldrane_mpu.Unit) -> None:
    health = unit.health()
    assert health.report.record == "TMPUHealthInfo"
    supply = health.report.fields["PSU_Info"][0]
    assert set(supply) >= {"Kind", "RailHealth", "Temperature", "Humidity"}
    assert health.report.unit("PSU_Info[0].Temperature") == "degC"
    assert health.report.value("psu_info[0].temperature") == supply["Temperature"] / 10
    assert 11 < health.voltages["Host_VDD120"] < 13 and health.report.unit("Host_VDD120") == "V"
    assert [s["name"] for s in health.supplies] == ["PSU Int", "PSU Ext 1", "PSU Ext 2"]
    assert health.failed_self_tests == []
    # A frame cut short: decoded as far as it goes, its problems listed.
    frame = struct.pack("<BBH", 0x09, 1, 5) + struct.pack("<Hh", 7, -3)
    report = aldrane_mpu.decode_report(frame)
    assert report.fields == {"SourceID": 7, "Value": -3, "Pos": None}
    assert report.problems and "packet ends" in report.problems[0]
    assert report.scaled == {"Value": aldrane_mpu.Quantity(-3.0, "dB")}


def test_meters_name_every_level_of_a_block(unit: aldrane_mpu.Unit) -> None:
    meters = unit.meters()
    names = [n for _, n in aldrane_mpu.meter_names()]
    assert list(meters) == [n for n in names if n in meters] and "PGM1 L" in meters
    assert all(v is None or -64 <= v <= 63.5 for v in meters.values())
    unit.sim.fault("silence:for=1000")
    with pytest.raises(TimeoutError, match="metering"):
        unit.meters(timeout=0.2)
