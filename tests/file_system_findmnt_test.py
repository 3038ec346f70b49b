#!/usr/bin/env python3
"""Holds what Zarvel says about a folder's file system against findmnt and lsblk.

Usage: file_system_findmnt_test.py PROBE            this machine's own folders
       file_system_findmnt_test.py PROBE --mounts   mounts of our own, as root

PROBE is tests/file_system_probe. For each folder, findmnt -T must name the
same file system type, mount point, source, folder of the file system (FSROOT)
and MAJ:MIN as the probe, the top one where several mounts are stacked on one
folder; the timing options the probe names must be among findmnt's, and
findmnt's sync, dirsync and noatime among the probe's; and where the probe
names a block device, lsblk must give it the same name, size, disk, model and
rotational flag.

With --mounts, in a mount namespace of its own (unshare -m, so that nothing
shows outside it and everything goes with it), the script mounts tmpfs, tmpfs
with blanks and a backslash in its names, tmpfs mounted sync, two tmpfs stacked
on one folder, bind mounts of a folder and of a folder in a tmpfs, a mount
hidden by a later one over its parent folder, and ext4 on a partition of a loop
device. Needs root, unshare and mount; skipped (77) without them. The loop
device is left out when none can be had.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True)


def probe(program, folder):
    output = run(program, folder).stdout
    fields = {}
    for line in output.splitlines():
        if line:
            key, _, value = line.partition("=")
            fields[key] = value
    return fields


def findmnt(folder):
    columns = "FSTYPE,TARGET,SOURCE,FSROOT,MAJ:MIN,OPTIONS"
    found = json.loads(run("findmnt", "-J", "-T", folder, "-o", columns).stdout)["filesystems"]
    # findmnt lists every mount stacked on the mount point; the last is the one on top.
    return found[-1]


def block_devices():
    listed = run("lsblk", "-J", "-l", "-b", "-o", "KNAME,MAJ:MIN,SIZE,ROTA,MODEL,PKNAME,TYPE", check=False)
    if listed.returncode != 0:
        return None
    return json.loads(listed.stdout)["blockdevices"]


def as_flag(value):
    """lsblk's ROTA: a boolean, or "0"/"1" in older versions."""
    if isinstance(value, bool):
        return "1" if value else "0"
    return str(value).strip()


class Checks:
    def __init__(self, program):
        self.program = program
        self.passed = 0
        self.failed = 0

    def expect(self, what, got, wanted):
        if got == wanted:
            return True
        print(f"  FAIL {what}: Zarvel says {got!r}, wanted {wanted!r}")
        self.failed += 1
        return False

    def folder(self, folder, hidden_by=None):
        """The probe against findmnt and lsblk for one folder. `hidden_by`: the mount point of a mount
        over a folder that holds a mount point findmnt would take, for a check against stat alone."""
        mine = probe(self.program, folder)
        failed_before = self.failed
        status = os.stat(folder)
        # A btrfs subvolume's st_dev is its own, not the mount's.
        if mine["type"] != "btrfs":
            self.expect(f"{folder}: MAJ:MIN against stat", mine["majmin"],
                        f"{os.major(status.st_dev)}:{os.minor(status.st_dev)}")
        if hidden_by:
            self.expect(f"{folder}: the mount on top", mine["target"], hidden_by)
            print(f"  {folder}: findmnt takes the longest mount point, {findmnt(folder)['target']}, "
                  f"which the mount on {hidden_by} hides")
        else:
            theirs = findmnt(folder)
            # findmnt appends the folder of the file system to the source of a bind mount: "/dev/vda[/srv]".
            source = theirs["source"]
            if theirs["fsroot"] not in (None, "/") and source.endswith("[" + theirs["fsroot"] + "]"):
                source = source[: -len(theirs["fsroot"]) - 2]
            for key, wanted in (("type", theirs["fstype"]), ("target", theirs["target"]), ("source", source),
                                ("root", theirs["fsroot"]), ("majmin", theirs["maj:min"])):
                self.expect(f"{folder}: {key} against findmnt", mine[key], wanted)
            options = theirs["options"].split(",")
            mine_options = mine["full"].split("; options: ")[1].split(";")[0].split(", ")
            for option in mine_options:
                if option not in ("strictatime", "none"):
                    self.expect(f"{folder}: {option} among findmnt's options", option in options, True)
            for option in ("sync", "dirsync", "noatime"):
                if option in options:
                    self.expect(f"{folder}: findmnt's {option} in the full text", option in mine_options, True)
        if "name" in mine:
            self.device(folder, mine)
        if self.failed == failed_before:
            self.passed += 1
            print(f"  ok {folder}: {mine['short']} | {mine['full']}")

    def device(self, folder, mine):
        devices = block_devices()
        if devices is None:
            print(f"  {folder}: lsblk cannot list the block devices here; the device is not checked")
            return
        by_number = {d["maj:min"]: d for d in devices}
        by_name = {d["kname"]: d for d in devices}
        mounted = by_number.get(mine["majmin"])
        if not self.expect(f"{folder}: {mine['majmin']} among lsblk's devices", mounted is not None, True):
            return
        self.expect(f"{folder}: device name against lsblk", mine["name"], mounted["kname"])
        self.expect(f"{folder}: device size against lsblk", mine["bytes"], str(mounted["size"]))
        disk = by_name.get(mounted["pkname"]) if mounted["type"] == "part" else mounted
        if disk is None:
            return
        self.expect(f"{folder}: disk against lsblk", mine["disk"], disk["kname"])
        self.expect(f"{folder}: disk size against lsblk", mine["disk_bytes"], str(disk["size"]))
        self.expect(f"{folder}: rotational against lsblk", mine["rotational"], as_flag(disk["rota"]))
        self.expect(f"{folder}: model against lsblk", mine["model"], (disk["model"] or "").strip())

    def close(self):
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def own_folders(program):
    checks = Checks(program)
    folders = ["/", os.getcwd(), tempfile.gettempdir(), os.path.expanduser("~"), "/proc", "/sys", "/dev"]
    if os.path.isdir("/dev/shm"):
        folders.append("/dev/shm")
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "a", "b"))
        os.symlink("a/b", os.path.join(work, "link"))
        folders += [work, os.path.join(work, "a", "b"), os.path.join(work, "link")]
        for folder in folders:
            if os.path.isdir(folder):
                checks.folder(folder)
    return checks.close()


def mount(*arguments):
    run("mount", *arguments)


def inside_namespace(program, work):
    """Runs in the namespace of its own: every mount here goes with it."""
    checks = Checks(program)
    mount("--make-rprivate", "/")
    loop = None

    def folder(*parts):
        path = os.path.join(work, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    try:
        mount("-t", "tmpfs", "zarvel-tmpfs", folder("tmpfs"))
        checks.folder(folder("tmpfs", "sub"))

        mount("-t", "tmpfs", "-o", "sync,dirsync,noatime", "zarvel-sync", folder("sync"))
        checks.folder(folder("sync"))

        mount("-t", "tmpfs", "my source", folder("with space"))
        checks.folder(folder("with space"))
        mount("-t", "tmpfs", "back\\slash", folder("back\\slash"))
        checks.folder(folder("back\\slash"))

        mount("--bind", folder("plain", "data"), folder("bind"))
        checks.folder(folder("bind"))
        mount("--bind", folder("tmpfs", "sub"), folder("tmpfs-bind"))
        checks.folder(folder("tmpfs-bind"))

        mount("-t", "tmpfs", "zarvel-lower", folder("stack"))
        mount("-t", "tmpfs", "zarvel-upper", folder("stack"))
        checks.folder(folder("stack", "x"))

        mount("-t", "tmpfs", "zarvel-hidden", folder("hide", "a"))
        mount("-t", "tmpfs", "zarvel-hidden-too", folder("hide", "a", "b"))
        mount("-t", "tmpfs", "zarvel-over", folder("hide"))
        checks.folder(folder("hide", "a", "b"), hidden_by=os.path.join(work, "hide"))

        loop = loop_device(work)
        if loop:
            checks.folder(folder("loop"))
    finally:
        if loop:
            run("umount", os.path.join(work, "loop"), check=False)
            run("losetup", "-d", loop, check=False)
    return checks.close()


def loop_device(work):
    """ext4 on the first partition of a loop device, mounted on work/loop; None when none can be had."""
    if not (shutil.which("losetup") and shutil.which("sfdisk") and shutil.which("mkfs.ext4")):
        print("  no loop device: losetup, sfdisk or mkfs.ext4 is missing")
        return None
    image = os.path.join(work, "plain", "disk.img")
    with open(image, "wb") as out:
        out.truncate(64 * 1024 * 1024)
    subprocess.run(["sfdisk", "-q", image], input="start=2048, type=83\n", text=True, check=True,
                   capture_output=True)
    attached = run("losetup", "-f", "--show", "-P", image, check=False)
    if attached.returncode != 0:
        print(f"  no loop device: {attached.stderr.strip()}")
        return None
    loop = attached.stdout.strip()
    partition = loop + "p1"
    # A kernel that reads no partition table itself is told of the partition by partx.
    if not os.path.exists(partition):
        run("partx", "-a", loop, check=False)
    for _ in range(50):
        if os.path.exists(partition):
            break
        time.sleep(0.1)
    made = run("mkfs.ext4", "-q", partition, check=False)
    if made.returncode != 0:
        print(f"  no loop device: {made.stderr.strip()}")
        run("losetup", "-d", loop, check=False)
        return None
    os.makedirs(os.path.join(work, "loop"), exist_ok=True)
    mount(partition, os.path.join(work, "loop"))
    return loop


def own_mounts(program):
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("mount"):
        print("SKIP: needs root, unshare and mount for a mount namespace of its own")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        inside = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                                 os.path.abspath(__file__), program, "--inside", work])
        return inside.returncode


def main():
    if len(sys.argv) == 2:
        return own_folders(sys.argv[1])
    if len(sys.argv) == 3 and sys.argv[2] == "--mounts":
        return own_mounts(sys.argv[1])
    if len(sys.argv) == 4 and sys.argv[2] == "--inside":
        return inside_namespace(sys.argv[1], sys.argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
