"""What the python3-aldrane-mpu package takes from the source tree: its
description as lintian reads it, and the entry point pytest finds the
plugin by."""

from __future__ import annotations

import configparser
import importlib

import aldrane_mpu
from conftest import SOURCE_DIR


def test_the_description_is_a_synopsis_and_lines_of_at_most_80() -> None:
    lines = (SOURCE_DIR / "packaging" / "python" / "description.txt").read_text().strip().split("\n")
    assert len(lines) >= 2 and not lines[0].endswith(".")
    assert [line for line in lines if len(line) > 80] == []


def test_the_entry_point_names_the_plugin_and_the_metadata_the_version() -> None:
    entry = configparser.ConfigParser()
    entry.read(SOURCE_DIR / "python" / "dist-info" / "entry_points.txt")
    plugin = importlib.import_module(entry["pytest11"]["aldrane_mpu"])
    assert plugin is aldrane_mpu.pytest_plugin and hasattr(plugin, "pytest_addoption")
    cmake = (SOURCE_DIR / "CMakeLists.txt").read_text()
    assert f"VERSION {aldrane_mpu.__version__}\n" in cmake
