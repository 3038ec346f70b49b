#!/usr/bin/env python3
"""The phases against a file system that is known to be slow where it is told to be.

    phases_fuse_test.py ZARVEL

For each case a FUSE file system (delay_fs.py) delays every 10th call of one
kind on the test files, and `zarvel --no-window --count 100 --json` runs in
it. The file system writes down each delay it made; then:
  - a delayed flush (the close), write, or fsync (with --sync) makes its
    sample a stall whose largest phase is the close, the write or the flush,
    holding at least the time slept;
  - a delayed release, which the kernel sends after the close, leaves the
    samples alone and makes the file's delete slow: the delete waits for the
    release to end. Each such delete is a slow delete.
Needs root and FUSE; exits 77 (skipped) otherwise. Every wait is on a
condition with a deadline; the file systems are unmounted and their
processes waited for by their pid.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable if sys.executable.startswith("/usr/") else "/usr/bin/python3"
EVERY = 10
SAMPLES = 100
# Each delay is this many times the median of a run without delays in the
# same file system (a flush to the disk takes its time), and at least 50 ms.
DELAY_OVER_MEDIAN = 30
LEAST_DELAY = 0.05

# The delayed call, zarvel's options, and the phase that must hold the delay
# (None: the delete).
CASES = [
    ("flush", [], "close"),
    ("write", [], "write"),
    ("fsync", ["--sync"], "flush"),
    ("release", [], None),
]


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def step(message):
    print("ok: " + message, flush=True)


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            fail("gave up after %g s waiting for %s" % (seconds, what))
        time.sleep(0.02)


class Mount:
    def __init__(self, work, name, operation, every, delay):
        self.backing = os.path.join(work, name + "-backing")
        self.point = os.path.join(work, name)
        self.done = os.path.join(work, name + ".done")
        self.err = os.path.join(work, name + ".err")
        os.mkdir(self.backing)
        os.mkdir(self.point)
        open(self.done, "w").close()
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(HERE, "delay_fs.py"), self.backing, self.point, operation, str(every),
             str(delay), self.done], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(self.err, "w"))
        deadline = time.monotonic() + 20
        while not os.path.ismount(self.point):
            if self.process.poll() is not None:
                with open(self.err) as f:
                    skip("the FUSE file system could not be mounted here: " + f.read()[-300:])
            if time.monotonic() > deadline:
                self.close()
                fail("the FUSE file system did not mount in 20 s")
            time.sleep(0.02)

    def delays(self):
        """(operation, sample number, seconds slept) for each delay made."""
        found = []
        with open(self.done) as f:
            for line in f:
                operation, name, slept = line.split()
                found.append((operation, int(name[3:-4]), float(slept)))
        return found

    def close(self):
        subprocess.run(["fusermount", "-u", self.point], stderr=subprocess.DEVNULL)
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)


def run_zarvel(zarvel, folder, options, samples=SAMPLES):
    done = subprocess.run([zarvel, "--no-window", "--count", str(samples), "--json", "--size", "1", *options,
                           folder], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=240,
                          env=dict(os.environ, LC_ALL="C"))
    if done.returncode != 0:
        fail("zarvel %s ended with status %d: %s" % (" ".join(options), done.returncode, done.stderr[-500:]))
    return json.loads(done.stdout)


def check_phase(operation, phase, summary, delays):
    by_number = {s["sample"]: s for s in summary["largest"]}
    for _, number, slept in delays:
        sample = by_number.get(number)
        if sample is None:
            fail("%s: sample %d, delayed %.3f s, is not among the largest" % (operation, number, slept))
        if sample["cause"] is None:
            fail("%s: sample %d, delayed %.3f s, is no stall: %r" % (operation, number, slept, sample))
        phases = sample["phases"]
        if phases[phase] is None or phases[phase] < slept:
            fail("%s: sample %d slept %.3f s, its %s phase holds %r" % (operation, number, slept, phase,
                                                                       phases[phase]))
        largest = max((value or 0, name) for name, value in phases.items())[1]
        if largest != phase:
            fail("%s: sample %d's largest phase is %s, not %s: %r" % (operation, number, largest, phase, phases))
        total = sum(value or 0 for value in phases.values())
        if abs(total - sample["seconds"]) > 1e-6 * sample["seconds"]:
            fail("%s: sample %d's phases add up to %g, not %g" % (operation, number, total, sample["seconds"]))
    step("%s: each of the %d delayed samples is a stall, its largest phase the %s, holding the %.0f ms slept"
         % (operation, len(delays), phase, 1e3 * min(d[2] for d in delays)))


def check_delete(summary, delays):
    slow = {s["sample"]: s for s in summary["slow_deletes"]["list"]}
    by_number = {s["sample"]: s for s in summary["largest"]}
    for _, number, slept in delays:
        entry = slow.get(number)
        if entry is None:
            fail("release: the delete of sample %d, whose release slept %.3f s, is no slow delete: %r"
                 % (number, slept, summary["slow_deletes"]))
        # The release begins at the close; the delete, a few pumps later,
        # waits for what is left of it: half of it at least.
        if entry["delete_seconds"] < slept / 2:
            fail("release: the delete of sample %d took %g s, its release slept %.3f s"
                 % (number, entry["delete_seconds"], slept))
        if entry["seconds"] >= slept / 2:
            fail("release: sample %d took %g s; its release, after the close, should not be in it"
                 % (number, entry["seconds"]))
        if number in by_number and by_number[number]["delete_seconds"] != entry["delete_seconds"]:
            fail("release: sample %d's delete_seconds differ between largest and slow_deletes" % number)
    step("release: each of the %d delayed releases made its file's delete slow (%.0f ms and more), "
         "the samples untouched; %d slow deletes in all, median delete %.3f ms"
         % (len(delays), 1e3 * min(slow[d[1]]["delete_seconds"] for d in delays),
            summary["slow_deletes"]["count"], 1e3 * summary["slow_deletes"]["median_seconds"]))


def main():
    if len(sys.argv) != 2:
        fail("usage: phases_fuse_test.py ZARVEL")
    zarvel = sys.argv[1]
    if os.geteuid() != 0:
        skip("mounting a FUSE file system for the test takes root here")
    if not os.path.exists("/dev/fuse"):
        skip("/dev/fuse is missing")
    if shutil.which("fusermount") is None:
        skip("fusermount is missing (the fuse package)")
    try:
        import fusepy  # noqa: F401
    except ImportError:
        skip("python3-fusepy is missing (scripts/install-deps --test)")
    work = tempfile.mkdtemp(prefix="zarvel-phases-fuse-")
    mounts = []
    try:
        for operation, options, phase in CASES:
            # The same file system without delays first: how long a sample takes there.
            mount = Mount(work, operation + "-calm", operation, 10 ** 9, 0)
            mounts.append(mount)
            calm = run_zarvel(zarvel, mount.point, options, 30)
            mount.close()
            mounts.remove(mount)
            delay = max(LEAST_DELAY, DELAY_OVER_MEDIAN * calm["median"])
            if delay > 2:
                fail("%s: a median of %g s without delays here: too slow to test" % (operation, calm["median"]))

            mount = Mount(work, operation, operation, EVERY, delay)
            mounts.append(mount)
            summary = run_zarvel(zarvel, mount.point, options)
            delays = mount.delays()
            # A release that reaches the file system after the file's unlink
            # finds it under a hidden name, and is not delayed: how many do is
            # the machine's (one or two here, two of ten under a load of 50).
            # Each release that was delayed must make its delete slow.
            least = 1 if operation == "release" else SAMPLES // EVERY
            if not least <= len(delays) <= SAMPLES // EVERY:
                fail("%s: the file system made %d delays, not %d to %d" % (operation, len(delays), least,
                                                                          SAMPLES // EVERY))
            if summary["samples"] != SAMPLES:
                fail("%s: %d samples, not %d" % (operation, summary["samples"], SAMPLES))
            if delay < 10 * summary["median"]:
                fail("%s: a median of %g s here: the delay of %g s is too short to tell" % (operation,
                                                                                              summary["median"], delay))
            if phase:
                check_phase(operation, phase, summary, delays)
            else:
                check_delete(summary, delays)
            mount.close()
            mounts.remove(mount)
    finally:
        for mount in mounts:
            mount.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
