"""The pytest plugin, run in pytest processes of its own: the mpu and
mpu_capture fixtures, the options and the mpu_profile marker."""

from __future__ import annotations

import xml.etree.ElementTree as ET
import pytest

PLUGIN = ("-p", "aldrane_mpu.pytest_plugin", "-p", "no:cacheprovider")


def test_the_mpu_fixture_is_a_logged_on_unit_of_the_options(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(
        """
        def test_unit(mpu):
            assert mpu.session == "logged_on" and mpu.sim.profile.name == "slow"

        def test_fault(mpu):
            try:
                mpu.sync(timeout=0.2)
            except TimeoutError:
                return
            raise AssertionError("the fault was not applied")
        """
    )
    result = pytester.runpytest_subprocess(*PLUGIN, "--mpu-simulator=slow", "--mpu-fault", "drop:op=marker")
    result.assert_outcomes(passed=2)
    # A unit that does not answer: the fixture fails the test's setup.
    result = pytester.runpytest_subprocess(
        *PLUGIN, "--mpu-simulator", "--mpu-fault", "silence", "--mpu-handshake-timeout", "0.2", "-k", "test_unit"
    )
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*did not answer the firmware-information handshake*"])


def test_the_marker_chooses_the_simulated_profile(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(
        """
        import pytest

        @pytest.mark.mpu_profile("old-rev1")
        def test_old(mpu):
            assert mpu.sim.profile.name == "old-rev1"

        @pytest.mark.mpu_profile("packets-512", faults=["drop:op=marker"])
        def test_faulty(mpu):
            try:
                mpu.sync(timeout=0.2)
            except TimeoutError:
                return
            raise AssertionError("the fault was not applied")

        def test_default(mpu):
            assert mpu.sim.profile.name == "default"
        """
    )
    result = pytester.runpytest_subprocess(*PLUGIN, "--mpu-simulator")
    result.assert_outcomes(passed=3)
    # Without a simulator option only the marked tests have a unit; the
    # other finds no real one.
    result = pytester.runpytest_subprocess(*PLUGIN)
    result.assert_outcomes(passed=2, errors=1)
    result.stdout.fnmatch_lines(["*NoUnitError*"])


def test_a_failed_tests_capture_is_kept_and_named_in_the_junit_report(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(
        """
        def test_fails(mpu, mpu_capture):
            mpu.cmd.insrc_fader(source_id=1, gain=-10)
            mpu.expect("MPU_OP_INSRC_FADER")
            assert False, "the unit was wrong"

        def test_passes(mpu, mpu_capture):
            mpu.cmd.insrc_on(source_id=1, on=True)
            mpu.expect("MPU_OP_INSRC_ON")
        """
    )
    captures = pytester.path / "captures"
    result = pytester.runpytest_subprocess(
        *PLUGIN, "--mpu-simulator", f"--mpu-capture-dir={captures}", "--junitxml=report.xml"
    )
    result.assert_outcomes(passed=1, failed=1)
    kept = sorted(captures.iterdir())
    assert [p.name for p in kept] == ["test_a_failed_tests_capture_is_kept_and_named_in_the_junit_report.py_test_fails.pcapng"]
    assert kept[0].read_bytes()[:4] == b"\x0a\x0d\x0d\x0a"
    cases = {c.get("name"): c for c in ET.parse(pytester.path / "report.xml").getroot().iter("testcase")}
    properties = {p.get("name"): p.get("value") for p in cases["test_fails"].iter("property")}
    assert properties == {"mpu_capture": str(kept[0])}
    assert list(cases["test_passes"].iter("property")) == []


def test_the_plugins_options_are_in_the_help(pytester: pytest.Pytester) -> None:
    result = pytester.runpytest_subprocess(*PLUGIN, "--help")
    result.stdout.fnmatch_lines(["*--mpu-simulator*", "*--mpu-serial*", "*--mpu-device*", "*--mpu-capture-dir*"])
    result = pytester.runpytest_subprocess(*PLUGIN, "--markers")
    result.stdout.fnmatch_lines(["*mpu_profile(name, faults=())*"])

