#!/usr/bin/env python3
"""--kernel-stacks on this machine's kernel, as root, on a folder of a disk's file system.

    kernel_stacks_test.py ZARVEL recorded      a --sync run records its sleeps: stacks that
                                               name kernel functions, a flush among them, and
                                               who woke them, in the JSON and in the terminal's
                                               summary
    kernel_stacks_test.py ZARVEL not-permitted with every capability dropped (setpriv), it says
                                               once what it needs and the run is as without it

Exit 77, with the reason, where it cannot be tried: not root, Zarvel built without the kernel
stacks, no folder on a disk's file system, no setpriv.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

NEED = "Kernel stacks need root or CAP_BPF and CAP_PERFMON; the run goes on without them."
NOT_KEPT = "(stack not kept)"
NOT_BUILT = "built without kernel stacks"
# File systems in memory, or served from elsewhere: no disk's flush to see.
NOT_A_DISK = {"tmpfs", "ramfs", "overlay", "overlayfs", "nfs", "nfs4", "fuse", "fuseblk", "9p", "virtiofs",
              "cifs", "smb3", "squashfs"}
FUNCTION = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")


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
            return tempfile.mkdtemp(prefix="zarvel-kstacks-", dir=base), file_system_type(base)
    skip("no folder on a disk's file system (/var/tmp, the build folder and /tmp are " +
         ", ".join(file_system_type(b) or "unknown" for b in ("/var/tmp", os.getcwd(), "/tmp")) + ")")


def run(command, timeout=120):
    env = dict(os.environ, LC_ALL="C")
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)


def recorded(zarvel, folder, fstype):
    out = run([zarvel, "--no-window", "--kernel-stacks", "--sync", "--time", "1", "--json", folder])
    if NOT_BUILT in out.stderr:
        skip("this Zarvel was built without the kernel stacks")
    if out.returncode != 0:
        fail("the run ended with status %d: %s" % (out.returncode, out.stderr))
    if NEED in out.stderr or "could not be loaded" in out.stderr:
        fail("as root the kernel stacks were refused: " + out.stderr)
    summary = json.loads(out.stdout)
    stacks, sleeps = summary["kernel_stacks"], summary["kernel_sleeps"]
    if not stacks or sleeps is None or sleeps["sleeps"] < 1:
        fail("no sleep recorded in %d samples with --sync on %s: %s" % (summary["samples"], fstype, out.stdout))
    # A sleep whose stack met another's in the stack map's bucket keeps no
    # stack: such sleeps make one place, "(stack not kept)", that holds the
    # lesser part of the time.
    not_kept = [row for row in stacks if row["frames"] == [NOT_KEPT]]
    for row in stacks:
        if row not in not_kept and (not row["frames"] or not all(FUNCTION.match(f) for f in row["frames"])):
            fail("a place not named by kernel functions: %r" % row)
    if len(not_kept) > 1 or sum(row["seconds"] for row in not_kept) * 2 > sum(row["seconds"] for row in stacks):
        fail("the stacks not kept are not one place holding the lesser part of the time: %r" % not_kept)
        if not (row["seconds"] >= 0 and row["count"] >= 1):
            fail("a place without its time or count: %r" % row)
    seconds = [row["seconds"] for row in stacks]
    if seconds != sorted(seconds, reverse=True):
        fail("the places are not longest first: %r" % seconds)
    if abs(sum(r["count"] for r in stacks) - sleeps["sleeps"]) > 0 and len(stacks) < 100:
        fail("the places' counts %d are not the sleeps %d" % (sum(r["count"] for r in stacks), sleeps["sleeps"]))
    if not 0 < sleeps["seconds"] <= summary["seconds"]:
        fail("the sleeps' time %r does not fit the run's %r" % (sleeps["seconds"], summary["seconds"]))
    frames = [f for row in stacks for f in row["frames"]]
    if not any("sync" in f or "flush" in f or "jbd2" in f or "writeback" in f or "wait" in f for f in frames):
        fail("no frame of a flush among %r" % frames)
    # Who woke them: every sleep ends with a wakeup, so the places that hold most of the time name a waker,
    # an interrupt or a thread, and none is named by an empty text. On an idle machine a wakeup is handed to
    # the sleeper's idle CPU by an interprocessor interrupt, whose current task is the idle one: a waker taken
    # there is pid 0, whoever woke the thread, and the places went without one.
    woken = [row for row in stacks if row["waker"] is not None]
    if any(not isinstance(row["waker"], str) or not row["waker"].strip() for row in woken):
        fail("a waker named by an empty text: %r" % woken)
    if any(row["waker"].startswith("swapper") for row in woken):
        fail("an idle task named as a waker, where it wakes only from an interrupt: %r" % woken)
    total = sum(row["seconds"] for row in stacks)
    if sum(row["seconds"] for row in woken) * 2 < total:
        fail("the places with a waker hold %.4f s of the %.4f s asleep: %r" % (
            sum(row["seconds"] for row in woken), total, [(row["frames"][0], row["waker"]) for row in stacks]))
    print("recorded on %s: %d sleeps, %.4f s inside %d samples; %d places; the longest: %s, %.4f s in %d, woken "
          "by %s; the wakers: %s" % (
              fstype, sleeps["sleeps"], sleeps["seconds"], summary["samples"], len(stacks),
              " <- ".join(stacks[0]["frames"]), stacks[0]["seconds"], stacks[0]["count"], stacks[0]["waker"],
              sorted({row["waker"] for row in woken})))

    text = run([zarvel, "--no-window", "--kernel-stacks", "--sync", "--count", "50", folder])
    if text.returncode != 0:
        fail("the run for its summary ended with status %d: %s" % (text.returncode, text.stderr))
    if "where it slept (kernel stacks): " not in text.stdout:
        fail("the terminal's summary has no table of where it slept:\n" + text.stdout)
    if not re.search(r"\n    slept [0-9.]+ (us|ms|s) in [A-Za-z_]", text.stdout):
        fail("no largest sample carries its frames:\n" + text.stdout)
    if " <- " not in text.stdout:
        fail("the C locale's summary does not write the frames' arrow as <-:\n" + text.stdout)
    if not re.search(r"\n  [0-9.]+ (us|ms|s)  [0-9,]+ sleeps?  [A-Za-z_].*, woken by \S", text.stdout):
        fail("no place in the terminal's table says who woke it:\n" + text.stdout)


def keys(value):
    """The JSON's shape: its keys, nested, without the values; a list by its first element."""
    if isinstance(value, dict):
        return {k: keys(v) for k, v in value.items()}
    if isinstance(value, list):
        return [keys(value[0])] if value else []
    return None


def same_shape(a, b):
    """Whether two JSON values have the same keys, nested; an empty list fits any list,
    since how many slow deletes or samples a list holds is the run's, not the format's."""
    if isinstance(a, dict) or isinstance(b, dict):
        return isinstance(a, dict) and isinstance(b, dict) and a.keys() == b.keys() and \
            all(same_shape(a[k], b[k]) for k in a)
    if isinstance(a, list) or isinstance(b, list):
        return isinstance(a, list) and isinstance(b, list) and (not a or not b or same_shape(a[0], b[0]))
    return True


def not_permitted(zarvel, folder):
    setpriv = shutil.which("setpriv")
    if not setpriv:
        skip("no setpriv to drop the capabilities with")
    drop = [setpriv, "--inh-caps=-all", "--bounding-set=-all", "--"]
    without = run(drop + [zarvel, "--no-window", "--count", "20", "--json", folder])
    if without.returncode != 0:
        fail("without capabilities and without --kernel-stacks the run ended with %d: %s" %
             (without.returncode, without.stderr))
    asked = run(drop + [zarvel, "--no-window", "--kernel-stacks", "--count", "20", "--json", folder])
    if NOT_BUILT in asked.stderr:
        skip("this Zarvel was built without the kernel stacks")
    if asked.returncode != 0:
        fail("without capabilities the run ended with status %d: %s" % (asked.returncode, asked.stderr))
    if asked.stderr.count(NEED) != 1 or asked.stderr.strip() != "zarvel: " + NEED:
        fail("it did not say once, and only, what it needs: %r" % asked.stderr)
    a, b = json.loads(asked.stdout), json.loads(without.stdout)
    if a["kernel_stacks"] is not None or a["kernel_sleeps"] is not None:
        fail("stacks were recorded without the permission: %r" % a["kernel_stacks"])
    if a["samples"] != 20 or a["ended"] != "count" or a["error"] is not None:
        fail("the run did not go on as asked: %r" % a)
    if not same_shape(a, b):
        fail("the JSON differs from a run without --kernel-stacks:\n%r\n%r" % (keys(a), keys(b)))
    text = run(drop + [zarvel, "--no-window", "--kernel-stacks", "--count", "20", folder])
    if text.returncode != 0 or "where it slept" in text.stdout or text.stderr.count(NEED) != 1:
        fail("the terminal's run without the permission: status %d\n%s\n%s" % (text.returncode, text.stdout,
                                                                              text.stderr))
    print("without capabilities: said once what it needs; the run and its JSON as without --kernel-stacks")


def main():
    zarvel, case = sys.argv[1], sys.argv[2]
    if os.geteuid() != 0 or not may_trace():
        skip("not root with CAP_BPF and CAP_PERFMON: the kernel program needs them (CI runs these as root)")
    folder, fstype = disk_folder()
    try:
        {"recorded": lambda: recorded(zarvel, folder, fstype),
         "not-permitted": lambda: not_permitted(zarvel, folder)}[case]()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
