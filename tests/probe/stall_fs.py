#!/usr/bin/env python3
"""A passthrough FUSE file system whose faults the probe's tests turn on and off.

    stall_fs.py BACKING MOUNTPOINT CONTROL

Every file operation goes to the folder BACKING. Before each flush (the close
of a file) and each create, the file CONTROL is read when it has changed; it
holds one line:
    ok                     no fault
    every N SECONDS        every Nth flush sleeps SECONDS first
    stall SECONDS          the next flush sleeps SECONDS first, once; CONTROL.started
                           is made when the sleep begins and CONTROL.ended when it ends
    full                   every write fails with ENOSPC
    read-only              every create fails with EROFS
Runs in the foreground until unmounted.
"""
import errno
import os
import sys
import threading
import time

import fusepy as fuse


class StallFs(fuse.Operations):
    def __init__(self, backing, control):
        self.backing = backing
        self.control = control
        self.mode = ["ok"]
        self.control_mtime = None
        self.flushes = 0
        self.guard = threading.Lock()

    def _path(self, path):
        return os.path.join(self.backing, path.lstrip("/"))

    def _read_control(self):
        try:
            mtime = os.stat(self.control).st_mtime_ns
        except FileNotFoundError:
            return
        if mtime == self.control_mtime:
            return
        self.control_mtime = mtime
        with open(self.control) as f:
            words = f.read().split()
        if words:
            self.mode = words
            self.flushes = 0

    def _delay_of_this_flush(self):
        with self.guard:
            self._read_control()
            self.flushes += 1
            if self.mode[0] == "every" and self.flushes % int(self.mode[1]) == 0:
                return float(self.mode[2]), False
            if self.mode[0] == "stall":
                seconds = float(self.mode[1])
                self.mode = ["ok"]
                return seconds, True
        return 0.0, False

    # What is and what holds.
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
        # Honest even when "full": like a quota that statfs does not show, so
        # that the write itself meets ENOSPC (a statfs that said no room would
        # have the run stop before the file, at the reserve).
        return {key: getattr(st, key) for key in keys}

    # Changes.
    def create(self, path, mode, fi=None):
        with self.guard:
            self._read_control()
            if self.mode[0] == "read-only":
                raise fuse.FuseOSError(errno.EROFS)
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, mode)

    def open(self, path, flags):
        return os.open(self._path(path), flags & ~os.O_NOFOLLOW | os.O_CLOEXEC)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        if self.mode[0] == "full":
            raise fuse.FuseOSError(errno.ENOSPC)
        return os.pwrite(fh, data, offset)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def flush(self, path, fh):
        seconds, once = self._delay_of_this_flush()
        if seconds > 0:
            if once:
                open(self.control + ".started", "w").close()
            time.sleep(seconds)  # the injected delay
            if once:
                open(self.control + ".ended", "w").close()
        return 0

    def fsync(self, path, datasync, fh):
        os.fsync(fh)
        return 0

    def release(self, path, fh):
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
    backing, mountpoint, control = sys.argv[1:4]
    fuse.FUSE(StallFs(os.path.abspath(backing), os.path.abspath(control)), mountpoint,
              foreground=True, nothreads=False, use_ino=True, fsname="stall_fs")


if __name__ == "__main__":
    main()
