#!/usr/bin/env python3
"""Helpers of bench/run: they make test files and read the measurements
(strace and callgrind output, timings) and print the figures. One
subcommand each; see bench/run for how they are used.

    bench_tools.py release-record OUT
    bench_tools.py copy-summary ROUNDS_FILE MIB_PER_FILE
    bench_tools.py syscall-table COUNT_FILE START_UP_COUNT_FILE LEAST_TABLE
    bench_tools.py processes TRACE_PREFIX
    bench_tools.py directory-reads TRACE_FILE LABEL EXPECTED_TECLINS EXPECTED_ABRIDR
    bench_tools.py directory-read-count TRACE_FILE
    bench_tools.py instructions-by-object CALLGRIND_FILE
    bench_tools.py lower-case-tree DIR
    bench_tools.py fill-directory DIR COUNT
"""
import collections
import glob
import os
import re
import statistics
import sys


def release_record(out):
    """A Kelo Sorn for Palvane 3.0 Brasil release-level file."""
    record = bytearray(200)
    record[40] = 0x30                          # version 3.0
    record[41] = 0                             # modification level
    record[44:51] = b"XRBR000"                 # CSD level; its third character 'B' marks Brasil
    name = b"Kelo Sorn for Palvane Base Operating System"
    record[60:60 + len(name)] = name           # zero-terminated by the zero bytes after it
    record[140:149] = b"470815293"             # component ID
    record[149] = 0                            # sub-level
    with open(out, "wb") as f:
        f.write(record)


def copy_summary(rounds_file, mib):
    """Reads lines "ROUND FIRST INSTALLER_S CP_S FIXED_S CP_EACH_S" and prints
    each round and the medians. FIXED_S is the same run with nothing to
    copy; CP_EACH_S is cp -p with a sync of each copy before the next."""
    rows = []
    with open(rounds_file) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 6:
                rows.append((int(parts[0]), parts[1], *(float(p) for p in parts[2:])))
    if not rows:
        print("  no round completed")
        return 1
    total_mib = 4 * mib
    print(f"  {'round':>5}  {'first':<9} {'installer':>10} {'cp -p+sync':>11} {'ratio':>6}   {'fixed part':>10}"
          f"  {'copy part/cp':>12}   {'cp, sync each':>13} {'ratio':>6}")
    for number, first, installer, cp, fixed, each in rows:
        print(f"  {number:>5}  {first:<9} {installer:>9.3f}s {cp:>10.3f}s {installer / cp:>6.3f}   {fixed:>9.3f}s"
              f"  {(installer - fixed) / cp:>12.3f}   {each:>12.3f}s {installer / each:>6.3f}")
    ratios = [r[2] / r[3] for r in rows]
    ratio = statistics.median(ratios)
    copy_ratio = statistics.median((r[2] - r[4]) / r[3] for r in rows)
    each_ratio = statistics.median(r[2] / r[5] for r in rows)
    installer = statistics.median(r[2] for r in rows)
    cp = statistics.median(r[3] for r in rows)
    fixed = statistics.median(r[4] for r in rows)
    each = statistics.median(r[5] for r in rows)
    print(f"  median: installer {installer:.3f} s ({total_mib / installer:.0f} MiB/s), "
          f"cp -p + sync {cp:.3f} s ({total_mib / cp:.0f} MiB/s), fixed part of a run {fixed * 1000:.1f} ms")
    verdict = "within" if round(ratio, 3) <= 1.05 else "OUTSIDE"
    print(f"  RATIO installer / cp -p (median of {len(rows)} rounds): {ratio:.3f}   goal: within 5% of cp -p (<= 1.050): {verdict}")
    print(f"  ratio without the fixed part (copy part / cp -p): {copy_ratio:.3f}")
    print(f"  per-round ratios range {min(ratios):.3f} to {max(ratios):.3f}: other load on the machine shows there;"
          f" more rounds (BENCH_ROUNDS) narrow the median")
    fastest = min(r[2] for r in rows) / min(r[3] for r in rows)
    print(f"  ratio of the fastest runs (other load on the machine only ever adds time): {fastest:.3f}")
    print(f"  installer / cp -p with a sync per file ({each:.3f} s, the installer's own order of work): {each_ratio:.3f}")
    return 0


def read_strace_counts(path):
    """Calls per system call from the table of strace -c."""
    counts = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) < 5 or not re.match(r"^[\d.]+$", fields[0]) or fields[-1] == "total":
                continue
            counts[fields[-1]] = int(fields[3])
    return counts


def syscall_table(count_file, start_up_file, least_file):
    """Sets the calls of a run beside the least it must make. The least table
    names, per row, one or more system calls (joined by '|') that count
    together, the least count of the run's own work and why. Each of the
    run's two processes also has the start-up of a C program that does
    nothing, measured; that is added to every row and to the rest."""
    actual = read_strace_counts(count_file)
    start_up = read_strace_counts(start_up_file)
    rows = []
    with open(least_file) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            names, least, reason = line.split(None, 2)
            rows.append((names.split("|"), int(least), reason))
    processes = 2
    covered = set()
    print(f"  {'system call':<34} {'actual':>7} {'least':>6} {'ratio':>6}  least is the run's work + {processes} x start-up; why")
    for names, least, reason in rows:
        covered.update(names)
        got = sum(actual.get(n, 0) for n in names)
        floor = least + processes * sum(start_up.get(n, 0) for n in names)
        ratio = f"{got / floor:6.2f}" if floor else ("     -" if got == 0 else "   inf")
        print(f"  {'|'.join(names):<34} {got:>7} {floor:>6} {ratio}  {reason}")
    rest_names = sorted(set(actual) - covered)
    rest = sum(actual[n] for n in rest_names)
    rest_floor = processes * sum(v for n, v in start_up.items() if n not in covered)
    print(f"  {'all other calls':<34} {rest:>7} {rest_floor:>6} {rest / rest_floor if rest_floor else 0:6.2f}  "
          f"start-up only: {', '.join(f'{n} {actual[n]}' for n in rest_names)}")
    total = sum(actual.values())
    total_floor = sum(r[1] for r in rows) + processes * sum(start_up.values())
    print(f"  {'TOTAL':<34} {total:>7} {total_floor:>6} {total / total_floor:6.2f}  "
          f"(start-up of an empty C program: {sum(start_up.values())} calls)")
    return 0


def program_name(call, text):
    """The program an execve or execveat starts: the file execve names, or,
    for execveat of a descriptor, its argument 0 (a Kelo path)."""
    quoted = text.split('"')
    name = quoted[1] if call == "execve" or len(quoted) < 4 else quoted[3]
    return os.path.basename(name.replace("\\\\", "/"))


def descriptor(argument):
    """A descriptor argument as strace -y shows it ("3</dir>"): its number."""
    return re.match(r"\s*(-?\d+)", argument).group(1)


def opened_path(args):
    """The path an openat opens: its name, after the directory the
    descriptor argument stands for (strace -y) when the name is relative."""
    directory = re.match(r"\s*-?\d+<([^>]*)>", args)
    name = args.split('"')[1]
    if directory and not name.startswith("/"):
        return directory.group(1) if name == "." else directory.group(1) + "/" + name
    return name


def processes(prefix):
    """Per process of a strace -ff run: its program, its calls, and the part
    the dynamic loader takes (shared libraries opened, memory mapped)."""
    print(f"  {'process':<34} {'calls':>6} {'libraries opened':>17} {'mmap/mprotect/munmap/brk':>25}")
    files = sorted(glob.glob(prefix + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
    for path in files:
        program = "?"
        calls = libraries = memory = 0
        with open(path, errors="replace") as f:
            for line in f:
                match = re.match(r"^(\w+)\(", line)
                if not match:
                    continue
                calls += 1
                name = match.group(1)
                if name in ("execve", "execveat") and program == "?":
                    program = program_name(name, line)
                elif name == "openat" and re.search(r'"(/usr)?/lib[^"]*\.so[^"]*"', line) and not re.search(r"= -1", line):
                    libraries += 1
                elif name in ("mmap", "mprotect", "munmap", "brk"):
                    memory += 1
        print(f"  {program:<34} {calls:>6} {libraries:>17} {memory:>25}")
    return 0


CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(.*)$")


def read_calls(path):
    """(pid, name, arguments, result, rest) for each call in a strace -f
    trace, with interrupted calls joined to their resumption."""
    pending = {}
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            unfinished = re.match(r"^(\d+)\s+(.*) <unfinished \.\.\.>$", line)
            if unfinished:
                pending[unfinished.group(1)] = unfinished.group(2)
                continue
            resumed = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", line)
            if resumed:
                line = resumed.group(1) + " " + pending.pop(resumed.group(1), "") + resumed.group(2)
            match = CALL.match(line)
            if match:
                yield match.groups()


def count_directory_reads(trace):
    """The directory reads of a run, per process: a read is a directory
    opened and then listed with getdents, however many getdents calls its
    listing takes. Returns (program by pid, pids in order, reads by pid as
    [(path, getdents calls)], getdents calls by pid)."""
    program = {}
    order = []
    open_dirs = {}       # (pid, fd) -> [path, getdents calls]
    reads = collections.defaultdict(list)  # pid -> [(path, getdents calls)]
    getdents = collections.Counter()
    for pid, name, args, result, _ in read_calls(trace):
        if pid not in program:
            order.append(pid)
            program[pid] = "?"
        if name in ("execve", "execveat") and result == "0" and program[pid] == "?":
            program[pid] = program_name(name, args)
        elif name == "openat" and "O_DIRECTORY" in args and result not in ("?",) and int(result) >= 0:
            open_dirs[(pid, result)] = [opened_path(args), 0]
        elif name in ("getdents64", "getdents"):
            getdents[pid] += 1
            fd = descriptor(args.split(",")[0])
            if (pid, fd) in open_dirs:
                open_dirs[(pid, fd)][1] += 1
        elif name == "close":
            entry = open_dirs.pop((pid, descriptor(args)), None)
            if entry and entry[1] > 0:
                reads[pid].append(tuple(entry))
    for (pid, _), entry in open_dirs.items():
        if entry[1] > 0:
            reads[pid].append(tuple(entry))
    return program, order, reads, getdents


def directory_read_count(trace):
    """Prints the number of directory reads of all processes of a run."""
    _, _, reads, _ = count_directory_reads(trace)
    print(sum(len(listing) for listing in reads.values()))
    return 0


def directory_reads(trace, label, expected_teclins, expected_abridr):
    """Counts, per process, the directory reads of a run (see
    count_directory_reads). Prints the reads per directory and the figure
    per expected read."""
    program, order, reads, getdents = count_directory_reads(trace)
    expected = {"TECLINS": expected_teclins, "ABRIDR.EXE": expected_abridr}
    print(f"  {label}")
    for pid in order:
        name = program[pid]
        listing = reads[pid]
        want = expected.get(name.upper())
        figure = ""
        if want is not None and int(want) > 0:
            figure = f", {len(listing) / int(want):.2f} per expected read ({want} expected)"
        elif want is not None:
            figure = f" ({want} expected)"
        print(f"    {name:<12} getdents calls {getdents[pid]:>4}, directory reads {len(listing):>3}{figure}")
        by_directory = collections.defaultdict(list)
        for path, calls in listing:
            by_directory[path].append(calls)
        for path, calls in sorted(by_directory.items()):
            print(f"      {len(calls):>3} x {path}  ({min(calls)}-{max(calls)} getdents calls per read)")
    return 0


def instructions_by_object(path):
    """Own instructions (Ir) per ELF object from a callgrind output file."""
    names = {}
    cost = collections.Counter()
    current = "?"
    skip_next = False
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(("ob=", "cob=")):  # Both name objects; ids are shared.
                key, _, value = line.partition("=")
                match = re.match(r"\((\d+)\)(?: (.*))?$", value)
                name = value
                if match:
                    if match.group(2):
                        names[match.group(1)] = match.group(2)
                    name = names.get(match.group(1), "?")
                if key == "ob":
                    current = name
            elif line.startswith("calls="):
                skip_next = True
            elif line and (line[0].isdigit() or line[0] in "+-*"):
                if skip_next:
                    skip_next = False
                    continue
                fields = line.split()
                if len(fields) >= 2:
                    cost[current] += int(fields[1])
    total = sum(cost.values())
    for obj, ir in cost.most_common(6):
        print(f"      {ir:>10,} ({100 * ir / total:5.1f}%)  {obj}")
    return 0


def lower_case_tree(root):
    """Renames every file and directory below root to lower case, deepest
    first, so a Kelo lookup of any of them differs in case at every step."""
    for directory, dirs, files in os.walk(root, topdown=False):
        for name in dirs + files:
            lower = name.lower()
            if lower != name:
                os.rename(os.path.join(directory, name), os.path.join(directory, lower))
    return 0


def fill_directory(directory, count):
    """Puts count empty files of other names in a directory."""
    for i in range(int(count)):
        with open(os.path.join(directory, f"F{i:07d}.DAT"), "wb"):
            pass
    return 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = sys.argv[1], sys.argv[2:]
    table = {
        "release-record": lambda: release_record(*args),
        "copy-summary": lambda: copy_summary(args[0], int(args[1])),
        "syscall-table": lambda: syscall_table(*args),
        "processes": lambda: processes(*args),
        "directory-reads": lambda: directory_reads(*args),
        "directory-read-count": lambda: directory_read_count(*args),
        "instructions-by-object": lambda: instructions_by_object(*args),
        "lower-case-tree": lambda: lower_case_tree(*args),
        "fill-directory": lambda: fill_directory(*args),
    }
    if command not in table:
        print(__doc__, file=sys.stderr)
        return 2
    return table[command]() or 0


if __name__ == "__main__":
    sys.exit(main())
