#!/usr/bin/env python3
"""The growth benchmark (bench/run growth): abridr unpacking packages of
small members into one folder of drive C, at each size, into an empty
folder and into one already holding as many other files, against the
durable per-file reference (bench/durable_unpack.c: each member written
under a temporary, flushed, renamed into place; the folder flushed once).
Rounds alternate which of the two runs first; each timed run starts after
the previous one's members are deleted and everything is synced. Prints the
median times, the ratio, the time per member at each size and its growth,
and (with --strace) the getdents64 calls of one more run of abridr against
one `ls -f` of the folder it wrote in.

    growth.py --abridr ABRIDR --reference DURABLE_UNPACK --drive DIR
              [--packages DIR] [--sizes 400,4000] [--rounds 5] [--strace]

DIR is drive C (made where missing; on the FAT benchmark, the mounted
volume); the packages go to --packages (default: beside DIR).
"""
import argparse
import io
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import time

FOLDER = "KLO/LOTE"


def member_name(i):
    return f"M{i:07d}.DAT"


def make_package(path, count):
    """A ustar package of count small members into FOLDER, each its own bytes."""
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        for i in range(count):
            data = f"member {i} of the growth benchmark\r\n".encode() * 3
            info = tarfile.TarInfo(f"{FOLDER}/{member_name(i)}")
            info.size = len(data)
            info.mode = 0o644
            info.mtime = 1700000000
            tar.addfile(info, io.BytesIO(data))


def lay_out_folder(drive, others):
    """FOLDER on the drive, holding only others other files."""
    folder = os.path.join(drive, FOLDER)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i in range(others):
        with open(os.path.join(folder, f"F{i:07d}.DAT"), "wb") as f:
            f.write(b"other file\r\n")
    os.sync()
    return folder


def clear_members(folder):
    """Deletes what the previous run put in the folder: every name but the
    other files."""
    for name in os.listdir(folder):
        if not name.upper().startswith("F"):
            os.unlink(os.path.join(folder, name))
    os.sync()


def environment(drive):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELO_")}
    env["KELO_DRIVE_C"] = drive
    return env


def timed(command, env):
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        raise SystemExit(f"growth: {command[0]} ended with status {done.returncode}")
    return elapsed


def check_members(folder, count):
    names = set(os.listdir(folder))
    missing = [member_name(i) for i in range(count) if member_name(i) not in names]
    if missing:
        raise SystemExit(f"growth: {len(missing)} members missing after a run, {missing[0]} first")


def getdents_calls(command, env, out):
    """getdents64 calls of one run under strace -f -c; None where strace cannot run."""
    try:
        done = subprocess.run(["strace", "-f", "-c", "-e", "trace=getdents64,getdents", "-o", out] + command,
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    except OSError:
        return None
    if done.returncode != 0:
        return None
    calls = 0
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] in ("getdents64", "getdents"):
                calls += int(fields[3])
    return calls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--abridr", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--drive", required=True)
    parser.add_argument("--packages")
    parser.add_argument("--sizes", default="400,4000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--strace", action="store_true")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    drive = os.path.abspath(args.drive)
    packages = os.path.abspath(args.packages or os.path.join(drive, "..", "packages"))
    os.makedirs(drive, exist_ok=True)
    os.makedirs(packages, exist_ok=True)
    env = environment(drive)
    print(f"  {args.rounds} rounds per case, the order alternating; members of {len(member_name(0))}-character"
          f" names and about 100 bytes into C:\\{FOLDER.replace('/', chr(92))}")
    print(f"  {'folder':<7} {'members':>7} {'abridr':>9} {'reference':>9} {'ratio':>6}"
          f" {'per member':>11} {'reference':>10} {'getdents64':>10} {'ls -f':>6} {'ratio':>6}")
    per_member = {}
    ratio_at_largest = {}
    worst_getdents = 0.0
    for state in ("empty", "full"):
        for count in sizes:
            package = os.path.join(packages, f"growth-{count}.tar")
            if not os.path.exists(package):
                make_package(package, count)
            folder = lay_out_folder(drive, count if state == "full" else 0)
            abridr = [args.abridr, package, "C:"]
            reference = [args.reference, package, folder]
            times = {"abridr": [], "reference": []}
            for round_number in range(1, args.rounds + 1):
                order = ("abridr", "reference") if round_number % 2 == 1 else ("reference", "abridr")
                for who in order:
                    clear_members(folder)
                    times[who].append(timed(abridr if who == "abridr" else reference, env))
                    check_members(folder, count)
            ratios = [a / r for a, r in zip(times["abridr"], times["reference"])]
            ratio = statistics.median(ratios)
            fastest = min(times["abridr"]) / min(times["reference"])
            t_abridr = statistics.median(times["abridr"])
            t_reference = statistics.median(times["reference"])
            per_member[(state, count)] = (t_abridr / count, t_reference / count)
            calls = listing = None
            if args.strace:
                clear_members(folder)
                calls = getdents_calls(abridr, env, os.path.join(packages, "abridr.count"))
                listing = getdents_calls(["ls", "-f", folder], env, os.path.join(packages, "ls.count"))
            listed = "n/a" if calls is None or not listing else f"{calls / listing:.2f}"
            if calls is not None and listing:
                worst_getdents = max(worst_getdents, calls / listing)
            if count == max(sizes):
                ratio_at_largest[state] = ratio
            print(f"  {state:<7} {count:>7} {t_abridr:>8.3f}s {t_reference:>8.3f}s {ratio:>6.2f}"
                  f" {1000 * t_abridr / count:>9.3f}ms {1000 * t_reference / count:>8.3f}ms"
                  f" {'n/a' if calls is None else calls:>10} {'n/a' if listing is None else listing:>6} {listed:>6}"
                  f"   (ratios {min(ratios):.2f} to {max(ratios):.2f}, of the fastest runs {fastest:.2f})")
            sys.stdout.flush()
    smallest, largest = min(sizes), max(sizes)
    for state in ("empty", "full"):
        growth = per_member[(state, largest)][0] / per_member[(state, smallest)][0]
        reference_growth = per_member[(state, largest)][1] / per_member[(state, smallest)][1]
        print(f"  GROWTH {state}: time per member at {largest} / at {smallest}: abridr {growth:.2f},"
              f" reference {reference_growth:.2f}   goal: abridr within 1.3: {'within' if growth <= 1.3 else 'OUTSIDE'}")
    for state in ("empty", "full"):
        ratio = ratio_at_largest[state]
        print(f"  RATIO {state}: abridr / reference at {largest} members (median of the rounds' ratios): {ratio:.2f}"
              f"   goal: within 1.2: {'within' if ratio <= 1.2 else 'OUTSIDE'}")
    if args.strace:
        print(f"  GETDENTS64 abridr / one ls -f of the folder, the most of any case: {worst_getdents:.2f}"
              f"   goal: within 1.5: {'within' if 0 < worst_getdents <= 1.5 else 'OUTSIDE'}")
    shutil.rmtree(os.path.join(drive, FOLDER), ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
