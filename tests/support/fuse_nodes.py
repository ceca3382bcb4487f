#!/usr/bin/python3
"""Node files served by a FUSE daemon, standing in for a card's driver: the
one FUSE file system of the tests, for the Linux backend's (fuse_bed.h) and
for requests that stay in the driver under Wine (tests/windows/wine_bed.sh).

    fuse_nodes.py MOUNT STATE [--node NAME=KIND]... [--loop H2C:C2H]...
                  [--bound S] [--lifetime S] [--short N]

Mounts at MOUNT a folder of the regular files named, each behaving as KIND:
    pattern      reads return the loopback pattern by offset (byte o holds
                 o mod 256); writes take every byte
    short        the same, at most N bytes a read (--short, default 1000)
    eio          every read and write fails with EIO
    interrupt    a read waits until the kernel passes on an interrupt (the
                 reader got a signal) and then fails with EINTR, as a driver
                 that honours signals; writes take every byte
    stuck        a read waits whatever signal the reader gets, as a driver
                 that sleeps uninterruptibly, until the file STATE/answer
                 exists (then it fails with EIO); writes take every byte
    stall        every read and every write waits as a stuck read does: a
                 request the card never finishes (the answer file stays, so
                 later requests fail at once until it is removed)
and each --loop pair H2C:C2H (added to the nodes): what H2C is written, C2H
reads back, in order, through a buffer of 1 MiB. A write waits while the
buffer is full and a read while it is empty; a read returns what is there.
Both wait interruptibly, as `interrupt` does.

No request waits longer than BOUND seconds (default 20): then it fails with
EIO. A reader of a FUSE file that is not answered cannot be killed, not even
with SIGKILL, so the bound keeps a broken test from hanging for good. After
LIFETIME seconds (default 300) the daemon answers everything, unmounts and
ends by itself.

STATE/log gets a line per event, flushed at once:
    ready
    pending read NAME OFFSET SIZE by TID   (the reading thread)
    interrupted read NAME OFFSET SIZE
    answered read NAME OFFSET SIZE: EIO (answer|bound|end)
    (the same for write)

Every file opens in direct I/O mode, so each read or write of a program is
one request here whatever the page cache holds, and a file's size (1 GiB)
does not cut a read short.

Runs with the system's /usr/bin/python3 and Debian's python3-fusepy (whose
module is fusepy, on libfuse 2); a request's interrupt is read from libfuse
(fuse_interrupted), which fusepy does not wrap.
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

NODE_SIZE = 1 << 30
LOOP_DEPTH = 1 << 20
POLL_SECONDS = 0.001
KINDS = ("pattern", "short", "eio", "interrupt", "stuck", "stall")
PATTERN = bytes(range(256)) * 4097  # any 1 MiB window from any phase


def pattern_at(offset, size):
    out = bytearray()
    while len(out) < size:
        chunk = min(size - len(out), 1 << 20)
        start = (offset + len(out)) & 0xFF
        out += PATTERN[start:start + chunk]
    return bytes(out)


class Loop:
    def __init__(self):
        self.buffer = bytearray()
        self.changed = threading.Condition()


class NodeFs(fusepy.Operations):
    use_ns = True

    def __init__(self, nodes, loops, state, bound, short):
        self.nodes = nodes  # "/name" -> kind
        self.loops = {}  # "/name" -> (Loop, "h2c" | "c2h")
        for h2c, c2h in loops:
            loop = Loop()
            self.loops["/" + h2c] = (loop, "h2c")
            self.loops["/" + c2h] = (loop, "c2h")
        self.answer_file = os.path.join(state, "answer")
        self.bound = bound
        self.short = short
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

    @staticmethod
    def interrupted():
        return fusepy._libfuse.fuse_interrupted() != 0

    # Waits until `ready()` holds, for at most the bound. None when it holds;
    # otherwise the errno the request fails with: EINTR when interrupted
    # (with `honour_interrupt`), EIO at the bound or the daemon's end. A
    # request that waits for the answer file fails once it is there, so its
    # end is logged as the others' are: the log then tells what still waits.
    def wait(self, event, ready, honour_interrupt, condition=None, answer=False):
        deadline = time.monotonic() + self.bound
        how = "bound"
        logged = False
        while time.monotonic() < deadline:
            if ready():
                if logged and answer:
                    self.log("answered %s: EIO (answer)" % event)
                return None
            if not logged:
                self.log("pending %s by %d" % (event, fusepy.fuse_get_context()[2]))
                logged = True
            if honour_interrupt and self.interrupted():
                self.log("interrupted " + event)
                return errno.EINTR
            if self.closing.is_set():
                how = "end"
                break
            if condition is not None:
                condition.wait(POLL_SECONDS)
            else:
                time.sleep(POLL_SECONDS)
        self.log("answered %s: EIO (%s)" % (event, how))
        return errno.EIO

    def getattr(self, path, fh=None):
        if path == "/":
            attrs = {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2, "st_size": 0}
        elif path in self.nodes or path in self.loops:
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
        return [".", ".."] + [name[1:] for name in list(self.nodes) + list(self.loops)]

    def open(self, path, fi):
        if path not in self.nodes and path not in self.loops:
            raise fusepy.FuseOSError(errno.ENOENT)
        fi.direct_io = 1
        return 0

    def read(self, path, size, offset, fi):
        event = "read %s %d %d" % (path[1:], offset, size)
        if path in self.loops:
            loop, role = self.loops[path]
            if role != "c2h":
                raise fusepy.FuseOSError(errno.EINVAL)
            with loop.changed:
                failure = self.wait(event, lambda: len(loop.buffer) > 0, True, loop.changed)
                if failure:
                    raise fusepy.FuseOSError(failure)
                data = bytes(loop.buffer[:size])
                del loop.buffer[:len(data)]
                loop.changed.notify_all()
                return data
        kind = self.nodes[path]
        if kind == "eio":
            raise fusepy.FuseOSError(errno.EIO)
        if kind in ("interrupt", "stuck", "stall"):
            if kind != "interrupt":
                ready = lambda: os.path.exists(self.answer_file)
            else:
                ready = lambda: False
            failure = self.wait(event, ready, kind == "interrupt", answer=kind != "interrupt")
            raise fusepy.FuseOSError(failure or errno.EIO)
        if kind == "short":
            size = min(size, self.short)
        return pattern_at(offset, size)

    def write(self, path, data, offset, fi):
        if path in self.loops:
            loop, role = self.loops[path]
            if role != "h2c":
                raise fusepy.FuseOSError(errno.EINVAL)
            event = "write %s %d %d" % (path[1:], offset, len(data))
            with loop.changed:
                room = lambda: len(loop.buffer) < LOOP_DEPTH
                failure = self.wait(event, room, True, loop.changed)
                if failure:
                    raise fusepy.FuseOSError(failure)
                taken = min(len(data), LOOP_DEPTH - len(loop.buffer))
                loop.buffer += data[:taken]
                loop.changed.notify_all()
                return taken
        kind = self.nodes[path]
        if kind == "eio":
            raise fusepy.FuseOSError(errno.EIO)
        if kind == "stall":
            event = "write %s %d %d" % (path[1:], offset, len(data))
            failure = self.wait(event, lambda: os.path.exists(self.answer_file), False,
                                answer=True)
            raise fusepy.FuseOSError(failure or errno.EIO)
        return len(data)

    def truncate(self, path, length, fh=None):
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
    parser = argparse.ArgumentParser(description="FUSE node files standing in for a driver")
    parser.add_argument("mount")
    parser.add_argument("state")
    parser.add_argument("--node", action="append", default=[], help="NAME=KIND")
    parser.add_argument("--loop", action="append", default=[], help="H2C:C2H")
    parser.add_argument("--bound", type=float, default=20.0,
                        help="seconds after which a request is answered anyway")
    parser.add_argument("--lifetime", type=float, default=300.0,
                        help="seconds after which the daemon unmounts and ends")
    parser.add_argument("--short", type=int, default=1000,
                        help="the most a short node's read returns")
    args = parser.parse_args()
    if args.bound <= 0 or args.lifetime <= 0 or args.short <= 0:
        parser.error("the bound, lifetime and short count must be positive")
    nodes = {}
    for spec in args.node:
        name, _, kind = spec.partition("=")
        if not name or "/" in name or kind not in KINDS:
            parser.error("a node is NAME=KIND, KIND one of " + ", ".join(KINDS))
        nodes["/" + name] = kind
    loops = []
    for spec in args.loop:
        h2c, _, c2h = spec.partition(":")
        if not h2c or not c2h or "/" in h2c + c2h or h2c == c2h:
            parser.error("a loop is H2C:C2H, two plain names")
        loops.append((h2c, c2h))

    fs = NodeFs(nodes, loops, args.state, args.bound, args.short)

    # At the end of its lifetime the daemon answers what is pending and asks
    # libfuse to unmount and end (its SIGTERM handler does both).
    def end_of_life():
        fs.closing.set()
        time.sleep(0.1)
        os.kill(os.getpid(), signal.SIGTERM)

    timer = threading.Timer(args.lifetime, end_of_life)
    timer.daemon = True
    timer.start()

    fusepy.FUSE(fs, args.mount, raw_fi=True, foreground=True, nothreads=False,
                fsname="kdma_nodes", subtype="kdma_nodes", default_permissions=True)
    fs.closing.set()
    return 0


if __name__ == "__main__":
    sys.exit(main())
