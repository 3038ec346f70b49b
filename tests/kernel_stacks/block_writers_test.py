#!/usr/bin/env python3
"""The kernel's account of who wrote (--kernel-stacks), as root, on a folder of a disk's file system,
with a neighbour named nightly-backup (a copy of dd) writing beside this probe's own writes.

    block_writers_test.py PROBE direct      the neighbour writes with O_DIRECT and fsync: the block
                                            layer names it, with about its bytes and their time on
                                            the device; the probe's own direct writes are set apart
    block_writers_test.py PROBE write-back  the neighbour writes buffered and the flusher writes its
                                            pages (sync -f): the bytes go to the neighbour, not to a
                                            kworker, and the probe's own flushed pages to the probe

Exit 77, with the reason, where it cannot be tried: not root, no kernel BTF, Zarvel built without the
kernel stacks, no folder on a disk's file system, no dd; for write-back also a kernel without the
write-back tracepoints (which the probe must then say).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

MIB = 1 << 20
NEIGHBOUR_MIB = 96
OWN_MIB = 32
NOT_BUILT = "built without kernel stacks"
NO_WRITEBACK = "none of the tracepoints writeback:"
NOT_A_DISK = {"tmpfs", "ramfs", "overlay", "overlayfs", "nfs", "nfs4", "fuse", "fuseblk", "9p", "virtiofs",
              "cifs", "smb3", "squashfs"}


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def may_trace():
    """CAP_SYS_ADMIN, or CAP_BPF and CAP_PERFMON, in this process's effective set (root's as a rule)."""
    with open("/proc/self/status") as status:
        effective = next(int(line.split()[1], 16) for line in status if line.startswith("CapEff:"))
    return bool(effective & (1 << 21)) or (effective & (3 << 38)) == (3 << 38)


def file_system_type(path):
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", path], capture_output=True, text=True)
    return out.stdout.strip()


def disk_folder():
    """A fresh folder on a disk's file system: /var/tmp, else the build folder, else /tmp."""
    for base in ("/var/tmp", os.getcwd(), "/tmp"):
        if os.path.isdir(base) and file_system_type(base) not in NOT_A_DISK | {""}:
            return tempfile.mkdtemp(prefix="zarvel-writers-", dir=base), file_system_type(base)
    skip("no folder on a disk's file system (/var/tmp, the build folder and /tmp are " +
         ", ".join(file_system_type(b) or "unknown" for b in ("/var/tmp", os.getcwd(), "/tmp")) + ")")


class Probe:
    def __init__(self, probe, folder):
        self.process = subprocess.Popen([probe, folder], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=dict(os.environ, LC_ALL="C"))
        self.lacks = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                self.process.wait(timeout=30)
                fail("the probe ended before it was ready (status %r): %s" % (self.process.returncode,
                                                                             self.process.stderr.read()))
            line = line.rstrip("\n")
            if line.startswith("refused: "):
                self.process.wait(timeout=30)
                if NOT_BUILT in line:
                    skip("this Zarvel was built without the kernel stacks")
                fail("as root the kernel program was refused: " + line)
            if line.startswith("lacks: "):
                self.lacks.append(line[len("lacks: "):])
            if line.startswith("ready "):
                self.pid = int(line.split()[1])
                return

    def ask(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().rstrip("\n")
        if not answer:
            fail("the probe gave no answer to %r: %s" % (line, self.process.stderr.read()))
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


def neighbour(folder, scratch, direct):
    """nightly-backup writes NEIGHBOUR_MIB into the folder and ends; its pid."""
    dd = shutil.which("dd")
    if not dd:
        skip("no dd to write as the neighbour")
    named = os.path.join(scratch, "nightly-backup")
    shutil.copy(dd, named)
    command = [named, "if=/dev/zero", "of=" + os.path.join(folder, "backup.raw"), "bs=1M",
               "count=%d" % NEIGHBOUR_MIB] + (["oflag=direct", "conv=fsync"] if direct else [])
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    _, err = process.communicate(timeout=240)
    if process.returncode != 0:
        fail("the neighbour %r ended with %d: %s" % (command, process.returncode, err))
    return process.pid


def check_account(account, probe, backup_pid, flushed):
    if account is None:
        fail("no account for the folder's disks")
    named = [w for w in account["writers"] if w["pid"] == backup_pid]
    if not named or named[0]["command"] != "nightly-backup":
        fail("the neighbour %d is not named nightly-backup: %r" % (backup_pid, account["writers"][:8]))
    backup = named[0]
    # Its own bytes, each once: a request the driver requeued (a full virtio queue) is issued again
    # but counted at its first issue; no one else's.
    if not NEIGHBOUR_MIB * MIB * 0.95 <= backup["bytes"] <= NEIGHBOUR_MIB * MIB * 1.03:
        fail("the neighbour wrote %d MiB, the account says %.1f MiB" % (NEIGHBOUR_MIB, backup["bytes"] / MIB))
    if backup["requests"] < 1:
        fail("the neighbour's bytes came in no request: %r" % backup)
    if flushed and backup["flushed_bytes"] < NEIGHBOUR_MIB * MIB * 0.9:
        fail("of the neighbour's %.1f MiB the flusher wrote only %.1f MiB for it: the rest went to the flusher? %r"
             % (backup["bytes"] / MIB, backup["flushed_bytes"] / MIB, account["writers"][:8]))
    if not any(lack.startswith("This kernel has no block:block_rq_complete") for lack in probe.lacks) and \
            backup["device_seconds"] <= 0:
        fail("the neighbour's requests took no time on the device: %r" % backup)
    if any(w["pid"] == probe.pid for w in account["writers"]):
        fail("this process %d is counted among the others: %r" % (probe.pid, account["writers"][:8]))
    if account["own_bytes"] < OWN_MIB * MIB * 0.95:
        fail("the probe's own %d MiB were not set apart: own_bytes %.1f MiB" % (OWN_MIB, account["own_bytes"] / MIB))
    if account["all_bytes"] < backup["bytes"] + account["own_bytes"]:
        fail("all bytes %d are fewer than the neighbour's and our own: %r" % (account["all_bytes"], account))
    others = account["others"]
    if others["source"] != "kernel":
        fail("the others are not from the kernel: %r" % others)
    if len(others["writers"]) > 5:
        fail("more than five others named: %r" % others["writers"])
    # Under a machine's other load someone else may write more; the neighbour is among the five largest.
    top = [w for w in others["writers"] if w["pid"] == backup_pid]
    if not top:
        fail("the neighbour is not among the five largest: %r" % others["writers"])
    if abs(top[0]["share"] - backup["bytes"] / account["all_bytes"]) > 1e-6:
        fail("the neighbour's share %r is not its part of all bytes" % top[0]["share"])
    print("the kernel's account: nightly-backup[%d] %.1f MiB (%.0f %%, %d requests, %.3f s on the device, %.1f MiB "
          "by the flusher); this process's own %.1f MiB set apart; the others: %s" % (
              backup_pid, backup["bytes"] / MIB, 100 * top[0]["share"], backup["requests"],
              backup["device_seconds"], backup["flushed_bytes"] / MIB, account["own_bytes"] / MIB,
              ", ".join("%s[%d] %.1f MiB" % (w["command"], w["pid"], w["write_bytes"] / MIB)
                        for w in others["writers"])))


def direct(probe_path, folder, scratch):
    probe = Probe(probe_path, folder)
    try:
        if probe.ask("mark") != "marked":
            fail("the probe did not mark the window")
        backup_pid = neighbour(folder, scratch, direct=True)
        if probe.ask("write direct %d" % OWN_MIB) != "wrote":
            fail("the probe could not write its own file")
        account = json.loads(probe.ask("account"))
        check_account(account, probe, backup_pid, flushed=False)
    finally:
        probe.close()


def write_back(probe_path, folder, scratch):
    probe = Probe(probe_path, folder)
    try:
        if any(NO_WRITEBACK in lack for lack in probe.lacks):
            skip("this kernel lacks the write-back tracepoints, and says so: " + " ".join(probe.lacks))
        if probe.ask("mark") != "marked":
            fail("the probe did not mark the window")
        backup_pid = neighbour(folder, scratch, direct=False)
        if probe.ask("write buffered %d" % OWN_MIB) != "wrote":
            fail("the probe could not write its own file")
        # syncfs: the file system's flusher writes the dirty pages, ours and the neighbour's.
        synced = subprocess.run(["sync", "-f", os.path.join(folder, "backup.raw")], capture_output=True, text=True,
                                timeout=240)
        if synced.returncode != 0:
            fail("sync -f ended with %d: %s" % (synced.returncode, synced.stderr))
        account = json.loads(probe.ask("account"))
        check_account(account, probe, backup_pid, flushed=True)
    finally:
        probe.close()


def main():
    probe, case = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0 or not may_trace():
        skip("not root with CAP_BPF and CAP_PERFMON: the kernel program needs them (CI runs these as root)")
    if not os.path.exists("/sys/kernel/btf/vmlinux"):
        skip("this kernel has no BTF (/sys/kernel/btf/vmlinux), which the kernel program is loaded against")
    folder, _ = disk_folder()
    # The neighbour's program beside the build, where programs run: /tmp may be mounted noexec.
    scratch = tempfile.mkdtemp(prefix="zarvel-neighbour-", dir=os.getcwd())
    try:
        {"direct": lambda: direct(probe, folder, scratch),
         "write-back": lambda: write_back(probe, folder, scratch)}[case]()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
