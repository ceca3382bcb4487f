#!/usr/bin/python3
"""A FUSE file system of one node file whose requests stall in the "driver".

    stall_fs.py MOUNT NODE STATE [--bound S] [--lifetime S]

Mounts at MOUNT a folder holding the one regular file NODE. Every read and
every write of NODE waits in this daemon, as a request that the card does not
finish waits in the driver, and is then answered with EIO: as soon as the file
STATE/answer exists (the test answers; the file stays, so later requests fail
at once until it is removed), and in any case BOUND seconds after the request
came (default 10). No request is ever left unanswered longer than that: a
process reading a FUSE file that does not answer cannot be killed, not even
with SIGKILL, so the bound is what keeps a broken test from hanging for good.
After LIFETIME seconds (default 200, past the Windows checks' CTest timeout)
the daemon answers everything, unmounts and ends by itself.

STATE/log gets a line per event, flushed at once:
    ready
    pending read OFFSET SIZE
    answered read OFFSET SIZE: EIO (answer|bound|end)
    (the same for write)

The file is opened in direct I/O mode, so each read or write of the program
is one request here, whatever the page cache holds, and the file's size
(1 MiB) does not cut a read short.

Runs with the system's /usr/bin/python3 and Debian's python3-fusepy, whose
module is fusepy (libfuse 2).
"""

import argparse
import errno
import os
import signal
import stat
import sys
import threading
import time

import fusepy

NODE_SIZE = 1 << 20
POLL_SECONDS = 0.02


class StallFs(fusepy.Operations):
    use_ns = True

    def __init__(self, node, state, bound):
        self.node = "/" + node
        self.answer_file = os.path.join(state, "answer")
        self.bound = bound
        self.log_lock = threading.Lock()
        self.log_file = open(os.path.join(state, "log"), "a", encoding="ascii")
        self.closing = threading.Event()
        now = time.time_ns()
        self.times = {"st_atime": now, "st_mtime": now, "st_ctime": now}

    def log(self, line):
        with self.log_lock:
            self.log_file.write(line + "\n")
            self.log_file.flush()

    def init(self, path):
        self.log("ready")

    # The request waits until it is answered, the bound has passed, or the
    # daemon is closing; then it fails with EIO.
    def stall(self, what, offset, size):
        event = "%s %d %d" % (what, offset, size)
        self.log("pending " + event)
        deadline = time.monotonic() + self.bound
        how = "bound"
        while time.monotonic() < deadline:
            if os.path.exists(self.answer_file):
                how = "answer"
                break
            if self.closing.is_set():
                how = "end"
                break
            time.sleep(POLL_SECONDS)
        self.log("answered %s: EIO (%s)" % (event, how))
        raise fusepy.FuseOSError(errno.EIO)

    def getattr(self, path, fh=None):
        if path == "/":
            attrs = {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_size": 0}
        elif path == self.node:
            attrs = {"st_mode": stat.S_IFREG | 0o666, "st_nlink": 1, "st_size": NODE_SIZE}
        else:
            raise fusepy.FuseOSError(errno.ENOENT)
        attrs.update(self.times)
        attrs["st_uid"] = os.getuid()
        attrs["st_gid"] = os.getgid()
        return attrs

    def readdir(self, path, fh):
        if path != "/":
            raise fusepy.FuseOSError(errno.ENOTDIR)
        return [".", "..", self.node[1:]]

    def open(self, path, fi):
        if path != self.node:
            raise fusepy.FuseOSError(errno.ENOENT)
        fi.direct_io = 1
        return 0

    def read(self, path, size, offset, fi):
        self.stall("read", offset, size)

    def write(self, path, data, offset, fi):
        self.stall("write", offset, len(data))

    def truncate(self, path, length, fh=None):
        if path != self.node:
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def utimens(self, path, times=None):
        return 0

    def chmod(self, path, mode):
        return 0

    def chown(self, path, uid, gid):
        return 0

    def flush(self, path, fi):
        return 0

    def release(self, path, fi):
        return 0


def main():
    parser = argparse.ArgumentParser(description="FUSE node file whose requests stall")
    parser.add_argument("mount")
    parser.add_argument("node")
    parser.add_argument("state")
    parser.add_argument("--bound", type=float, default=10.0,
                        help="seconds after which a request is answered anyway")
    parser.add_argument("--lifetime", type=float, default=200.0,
                        help="seconds after which the daemon unmounts and ends")
    args = parser.parse_args()
    if args.bound <= 0 or args.lifetime <= 0 or "/" in args.node:
        parser.error("the bound and lifetime must be positive, the node a plain name")

    fs = StallFs(args.node, args.state, args.bound)

    # At the end of its lifetime the daemon answers what is pending and asks
    # libfuse to unmount and end (its SIGTERM handler does both).
    def end_of_life():
        fs.closing.set()
        time.sleep(4 * POLL_SECONDS)
        os.kill(os.getpid(), signal.SIGTERM)

    timer = threading.Timer(args.lifetime, end_of_life)
    timer.daemon = True
    timer.start()

    fusepy.FUSE(fs, args.mount, raw_fi=True, foreground=True, nothreads=False,
                fsname="kdma_stall", subtype="kdma_stall", default_permissions=True)
    fs.closing.set()
    return 0


if __name__ == "__main__":
    sys.exit(main())
