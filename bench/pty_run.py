#!/usr/bin/env python3
"""Runs one command on a new pseudo-terminal, as a person at a console would.

The command gets the terminal as its controlling terminal and as standard
input, output and error, so a program that reads its key from /dev/tty works
as it does for a user. When --key is given, the key is typed once the
terminal has shown the --prompt text (the installer's question ends with it).

Prints, on our own standard output, one line "elapsed=SECONDS status=N":
the wall time from just before the start of the command to its end, and its
exit status (128+N when killed by signal N). The terminal's output goes to
--log, or is dropped. Exits 0 when the command ran to its end, whatever its
status; 2 when it could not be run or hung past --timeout (then the command,
our own child, is killed).

    pty_run.py [--key s] [--prompt '? '] [--log FILE] [--timeout SECONDS] -- CMD ARG...
"""
import argparse
import errno
import os
import pty
import select
import signal
import sys
import termios
import time


def wait_for_single_key_mode(master, most_seconds=2.0):
    """Waits until the program has put its terminal out of line mode, so
    the key reaches it as a key and is not echoed by the line discipline.
    The master side reports the terminal's settings. Gives up after a while:
    a key typed in line mode still arrives, only echoed."""
    give_up = time.perf_counter() + most_seconds
    while time.perf_counter() < give_up:
        if not termios.tcgetattr(master)[3] & termios.ICANON:
            return
        time.sleep(0.0002)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--key", help="the key to type at the question")
    parser.add_argument("--prompt", default="(S/N) ? ", help="text after which the key is typed")
    parser.add_argument("--log", help="file that receives the terminal's output")
    parser.add_argument("--timeout", type=float, default=900.0)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    prompt = args.prompt.encode("ascii")
    start = time.perf_counter()
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)  # Reached only when the exec failed.

    output = bytearray()
    typed = args.key is None
    deadline = start + args.timeout
    timed_out = False
    while True:
        left = deadline - time.perf_counter()
        if left <= 0:
            timed_out = True
            break
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(master, 65536)
        except OSError as error:
            if error.errno == errno.EIO:  # Every holder of the terminal's far side closed it.
                break
            raise
        if not chunk:
            break
        output += chunk
        if not typed and prompt in output:
            wait_for_single_key_mode(master)
            os.write(master, args.key.encode("latin-1"))
            typed = True

    if timed_out:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(master)
    if args.log:
        with open(args.log, "wb") as log:
            log.write(output)
    if timed_out:
        print(f"pty_run: {command[0]} still running after {args.timeout:.0f} s; killed", file=sys.stderr)
        return 2
    code = os.waitstatus_to_exitcode(status)
    if code == 127 and not os.path.exists(command[0]) and "/" in command[0]:
        print(f"pty_run: cannot run {command[0]}", file=sys.stderr)
        return 2
    print(f"elapsed={elapsed:.6f} status={code if code >= 0 else 128 - code}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
