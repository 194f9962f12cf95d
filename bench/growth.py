#!/usr/bin/env python3
"""The growth benchmark (bench/run growth): abridr unpacking packages of
small members into one folder of drive C, at each size, into an empty
folder and into one already holding as many other files, against two
others on the same disk: the durable per-file reference
(bench/durable_unpack.c: each member written under a temporary, flushed,
renamed into place; the folder flushed once) and bsdtar followed by one
`sync -f` of the folder (the least a durable unpacking can cost: one flush
of the file system). Every timed run gets a tree of its own, laid out fresh
and synced before it: a folder whose files were just deleted costs a new
file more on some file systems (ext4 looks past recently freed inodes).
Rounds rotate which of the three runs first. Prints the median times, the
medians of the rounds' ratios, the time per member at each size and its
growth, the peak memory of abridr's runs and (with --strace) the system
calls of one more run of abridr per member and its getdents64 calls against
one `ls -f` of the folder it wrote in. With --large-mib, one member of that
size against cp and sync -f; with --rss-members (and --peak-rss), abridr's
peak memory on a package of that many members against bsdtar's.

    growth.py --abridr ABRIDR --reference DURABLE_UNPACK --drive DIR
              [--packages DIR] [--sizes 400,4000] [--rounds 5] [--strace]
              [--delete-each] [--large-mib N] [--rss-members N]
              [--goals disk|vfat] [--peak-rss PEAK_RSS]

DIR holds the trees (made where missing; on the FAT benchmark, on the
mounted volume); the packages go to --packages (default: beside DIR).
--peak-rss names bench/peak_rss.c built, which starts every run and
gives its peak memory. --delete-each removes each run's tree right after
it, for a volume too small to keep a case's trees (FAT16 counts at most
65,524 clusters).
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
RUNNERS = ("abridr", "reference", "bsdtar")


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


def make_large_package(path, data_path, mib):
    """A ustar package of one member of mib MiB, and its data as a plain file for cp."""
    with open(data_path, "wb") as f:
        chunk = os.urandom(1 << 20)
        for _ in range(mib):
            f.write(chunk)
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        tar.add(data_path, arcname=f"{FOLDER}/LARGE.DAT")


def lay_out_tree(root, name, others):
    """A fresh drive under root: FOLDER holding only others other files, synced."""
    drive = os.path.join(root, name)
    shutil.rmtree(drive, ignore_errors=True)
    folder = os.path.join(drive, FOLDER)
    os.makedirs(folder)
    for i in range(others):
        with open(os.path.join(folder, f"F{i:07d}.DAT"), "wb") as f:
            f.write(b"other file\r\n")
    os.sync()
    return drive, folder


def environment(drive):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KELO_")}
    env["KELO_DRIVE_C"] = drive
    return env


def command_of(who, args, package, drive, folder):
    if who == "abridr":
        return [args.abridr, package, "C:"]
    if who == "reference":
        return [args.reference, package, folder]
    return ["sh", "-c", 'bsdtar -xf "$1" -C "$2" && sync -f "$3"', "bsdtar", package, drive, folder]


PEAK_RSS = {"program": None, "out": None}


def timed(command, env):
    """Seconds and peak resident KiB of one run (0 without --peak-rss): every
    runner started through the same small launcher, so each pays its exec."""
    if PEAK_RSS["program"]:
        command = [PEAK_RSS["program"], PEAK_RSS["out"]] + command
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode(errors="replace"))
        raise SystemExit(f"growth: {command[0]} ended with status {done.returncode}")
    peak = 0
    if PEAK_RSS["program"]:
        with open(PEAK_RSS["out"]) as f:
            peak = int(f.read())
    return elapsed, peak


def check_members(folder, names):
    present = set(os.listdir(folder))
    missing = [name for name in names if name not in present]
    if missing:
        raise SystemExit(f"growth: {len(missing)} members missing after a run, {missing[0]} first")


def call_counts(command, env, out):
    """All system calls and the getdents64 calls of one run under strace -f -c; None where strace cannot run."""
    try:
        done = subprocess.run(["strace", "-f", "-c", "-o", out] + command, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    except OSError:
        return None
    if done.returncode != 0:
        return None
    calls = {}
    with open(out) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


def remove_trees(trees):
    for tree in trees:
        shutil.rmtree(tree, ignore_errors=True)
    trees.clear()


def goal(ok):
    return "within" if ok else "OUTSIDE"


def run_cases(args, sizes, trees_root, packages):
    print(f"  {args.rounds} rounds per case, the order rotating; a fresh tree per run; members of"
          f" {len(member_name(0))}-character names and about 100 bytes into C:\\{FOLDER.replace('/', chr(92))}")
    print(f"  {'folder':<7} {'members':>7} {'abridr':>8} {'reference':>9} {'bsdtar':>8} {'/ref':>5} {'/bsdtar':>7}"
          f" {'per member':>10} {'reference':>9} {'calls/m':>7} {'getdents':>8} {'ls -f':>5}")
    results = {}
    worst_rss = 0
    for state in ("empty", "full"):
        for count in sizes:
            package = os.path.join(packages, f"growth-{count}.tar")
            if not os.path.exists(package):
                make_package(package, count)
            names = [member_name(i) for i in range(count)]
            others = count if state == "full" else 0
            times = {who: [] for who in RUNNERS}
            trees = []
            for round_number in range(args.rounds):
                order = RUNNERS[round_number % 3:] + RUNNERS[:round_number % 3]
                for who in order:
                    drive, folder = lay_out_tree(trees_root, f"{state}-{count}-{round_number}-{who}", others)
                    trees.append(drive)
                    elapsed, rss = timed(command_of(who, args, package, drive, folder), environment(drive))
                    times[who].append(elapsed)
                    if who == "abridr":
                        worst_rss = max(worst_rss, rss)
                    check_members(folder, names)
                    if args.delete_each:
                        remove_trees(trees)
            to_reference = statistics.median(a / r for a, r in zip(times["abridr"], times["reference"]))
            to_bsdtar = statistics.median(a / b for a, b in zip(times["abridr"], times["bsdtar"]))
            median = {who: statistics.median(times[who]) for who in RUNNERS}
            calls = listing = None
            if args.strace:
                drive, folder = lay_out_tree(trees_root, f"{state}-{count}-strace", others)
                trees.append(drive)
                calls = call_counts([args.abridr, package, "C:"], environment(drive),
                                    os.path.join(packages, "abridr.count"))
                listed = call_counts(["ls", "-f", folder], environment(drive), os.path.join(packages, "ls.count"))
                listing = listed.get("getdents64", 0) if listed else None
            remove_trees(trees)
            results[(state, count)] = {"median": median, "to_reference": to_reference, "to_bsdtar": to_bsdtar,
                                       "calls": calls, "listing": listing}
            per_call = "n/a" if calls is None else f"{calls.get('total', 0) / count:.2f}"
            getdents = "n/a" if calls is None else calls.get("getdents64", 0)
            print(f"  {state:<7} {count:>7} {median['abridr']:>7.3f}s {median['reference']:>8.3f}s"
                  f" {median['bsdtar']:>7.3f}s {to_reference:>5.2f} {to_bsdtar:>7.2f}"
                  f" {1000 * median['abridr'] / count:>8.3f}ms {1000 * median['reference'] / count:>7.3f}ms"
                  f" {per_call:>7} {getdents:>8} {'n/a' if listing is None else listing:>5}")
            sys.stdout.flush()
    return results, worst_rss


def summarise(args, sizes, results, worst_rss):
    smallest, largest = min(sizes), max(sizes)
    for state in ("empty", "full"):
        small, large = results[(state, smallest)]["median"], results[(state, largest)]["median"]
        growth = (large["abridr"] / largest) / (small["abridr"] / smallest)
        reference_growth = (large["reference"] / largest) / (small["reference"] / smallest)
        print(f"  GROWTH {state}: time per member at {largest} / at {smallest}: abridr {growth:.2f},"
              f" reference {reference_growth:.2f}   goal: no more than the reference's:"
              f" {goal(growth <= reference_growth)}")
    for state in ("empty", "full"):
        for count in sizes:
            case = results[(state, count)]
            if args.goals == "vfat":
                verdict = f"goal: reference within 1.0: {goal(case['to_reference'] <= 1.0)}"
            else:
                verdict = (f"goals: reference within 0.5: {goal(case['to_reference'] <= 0.5)},"
                           f" bsdtar within 2.0: {goal(case['to_bsdtar'] <= 2.0)}")
            print(f"  RATIO {state} {count}: abridr / reference {case['to_reference']:.2f},"
                  f" / bsdtar + sync -f {case['to_bsdtar']:.2f} (medians of the rounds' ratios)   {verdict}")
    if args.strace:
        worst_calls = max((case["calls"] or {}).get("total", 0) / count for (state, count), case in results.items())
        worst_getdents = max(((case["calls"] or {}).get("getdents64", 0) / case["listing"])
                             for case in results.values() if case["listing"])
        print(f"  CALLS per member of abridr (strace -f -c), the most of any case: {worst_calls:.2f}"
              f"   goal: within 10: {goal(worst_calls <= 10)}")
        print(f"  GETDENTS64 abridr / one ls -f of the folder, the most of any case: {worst_getdents:.2f}"
              f"   goal: within 1.5: {goal(0 < worst_getdents <= 1.5)}")
    if worst_rss:
        print(f"  RSS: abridr's peak over these runs: {worst_rss / 1024:.1f} MiB")


def large_case(args, trees_root, packages):
    """One member of --large-mib MiB: abridr against cp of its data and sync -f, rounds alternating."""
    package = os.path.join(packages, f"large-{args.large_mib}.tar")
    data = os.path.join(packages, f"large-{args.large_mib}.dat")
    if not (os.path.exists(package) and os.path.exists(data)):
        make_large_package(package, data, args.large_mib)
    times = {"abridr": [], "cp": []}
    for round_number in range(args.rounds):
        for who in (("abridr", "cp") if round_number % 2 == 0 else ("cp", "abridr")):
            drive, folder = lay_out_tree(trees_root, f"large-{who}", 0)
            command = ([args.abridr, package, "C:"] if who == "abridr" else
                       ["sh", "-c", 'cp "$1" "$2" && sync -f "$2"', "cp", data, os.path.join(folder, "LARGE.DAT")])
            times[who].append(timed(command, environment(drive))[0])
            check_members(folder, ["LARGE.DAT"])
            shutil.rmtree(drive, ignore_errors=True)
    ratio = statistics.median(a / c for a, c in zip(times["abridr"], times["cp"]))
    print(f"  LARGE one member of {args.large_mib} MiB: abridr {statistics.median(times['abridr']):.3f}s,"
          f" cp + sync -f {statistics.median(times['cp']):.3f}s, ratio {ratio:.2f}   goal: within 1.1: {goal(ratio <= 1.1)}")


def rss_case(args, trees_root, packages):
    """abridr's and bsdtar's peak memory on a package of --rss-members members."""
    count = args.rss_members
    package = os.path.join(packages, f"growth-{count}.tar")
    if not os.path.exists(package):
        make_package(package, count)
    peak = {}
    for who in ("abridr", "bsdtar"):
        drive, folder = lay_out_tree(trees_root, f"rss-{who}", 0)
        command = [args.abridr, package, "C:"] if who == "abridr" else ["bsdtar", "-xf", package, "-C", drive]
        elapsed, peak[who] = timed(command, environment(drive))
        check_members(folder, [member_name(0), member_name(count - 1)])
        shutil.rmtree(drive, ignore_errors=True)
    print(f"  RSS at {count} members: abridr {peak['abridr'] / 1024:.1f} MiB, bsdtar {peak['bsdtar'] / 1024:.1f} MiB"
          f"   goal: abridr within 12 MiB: {goal(peak['abridr'] <= 12 * 1024)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--abridr", required=True)
    parser.add_argument("--reference", required=True)
    parser.add_argument("--drive", required=True)
    parser.add_argument("--packages")
    parser.add_argument("--sizes", default="400,4000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--strace", action="store_true")
    parser.add_argument("--delete-each", action="store_true")
    parser.add_argument("--large-mib", type=int, default=0)
    parser.add_argument("--rss-members", type=int, default=0)
    parser.add_argument("--goals", choices=("disk", "vfat"), default="disk")
    parser.add_argument("--peak-rss", help="bench/peak_rss.c built: the peak memory of each run")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    trees_root = os.path.abspath(args.drive)
    packages = os.path.abspath(args.packages or os.path.join(trees_root, "..", "packages"))
    os.makedirs(trees_root, exist_ok=True)
    os.makedirs(packages, exist_ok=True)
    if args.peak_rss:
        PEAK_RSS["program"] = os.path.abspath(args.peak_rss)
        PEAK_RSS["out"] = os.path.join(packages, "peak-rss.txt")
    if shutil.which("bsdtar") is None:
        raise SystemExit("growth: bsdtar is needed (libarchive-tools: tools/install-deps bench)")
    results, worst_rss = run_cases(args, sizes, trees_root, packages)
    summarise(args, sizes, results, worst_rss)
    if args.large_mib > 0:
        large_case(args, trees_root, packages)
    if args.rss_members > 0 and args.peak_rss:
        rss_case(args, trees_root, packages)
    shutil.rmtree(trees_root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
