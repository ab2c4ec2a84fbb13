#!/usr/bin/python3
"""Downloads a firmware image to the unit, has it programmed, checks the
version the unit then reports and reads the image back to compare it.

    firmware_update.py 33 ABMAIN.bin 3.6.0 --simulator

Exit code 0 when the unit runs the new image, 1 when anything failed.
"""

import argparse
import sys

import aldrane_mpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("firmware_id", type=int, help="17 USB audio, 33 audio board, ...")
    parser.add_argument("image", help="the image file")
    parser.add_argument("version", help="its version, A.B.C")
    parser.add_argument("--simulator", nargs="?", const=True, default=None, metavar="PROFILE")
    parser.add_argument("--serial")
    parser.add_argument("--device")
    args = parser.parse_args()

    def show(step: aldrane_mpu.Progress) -> None:
        if step.total and (step.done == step.total or step.done % 64 == 0):
            print(f"  {step.stage}: {step.done}/{step.total}", flush=True)

    with aldrane_mpu.open(serial=args.serial, device=args.device, simulator=args.simulator) as unit:
        before = {f.id: f.version for f in unit.firmware.versions() if f.device == 0}
        print(f"{unit.identity.unit}: firmware {args.firmware_id} is {before.get(args.firmware_id, 'not listed')}")
        try:
            result = unit.firmware.download(args.firmware_id, args.image, args.version,
                                            program=True, verify=True, progress=show)
        except aldrane_mpu.VerifyError as e:
            print(f"FAILED: {e}")
            return 1
        except (aldrane_mpu.Error, TimeoutError, OSError) as e:
            print(f"FAILED: {e}")
            return 1
    print(f"firmware {args.firmware_id} is now {result.reported_version}; "
          f"the image read back equals the file (SHA-256 {result.file_sha256})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
