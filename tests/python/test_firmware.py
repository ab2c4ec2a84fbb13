"""unit.firmware: upload to a file, download, programming with the version
check and the read-back, and the unit's errors. The unit refuses firmware
transfers while a session is active: these tests do not log on."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Iterator, List

import pytest

import aldrane_mpu


@pytest.fixture
def unit() -> Iterator[aldrane_mpu.Unit]:
    with aldrane_mpu.open(simulator=True) as u:
        yield u


def test_upload_writes_the_image_under_its_default_name(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    steps: List[aldrane_mpu.Progress] = []
    result = unit.firmware.upload(33, tmp_path, progress=steps.append)
    assert os.path.basename(result.path) == "ABMAIN_FIRMWARE_V3_5_build_220.bin"
    data = Path(result.path).read_bytes()
    flash = unit.sim.firmware_image(33)
    # Whole blocks: the image, then erased flash.
    assert data[: len(flash)] == flash and set(data[len(flash):]) <= {0xFF} and result.bytes == len(data)
    assert result.version == "3.05.0220"
    assert steps and {s.stage for s in steps} == {"upload"} and steps[-1].done <= steps[-1].total
    # Without the trailing erased bytes, to a file named by the caller.
    stripped = unit.firmware.upload(33, tmp_path / "img.bin", strip_ff=True)
    assert stripped.bytes < stripped.image_size and not Path(stripped.path).read_bytes().endswith(b"\xff")


def test_download_program_and_verify(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    image = tmp_path / "new.bin"
    image.write_bytes(bytes(range(256)) * 40 + b"\x01\x02\x03")
    stages = []
    result = unit.firmware.download(33, image, "3.6.7", program=True, verify=True,
                                    progress=lambda p: stages.append(p.stage))
    assert result.programmed and result.verified and result.reported_version == "3.06.0007"
    assert result.file_sha256 == result.read_back_sha256
    assert {"download", "erase", "program", "verify"} <= set(stages)
    assert unit.sim.firmware_image(33)[: len(image.read_bytes())] == image.read_bytes()
    assert [f.version for f in unit.firmware.versions() if f.id == 33] == ["3.06.0007"]


def test_a_download_without_program_stays_staged(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    image = tmp_path / "img.bin"
    image.write_bytes(b"\x5a" * 1000)
    result = unit.firmware.download(17, image, (2, 12, 1))
    assert not result.programmed and result.blocks >= 1 and result.bytes == 1000
    assert [f.version for f in unit.firmware.versions() if f.id == 17] == ["2.11.0104"]


def test_an_image_read_back_that_differs_fails_the_verification(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    image = tmp_path / "img.bin"
    image.write_bytes(b"\xa5" * 3000)
    # The read-back's first block comes with a byte inverted.
    unit.firmware.download(33, image, "3.6.8")
    unit.sim.fault("corrupt:op=block,at=100")
    with pytest.raises(aldrane_mpu.VerifyError, match="read back differs") as info:
        unit.firmware.download(33, image, "3.6.8", program=True, verify=True)
    assert info.value.result.verified is False and info.value.result.programmed


def test_a_download_during_a_session_is_refused_by_the_unit(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    (tmp_path / "img.bin").write_bytes(b"\x00" * 100)
    unit.logon()
    with pytest.raises(aldrane_mpu.TransferError, match="session"):
        unit.firmware.download(33, tmp_path / "img.bin", "1.0.0")


def test_the_units_error_answer_ends_the_transfer(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    unit.sim.fault("fail:op=upload,sub=next,error=0x84")
    with pytest.raises(aldrane_mpu.TransferError, match="84"):
        unit.firmware.upload(33, tmp_path / "x.bin")
    assert not (tmp_path / "x.bin").exists()
    # The unit is usable after it.
    unit.cmd.insrc_on(source_id=1, on=True)
    unit.expect("MPU_OP_INSRC_ON")


def test_a_stalled_transfer_times_out_and_is_aborted(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    unit.sim.fault("drop:op=block,count=1000")
    with pytest.raises(TimeoutError, match="no progress"):
        unit.firmware.upload(33, tmp_path / "x.bin", timeout=0.3)
    unit.sim.clear()
    assert unit.firmware.upload(33, tmp_path / "y.bin").bytes > 0


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((33, "img.bin"), {}, ValueError, "version is needed"),
        ((33, "img.bin", "3.6"), {}, ValueError, "A.B.C"),
        ((33, "img.bin", "3.256.0"), {}, ValueError, "outside"),
        ((33, "img.bin", "3.6.7"), {"verify": True}, ValueError, "verify belongs to program"),
        ((65, "img.bin"), {}, ValueError, "console="),
        ((65, "img.bin"), {"console": 3}, ValueError, "not in the unit's console list"),
        ((17, "img.bin", "1.0.0"), {"console": 1}, ValueError, "console= belongs"),
        ((33, "missing.bin", "1.0.0"), {}, FileNotFoundError, "missing.bin"),
        ((33, "empty.bin", "1.0.0"), {}, ValueError, "empty"),
    ],
)
def test_a_download_that_cannot_be_done_says_why(unit: aldrane_mpu.Unit, tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                   args: tuple, kwargs: dict, error: type, text: str) -> None:
    monkeypatch.chdir(tmp_path)
    Path("img.bin").write_bytes(b"\x00" * 100)
    Path("empty.bin").write_bytes(b"")
    with pytest.raises(error, match=text):
        unit.firmware.download(*args, **kwargs)


def test_the_console_firmware_goes_to_the_console_asked_for(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    image = tmp_path / "console.bin"
    image.write_bytes(b"\x11" * 500)
    result = unit.firmware.download(65, image, console=2)
    assert result.device_id == 1


def test_upload_without_a_default_name_needs_a_path(unit: aldrane_mpu.Unit, tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="no default file name"):
        unit.firmware.upload(1, tmp_path)
