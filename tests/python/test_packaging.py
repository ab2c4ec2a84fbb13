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


def test_the_type_stub_declares_the_public_api() -> None:
    import ast
    import inspect
    from pathlib import Path

    tree = ast.parse((Path(aldrane_mpu.__file__).with_name("__init__.pyi")).read_text())
    top = {n.name for n in tree.body if isinstance(n, (ast.ClassDef, ast.FunctionDef))}
    top |= {t.id for n in tree.body if isinstance(n, ast.AnnAssign) for t in [n.target] if isinstance(t, ast.Name)}
    assert set(aldrane_mpu.__all__) <= top
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    for name in ("Unit", "Firmware", "Snapshots", "Simulator", "Capture", "Report", "Event"):
        declared = {n.name for n in classes[name].body if isinstance(n, ast.FunctionDef)}
        declared |= {n.target.id for n in classes[name].body if isinstance(n, ast.AnnAssign)}
        cls = getattr(aldrane_mpu, name)
        public = {m for m, v in vars(cls).items() if not m.startswith("_") and (inspect.isfunction(v) or isinstance(v, property))}
        assert public <= declared, f"{name}: {sorted(public - declared)} not in the stub"
        for fn in (n for n in classes[name].body if isinstance(n, ast.FunctionDef) and not n.name.startswith("__")):
            member = getattr(cls, fn.name)
            if inspect.isfunction(member):
                stub = [a.arg for a in fn.args.args + ([fn.args.vararg] if fn.args.vararg else []) + fn.args.kwonlyargs]
                real = [p for p in inspect.signature(member).parameters if not p.startswith("_")]
                assert stub == real, f"{name}.{fn.name}: stub {stub}, module {real}"
