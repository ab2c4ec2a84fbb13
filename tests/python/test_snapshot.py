"""unit.snapshot: save, diff and apply, as the command-line tool does them."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import aldrane_mpu


def test_save_then_diff_is_equal_until_a_setting_changes(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    steps = []
    saved = unit.snapshot.save(tmp_path / "golden.json", progress=steps.append)
    assert saved.complete and saved.settings > 1000 and steps[-1].stage == "snapshot"
    assert json.loads((tmp_path / "golden.json").read_text())["unit"]["usb_serial"] == "MPU-SIM-0001"
    assert unit.snapshot.diff(tmp_path / "golden.json") == []
    taken = unit.snapshot.take()
    assert taken.complete and taken.path is None and taken.snapshot.values()["inputs/MIC 1/on"] in (True, False)
    unit.cmd.insrc_calibration(source_id=1, calibration_left=-2.5, calibration_right=0)
    unit.sync()
    differences = unit.snapshot.diff(tmp_path / "golden.json")
    assert [(d.path, d.b) for d in differences] == [("inputs/MIC 1/calibration/left", -2.5)]


def test_apply_restores_the_file_and_keeps_an_undo(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    unit.snapshot.save(tmp_path / "golden.json")
    unit.cmd.insrc_on(source_id=21, on=False)
    unit.cmd.outsrc_gain(output_id=3, gain_left=-5, gain_right=-6)
    unit.sync()
    dry = unit.snapshot.apply(tmp_path / "golden.json", dry_run=True)
    assert dry.dry_run and len(dry.planned) == 2 and dry.undo_file is None
    result = unit.snapshot.apply(tmp_path / "golden.json", undo_file=tmp_path / "undo.json")
    assert result.confirmed == 2 and result.still_differ == []
    assert unit.snapshot.diff(tmp_path / "golden.json") == []
    # The undo file holds the state before: against it, the two settings differ.
    assert {d.path.split("/")[0] for d in unit.snapshot.diff(tmp_path / "undo.json")} == {"inputs", "outputs"}


def test_a_file_of_another_unit_type_needs_force(tmp_path: Path) -> None:
    with aldrane_mpu.open(simulator="old-rev1") as old:
        old.logon()
        old.snapshot.save(tmp_path / "old.json")
    with aldrane_mpu.open(simulator=True) as unit:
        unit.logon()
        with pytest.raises(aldrane_mpu.Error, match="needs a look first"):
            unit.snapshot.apply(tmp_path / "old.json", undo_file=tmp_path / "undo.json")
        assert not (tmp_path / "undo.json").exists()  # nothing was sent, no undo written
        # Two files compared without a unit.
        unit.snapshot.save(tmp_path / "new.json")
        assert unit.snapshot.diff(tmp_path / "old.json", tmp_path / "new.json")


def test_a_unit_that_stops_answering_gives_an_incomplete_snapshot(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    unit.sim.fault("silence")
    with pytest.raises(aldrane_mpu.IncompleteSnapshotError, match="did not answer") as info:
        unit.snapshot.save(tmp_path / "part.json", timeout=0.2)
    assert not info.value.result.complete
    # The file is written, and says it is incomplete.
    assert json.loads((tmp_path / "part.json").read_text())["families"]["inputs"]["complete"] is False
    result = unit.snapshot.save(tmp_path / "part2.json", timeout=0.2, allow_incomplete=True)
    assert not result.complete and result.incomplete
    unit.sim.clear()
    with pytest.raises(ValueError, match="timeout"):
        unit.snapshot.save(tmp_path / "x.json", timeout=0.01)


def test_a_file_that_is_no_snapshot_is_refused(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    (tmp_path / "bad.json").write_text('{"schema_version": 1, "settings": {"inputs/MIC 1/fader": "loud"}}')
    with pytest.raises(ValueError, match="not a snapshot that can be used"):
        unit.snapshot.diff(tmp_path / "bad.json")
