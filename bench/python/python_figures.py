"""The Python side of python_bench: prints "name value" lines.

round_trip_us   median of a fader command and expect() of its report
expect_per_s    expect() calls a second, each taking a report already in
idle_unit_mb    resident memory added by opening a unit, idle for a second
interrupt_ms    the worst of 5: SIGINT to KeyboardInterrupt out of expect()
loop_start_ms   the module's thread up to a running event loop
loop_mb         resident memory the thread and its QCoreApplication took
"""

import os
import signal
import statistics
import sys
import threading
import time

import aldrane_mpu
from aldrane_mpu import _core

ROUND_TRIPS = 2000
QUEUED = 500


def resident_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096 / 1e6


def interrupt_latency(unit: aldrane_mpu.Unit) -> float:
    """Milliseconds from SIGINT to the KeyboardInterrupt of a waiting expect()."""
    main = threading.main_thread().ident
    sent = [0.0]

    def kick() -> None:
        # Once the main thread waits inside the module's call.
        while True:
            frame = sys._current_frames().get(main)
            if frame is not None and frame.f_code.co_name == "expect" and "wait_report" in _line(frame):
                break
            time.sleep(0.001)
        time.sleep(0.02)
        sent[0] = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=kick, daemon=True).start()
    try:
        unit.expect("MPU_OP_NOTHING", timeout=30)
    except KeyboardInterrupt:
        return (time.monotonic() - sent[0]) * 1000
    raise RuntimeError("no KeyboardInterrupt")


def _line(frame) -> str:
    with open(frame.f_code.co_filename) as f:
        return f.read().splitlines()[frame.f_lineno - 1]


def main() -> None:
    before = resident_mb()
    info = _core.loop_info()
    print(f"loop_start_ms {info['start_ms']:.3f}")
    print(f"loop_mb {resident_mb() - before:.2f}")

    before = resident_mb()
    unit = aldrane_mpu.open(simulator=True)
    time.sleep(1.0)  # idle, meters flowing: part of the figure, not a synchronisation
    print(f"idle_unit_mb {resident_mb() - before:.2f}")

    samples = []
    for i in range(ROUND_TRIPS):
        t0 = time.perf_counter()
        unit.cmd.insrc_fader(source_id=1, gain=-(i % 60))
        unit.expect("MPU_OP_INSRC_FADER", where={"SourceID": 1})
        samples.append(time.perf_counter() - t0)
    print(f"round_trip_us {statistics.median(samples) * 1e6:.1f}")

    for i in range(QUEUED):
        unit.cmd.insrc_on(source_id=1, on=i % 2 == 0)
    unit.sync(timeout=20)
    t0 = time.perf_counter()
    for _ in range(QUEUED):
        unit.expect("MPU_OP_INSRC_ON")
    print(f"expect_per_s {QUEUED / (time.perf_counter() - t0):.0f}")

    print(f"interrupt_ms {max(interrupt_latency(unit) for _ in range(5)):.1f}")
    unit.close()


if __name__ == "__main__":
    main()
