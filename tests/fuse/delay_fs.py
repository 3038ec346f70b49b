#!/usr/bin/env python3
"""A passthrough FUSE file system that delays one kind of call on test files.

    delay_fs.py BACKING MOUNTPOINT OPERATION EVERY SECONDS DONE

Every call goes to the folder BACKING. OPERATION is one of flush (at each
close), write, fsync or release (after the last close, as the kernel sends
it); every EVERYth such call on a test file (tmpN.raw: the untimed warm-up
files are left alone) sleeps SECONDS first, and then appends a line to the
file DONE: the operation, the file's name and the seconds it slept, measured.
Runs in the foreground until unmounted.
"""
import errno
import os
import re
import sys
import threading
import time

import fusepy as fuse

TEST_FILE = re.compile(r"tmp[1-9][0-9]*\.raw")


class DelayFs(fuse.Operations):
    def __init__(self, backing, operation, every, seconds, done):
        self.backing = backing
        self.operation = operation
        self.every = every
        self.seconds = seconds
        self.done = done
        self.calls = 0
        self.guard = threading.Lock()

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _maybe_delay(self, operation, path):
        if operation != self.operation or path is None:
            return
        name = os.path.basename(path)
        if not TEST_FILE.fullmatch(name):
            return
        with self.guard:
            self.calls += 1
            if self.calls % self.every != 0:
                return
        start = time.monotonic()
        time.sleep(self.seconds)  # the injected delay
        slept = time.monotonic() - start
        with self.guard, open(self.done, "a") as f:
            f.write("%s %s %.6f\n" % (operation, name, slept))

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_mode", "st_ino", "st_dev", "st_nlink", "st_uid", "st_gid", "st_size",
                "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(st, key) for key in keys}

    def access(self, path, amode):
        if not os.access(self._path(path), amode):
            raise fuse.FuseOSError(errno.EACCES)

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def create(self, path, mode, fi=None):
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~os.O_NOFOLLOW | os.O_CLOEXEC)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        self._maybe_delay("write", path)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        self._maybe_delay("flush", path)
        return 0

    def fsync(self, path, datasync, fh):
        self._maybe_delay("fsync", path)
        os.fsync(fh)
        return 0

    def release(self, path, fh):
        self._maybe_delay("release", path)
        os.close(fh)
        return 0

    def unlink(self, path):
        os.unlink(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def chmod(self, path, mode):
        os.chmod(self._path(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._path(path), uid, gid)

    def utimens(self, path, times=None):
        os.utime(self._path(path), ns=None if times is None else tuple(int(t * 1e9) for t in times))


def main():
    backing, mountpoint, operation, every, seconds, done = sys.argv[1:7]
    fs = DelayFs(os.path.abspath(backing), operation, int(every), float(seconds), os.path.abspath(done))
    fuse.FUSE(fs, mountpoint, foreground=True, nothreads=False, use_ino=True, fsname="delay_fs")


if __name__ == "__main__":
    main()
