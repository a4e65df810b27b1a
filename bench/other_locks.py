#!/usr/bin/env python3
"""Runs a command while other programs hold many file locks on the machine.

Child processes take COUNT exclusive advisory locks (flock), each on an
empty file of its own in a temporary folder, as a busy machine's other
programs would (mail spools, package managers, build tools, databases);
each child holds as many as its open-file limit allows. Once every lock is
held the command runs; when it ends the locks are let go and the files
removed. Prints how many locks the system lists before the command, then
the command's own output; exits with the command's status.

    bench/other_locks.py COUNT command [args...]
    e.g. bench/other_locks.py 28000 bench/database_queue.py build/varnix_r 40 2
"""
import fcntl
import os
import resource
import subprocess
import sys
import tempfile

SPARE_FILES = 64  # descriptors each child keeps for anything else


def hold(folder, first, count, ready, release):
    """In a child: locks count files, says so on ready, holds until release ends."""
    held = []
    for i in range(first, first + count):
        fd = os.open(os.path.join(folder, "lock%d" % i), os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(fd, fcntl.LOCK_EX)
        held.append(fd)
    os.write(ready, b"x")
    os.read(release, 1)  # returns at end of file: the parent let go of its end
    os._exit(0)


def listed_locks():
    try:
        with open("/proc/locks", "rb") as f:
            return sum(1 for _ in f)
    except OSError:
        return -1


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    count = int(sys.argv[1])
    command = sys.argv[2:]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    per_child = max(1, hard - SPARE_FILES)
    with tempfile.TemporaryDirectory(prefix="other-locks-") as folder:
        release_read, release_write = os.pipe()
        children = []
        for first in range(0, count, per_child):
            ready_read, ready_write = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(ready_read)
                os.close(release_write)
                hold(folder, first, min(per_child, count - first), ready_write, release_read)
            os.close(ready_write)
            if os.read(ready_read, 1) != b"x":
                sys.exit("a lock holder failed")
            os.close(ready_read)
            children.append(pid)
        os.close(release_read)
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        print("other locks held: %d (the system lists %d)" % (count, listed_locks()), flush=True)
        status = subprocess.call(command)
        os.close(release_write)
        for pid in children:
            os.waitpid(pid, 0)
    sys.exit(status)


if __name__ == "__main__":
    main()
