#!/usr/bin/python3
"""Run one command and write what it cost.

Usage: rusage.py [--limit SECONDS] OUT COMMAND [ARGS...]
Writes one line to OUT: "exit wall_s user_s sys_s maxrss_kib" (exit is 128+N for signal N).
The command inherits stdin, stdout and stderr; with --limit it is killed (SIGKILL) when it
runs longer than that, so a bench never hangs. Figures come from wait4() on the child alone,
so this helper's own start-up is not counted; wall time runs from spawning to reaping.
Note: Linux carries the parent's peak RSS over exec, so maxrss never reads below this
helper's own size (print the figure for /bin/true as the floor).
"""
import os
import signal
import sys
import time


def main():
    args = sys.argv[1:]
    limit = 0.0
    if len(args) >= 2 and args[0] == "--limit":
        limit = float(args[1])
        args = args[2:]
    if len(args) < 2:
        sys.stderr.write(__doc__)
        return 2
    out, argv = args[0], args[1:]
    start = time.monotonic()
    # posix_spawn: no Python code runs in the child, so none of its CPU is charged to the command.
    try:
        pid = os.posix_spawnp(argv[0], argv, os.environ)
    except OSError as exc:
        sys.stderr.write("rusage.py: %s: %s\n" % (argv[0], exc.strerror))
        with open(out, "w") as handle:
            handle.write("127 0 0 0 0\n")
        return 0
    if limit > 0:
        def overrun(_signum, _frame):
            sys.stderr.write("rusage.py: %s still running after %gs, killed\n" % (argv[0], limit))
            os.kill(pid, signal.SIGKILL)
        signal.signal(signal.SIGALRM, overrun)
        signal.setitimer(signal.ITIMER_REAL, limit)
    _, status, usage = os.wait4(pid, 0)
    signal.setitimer(signal.ITIMER_REAL, 0)
    wall = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        code = 128 - code
    with open(out, "w") as handle:
        handle.write("%d %.6f %.6f %.6f %d\n" % (code, wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss))
    return 0


if __name__ == "__main__":
    sys.exit(main())
