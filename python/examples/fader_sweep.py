#!/usr/bin/python3
"""Sweeps an input's fader over a range and checks that the unit reports
every position back, with the value that was sent.

    fader_sweep.py --simulator --source 1 --from -60 --to 10 --step 1

Exit code 0 when every report came and matched, 1 otherwise.
"""

import argparse
import sys

import aldrane_mpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--simulator", nargs="?", const=True, default=None, metavar="PROFILE",
                        help="the simulated unit (of a profile)")
    parser.add_argument("--serial", help="the unit with this USB serial number")
    parser.add_argument("--device", help="the unit at this bus path")
    parser.add_argument("--source", type=int, default=1, help="input source id (1: MIC 1)")
    parser.add_argument("--from", dest="first", type=int, default=-60, help="first position, dB")
    parser.add_argument("--to", dest="last", type=int, default=10, help="last position, dB")
    parser.add_argument("--step", type=int, default=1, help="step, dB")
    parser.add_argument("--timeout", type=float, default=1.0, help="seconds each report may take")
    args = parser.parse_args()
    if args.step <= 0:
        parser.error("--step must be positive")

    failures = 0
    positions = list(range(args.first, args.last + 1, args.step))
    with aldrane_mpu.open(serial=args.serial, device=args.device, simulator=args.simulator) as unit:
        unit.logon()
        print(f"sweeping the fader of source {args.source} over {len(positions)} positions on {unit.identity.unit}")
        for gain in positions:
            unit.cmd.insrc_fader(source_id=args.source, gain=gain)
            try:
                report = unit.expect("MPU_OP_INSRC_FADER", where={"source_id": args.source}, timeout=args.timeout)
            except TimeoutError as e:
                print(f"{gain:+4d} dB: no report ({e})")
                failures += 1
                continue
            if report.value("Value") != gain:
                print(f"{gain:+4d} dB: the unit reports {report.value('Value')} {report.unit('Value')}")
                failures += 1
        # Read back where the fader stands now.
        unit.cmd.insrc_standard_params(source_id=args.source)
        params = unit.expect("MPU_OP_INSRC_STANDARD_PARAMS", where={"source_id": args.source}, timeout=args.timeout)
        if params.value("FaderGain") != positions[-1]:
            print(f"the standard parameters say {params.value('FaderGain')} dB, not {positions[-1]} dB")
            failures += 1
    print(f"{len(positions) - failures} of {len(positions)} positions reported correctly")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
