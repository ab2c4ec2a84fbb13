"""A process that waits on the simulated unit and gets SIGINT during the
wait (from its own helper thread, once the main thread is blocked inside
the module's call), then shows that the unit still works.

usage: interrupt_child.py expect|logon|upload|snapshot|download OUTPUT_DIR
Prints "interrupted <seconds from the signal>" and "usable", or what went wrong.
"""

from __future__ import annotations

import os
import signal
import sys
import threading
import time
from pathlib import Path

import aldrane_mpu

what, out = sys.argv[1], Path(sys.argv[2])
main = threading.main_thread().ident
sent = [0.0]


def interrupt_once_blocked() -> None:
    # The main thread shows the line of the module's call while it waits
    # there with the GIL released.
    while True:
        frame = sys._current_frames().get(main)
        if frame is not None:
            line = Path(frame.f_code.co_filename).read_text().splitlines()[frame.f_lineno - 1]
            if "_core." in line and ("wait_" in line or "firmware_" in line or "take_snapshot" in line or "logon" in line):
                break
        time.sleep(0.001)
    time.sleep(0.05)
    sent[0] = time.monotonic()
    os.kill(os.getpid(), signal.SIGINT)


unit = aldrane_mpu.open(simulator=True)
if what in ("expect", "snapshot"):
    unit.logon()
if what == "logon":
    unit.sim.fault("drop:op=session")
elif what == "upload":
    unit.sim.fault("drop:op=block,count=10000")
elif what == "download":
    (out / "img.bin").write_bytes(b"\x11" * 4000)
    unit.sim.fault("drop:op=download,count=10000")
elif what == "snapshot":
    unit.sim.fault("silence")

threading.Thread(target=interrupt_once_blocked, daemon=True).start()
try:
    if what == "expect":
        unit.expect("MPU_OP_NOTHING", timeout=60)
    elif what == "logon":
        unit.logon(timeout=60)
    elif what == "upload":
        unit.firmware.upload(33, out / "up.bin", timeout=60)
    elif what == "download":
        unit.firmware.download(33, out / "img.bin", "1.2.3", timeout=60)
    elif what == "snapshot":
        unit.snapshot.save(out / "snap.json", timeout=60)
    print("not interrupted", flush=True)
    sys.exit(1)
except KeyboardInterrupt:
    print(f"interrupted {time.monotonic() - sent[0]:.3f}", flush=True)

unit.sim.clear()
if what == "logon":
    assert unit.session == "logged_off"
unit.logon()
unit.cmd.insrc_on(source_id=5, on=True)
unit.expect("MPU_OP_INSRC_ON", where={"SourceID": 5}, timeout=5)
assert not (out / "up.bin").exists() and not (out / "snap.json").exists()
if what in ("upload", "download"):
    # The transfer was aborted on the host: a new one may start.
    unit.logoff()
    assert unit.firmware.upload(33, out / "again.bin", timeout=10).bytes > 0
unit.close()
print("usable", flush=True)
