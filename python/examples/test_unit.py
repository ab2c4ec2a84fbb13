"""A pytest file that tests a unit, with the aldrane_mpu plugin's fixtures.

    pytest python/examples/test_unit.py --mpu-simulator      # the simulated unit
    pytest python/examples/test_unit.py --mpu-serial MPU-0042 --junitxml=report.xml

A failing test keeps the capture of its unit's traffic (mpu_capture) and
names it in the JUnit report.
"""

import pytest

# Every microphone (MIC 1..16) and line input (LINE 1..13).
INPUTS = list(range(1, 17)) + list(range(21, 34))


def test_the_host_firmware_is_supported(mpu):
    host = mpu.identity.host_firmware
    assert host is not None and (1, 40) <= (host.major, host.minor) < (2, 0)


@pytest.mark.parametrize("source", INPUTS)
def test_every_input_reports_its_parameters(mpu, source):
    mpu.cmd.insrc_standard_params(source_id=source)
    report = mpu.expect("MPU_OP_INSRC_STANDARD_PARAMS", where={"source_id": source})
    assert not report.problems
    assert -128 <= report.value("FaderGain") <= 127


@pytest.mark.parametrize("gain", [-60, -20, 0, 10])
def test_the_fader_follows(mpu, mpu_capture, gain):
    mpu.cmd.insrc_fader(source_id=1, gain=gain)
    assert mpu.expect("MPU_OP_INSRC_FADER", where={"source_id": 1}).value("Value") == gain


def test_the_health_is_within_limits(mpu):
    health = mpu.health()
    assert 11.4 <= health.voltages["Host_VDD120"] <= 12.6
    assert 4.75 <= health.voltages["Host_VDD50"] <= 5.25
    assert health.temperature < 70
    assert health.failed_self_tests == []


def test_the_meters_run(mpu):
    meters = mpu.meters()
    assert "PGM1 L" in meters


@pytest.mark.mpu_profile("old-rev1")
def test_an_older_unit_reports_revision_1(mpu):
    mpu.cmd.get_mixer_settings()
    assert mpu.expect("MPU_OP_MIXER_SETTINGS").revision == 1
