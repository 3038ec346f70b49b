#!/usr/bin/env python3
"""The probe as a fleet runs it, on loopback only, every wait bounded by a deadline.

    probe_test.py ZARVEL prometheus   a real Prometheus scrapes the probe every second: its
                                      quantiles agree with the probe's own, injected stalls
                                      are counted, under the reason the probe's JSON gives
                                      them, a 5 s stall shows while it lasts; SIGTERM
    probe_test.py ZARVEL faults       a full, a read-only and a removed folder are counted
                                      while the others go on; a port in use and an address
                                      not this machine's; SIGHUP
    probe_test.py ZARVEL deletes      every tenth release takes 20 ms: no slow delete at
                                      --stall-floor 50ms, about one in ten at 1ms, as the
                                      run's own slow deletes judge them

A folder behind stall_fs.py (FUSE) takes the faults, one behind ../fuse/delay_fs.py the slow
releases; exit 77 when FUSE cannot be had here.
Everything started is stopped by its pid.
"""
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable if sys.executable.startswith("/usr/") else "/usr/bin/python3"
BOUNDS = [25e-6 * 2 ** k for k in range(21)]
# zarvel_stalls_total's series of a folder: the asleep stalls by reason, the other causes without one.
REASONS = ("device", "writeback", "journal", "memory", "server", "unexplained")
OTHER_CAUSES = ("working", "waiting_for_cpu", "unexplained", "not_told_apart", "not_measured")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def step(message):
    print("ok: " + message, flush=True)


def poll(what, check, seconds=60, every=0.1):
    """check() until it gives something true, at most `seconds`; its last answer."""
    deadline = time.monotonic() + seconds
    while True:
        answer = check()
        if answer:
            return answer
        if time.monotonic() > deadline:
            fail("gave up after %g s waiting for %s (last: %r)" % (seconds, what, answer))
        time.sleep(every)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=10):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode()


def samples_of(text):
    """{(name, frozenset(labels)): value} of a /metrics text."""
    found = {}
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        m = re.match(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$', line)
        if not m:
            continue
        labels = frozenset(re.findall(r'([a-zA-Z_]+)="((?:[^"\\]|\\.)*)"', m.group(2) or ""))
        found[(m.group(1), labels)] = float(m.group(3))
    return found


def value(samples, name, **labels):
    wanted = set(labels.items())
    total = None
    for (n, ls), v in samples.items():
        if n == name and wanted <= set(ls):
            total = (total or 0) + v
    return total


def bucket_width(seconds):
    """The width of the doubling bucket that holds `seconds`."""
    for bound in BOUNDS:
        if seconds <= bound:
            return bound / 2 if bound > BOUNDS[0] else bound
    return math.inf


def bucket_index(seconds):
    """The index of the doubling bucket that holds `seconds` (its upper bound inclusive, as `le` is)."""
    for index, bound in enumerate(BOUNDS):
        if seconds <= bound:
            return index
    return len(BOUNDS)


class Harness:
    def __init__(self, zarvel):
        self.zarvel = zarvel
        self.work = tempfile.mkdtemp(prefix="zarvel-probe-")
        self.started = []  # (name, Popen)
        self.mounts = []

    def start(self, name, argv, **kwargs):
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                   stdout=open(os.path.join(self.work, name + ".out"), "w"),
                                   stderr=open(os.path.join(self.work, name + ".err"), "w"), **kwargs)
        self.started.append((name, process))
        return process

    def text(self, name, ext):
        with open(os.path.join(self.work, name + "." + ext)) as f:
            return f.read()

    def need_fuse(self):
        if not os.path.exists("/dev/fuse"):
            skip("/dev/fuse is missing: no FUSE file system to stall")
        try:
            import fusepy  # noqa: F401
        except ImportError:
            skip("python3-fusepy is missing (scripts/install-deps --test)")

    def wait_mounted(self, name, mountpoint, fs):
        deadline = time.monotonic() + 20
        while not os.path.ismount(mountpoint):
            if fs.poll() is not None:
                skip("the FUSE file system could not be mounted here: " + self.text("fs-" + name, "err")[-300:])
            if time.monotonic() > deadline:
                fail("the FUSE file system did not mount in 20 s")
            time.sleep(0.05)
        self.mounts.append(mountpoint)

    def fuse_folder(self, name):
        self.need_fuse()
        backing = os.path.join(self.work, name + "-backing")
        mountpoint = os.path.join(self.work, name)
        control = os.path.join(self.work, name + ".control")
        os.mkdir(backing)
        os.mkdir(mountpoint)
        with open(control, "w") as f:
            f.write("ok\n")
        fs = self.start("fs-" + name, [PYTHON, os.path.join(HERE, "stall_fs.py"), backing, mountpoint, control])
        self.wait_mounted(name, mountpoint, fs)
        return mountpoint, control

    def delay_folder(self, name, operation, every, seconds):
        """A folder behind delay_fs.py that delays every `every`th `operation` of a test file by `seconds`;
        the folder and the file where each delay made is written."""
        self.need_fuse()
        backing = os.path.join(self.work, name + "-backing")
        mountpoint = os.path.join(self.work, name)
        done = os.path.join(self.work, name + ".done")
        os.mkdir(backing)
        os.mkdir(mountpoint)
        open(done, "w").close()
        fs = self.start("fs-" + name, [PYTHON, os.path.join(HERE, "..", "fuse", "delay_fs.py"), backing, mountpoint,
                                        operation, str(every), str(seconds), done])
        self.wait_mounted(name, mountpoint, fs)
        return mountpoint, done

    def set_fault(self, control, line):
        # A new modification time each time, also within one clock tick.
        with open(control, "w") as f:
            f.write(line + "\n")
        stat = os.stat(control)
        os.utime(control, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1000))

    def probe(self, folders, *options):
        process = self.start("probe", [self.zarvel, "--serve", "0", *options, *folders],
                             env=dict(os.environ, LC_ALL="C"))
        line = poll("the probe's address on its standard error",
                    lambda: re.search(r"serving http://(127\.0\.0\.1:\d+)/metrics", self.text("probe", "err"))
                    or (process.poll() is not None and "ended: " + self.text("probe", "err")), 30)
        if isinstance(line, str):
            fail("the probe " + line)
        return process, "http://%s/metrics" % line.group(1)

    def stop(self, process, sig=signal.SIGTERM, seconds=60):
        if process.poll() is None:
            process.send_signal(sig)
        try:
            return process.wait(seconds)
        except subprocess.TimeoutExpired:
            fail("%d did not end within %d s of signal %d" % (process.pid, seconds, sig))

    def close(self):
        for name, process in reversed(self.started):
            if process.poll() is None and not name.startswith("fs-"):
                process.kill()
                process.wait(30)
        for mountpoint in self.mounts:
            subprocess.run(["fusermount", "-u", mountpoint], stderr=subprocess.DEVNULL)
        for name, process in self.started:
            if process.poll() is None:
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(10)
        shutil.rmtree(self.work, ignore_errors=True)


def own_files(folder):
    return [n for n in os.listdir(folder) if re.fullmatch(r"tmp\d+\.raw", n) or n.startswith(".zarvel")]


def scrape(url):
    return samples_of(get(url))


def asleep_by_reason(samples, folder):
    """{reason: value} of the folder's asleep stalls, once its zarvel_stalls_total has exactly the series it
    should: one a reason for cause "asleep", one without a reason for each other cause."""
    series = {}
    for (name, labels), v in samples.items():
        named = dict(labels)
        if name == "zarvel_stalls_total" and named.get("folder") == folder:
            series[(named.get("cause"), named.get("reason"))] = v
    wanted = {("asleep", r) for r in REASONS} | {(c, None) for c in OTHER_CAUSES}
    if set(series) != wanted:
        fail("zarvel_stalls_total of %s has the series %s, not %s" % (folder, sorted(series, key=str),
                                                                      sorted(wanted, key=str)))
    return {r: series[("asleep", r)] for r in REASONS}


def summaries(harness):
    return {d["folder"]: d for d in map(json.loads, harness.text("probe", "out").splitlines())}


def prometheus_case(h):
    prometheus = shutil.which("prometheus")
    if not prometheus:
        skip("Debian's prometheus is missing (scripts/install-deps --test)")
    fused, control = h.fuse_folder("fused")
    plain = os.path.join(h.work, "plain")
    os.mkdir(plain)
    probe, url = h.probe([fused, plain], "--every", "0.05", "--size", "64", "--json")
    target = urllib.parse.urlparse(url).netloc

    port = free_port()
    config = os.path.join(h.work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: zarvel\n    scrape_interval: 1s\n    scrape_timeout: 1s\n"
                "    static_configs:\n      - targets: ['%s']\n" % target)
    h.start("prometheus", [prometheus, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(h.work, "tsdb"),
                           "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"])
    api = "http://127.0.0.1:%d/api/v1/query?query=" % port

    def query(promql):
        try:
            answer = json.loads(get(api + urllib.parse.quote(promql)))
        except OSError:
            return None
        if answer.get("status") != "success":
            fail("Prometheus refused %s: %s" % (promql, answer))
        return {tuple(sorted(r["metric"].items())): float(r["value"][1]) for r in answer["data"]["result"]}

    def one(promql, **labels):
        found = query(promql) or {}
        for key, v in found.items():
            if set(labels.items()) <= set(key):
                return v
        return None

    poll("Prometheus to scrape the probe", lambda: one('up{job="zarvel"}') == 1, 60)
    step("Prometheus on 127.0.0.1:%d scrapes the probe at %s every second" % (port, target))

    # The reason label: the six asleep series of each folder from the first scrape on, and no other series with one.
    first = scrape(url)
    for folder in (fused, plain):
        asleep_by_reason(first, folder)
    for folder in (fused, plain):
        stored = query('zarvel_stalls_total{folder="%s",cause="asleep"}' % folder) or {}
        reasons = sorted(dict(key).get("reason") for key in stored)
        if reasons != sorted(REASONS):
            fail("Prometheus holds the asleep series of %s with the reasons %s, not %s" % (folder, reasons,
                                                                                             sorted(REASONS)))
    others = query('zarvel_stalls_total{cause!="asleep",reason!=""}')
    if others:
        fail("series of other causes with a reason in Prometheus: %s" % others)
    step("zarvel_stalls_total{cause=\"asleep\"} has a series for each reason %s in both folders from the start; "
         "the other causes none" % ", ".join(REASONS))

    # Stalls: every 4th close of the FUSE folder's files sleeps 0.15 s, a stall against a median of about 1 ms;
    # 20 of them, so that the p99 lies well inside their bucket (0.1024 to 0.2048 s), and not at its edge: a
    # sleep of 0.2 s plus the file's own few milliseconds under load crossed into the next bucket.
    poll("100 samples in each folder", lambda: (one('min(zarvel_samples_total)') or 0) >= 100, 60)
    before = one('sum(zarvel_stalls_total{folder="%s"})' % fused) or 0
    h.set_fault(control, "every 4 0.15")
    grown = poll("zarvel_stalls_total to grow by 20 in Prometheus",
                 lambda: (lambda v: v if v is not None and v >= before + 20 else None)(
                     one('sum(zarvel_stalls_total{folder="%s"})' % fused)), 90)
    h.set_fault(control, "ok")
    plain_stalls = one('sum(zarvel_stalls_total{folder="%s"})' % plain)
    step("injected stalls of 0.15 s: zarvel_stalls_total of the FUSE folder went from %g to %g (plain folder: %g)"
         % (before, grown, plain_stalls))

    # One stall of 5 s: the file in progress shows while it lasts, and scrapes are answered meanwhile.
    started, ended = control + ".started", control + ".ended"
    h.set_fault(control, "stall 5")
    poll("the 5 s stall to begin", lambda: os.path.exists(started), 30)
    # The folder's cycle waits in the stall: its counts now are those before it, and the first to grow is its own.
    before_stall = asleep_by_reason(scrape(url), fused)
    during = poll("a scrape of the probe's own during the stall, at 1 s or more",
                  lambda: (lambda v: v if v and v >= 1 else None)(
                      value(scrape(url), "zarvel_file_in_progress_seconds", folder=fused)), 10)
    if os.path.exists(ended):
        fail("the probe's scrape was answered only after the stall")
    poll("the 5 s stall to end", lambda: os.path.exists(ended), 30)
    after_stall = poll("the 5 s stall among the asleep stalls the probe counts",
                       lambda: (lambda now: now if sum(now.values()) > sum(before_stall.values()) else None)(
                           asleep_by_reason(scrape(url), fused)), 10)
    poll("a scrape after the stall",
         lambda: (lambda v: v is not None and v < 1)(one('zarvel_file_in_progress_seconds{folder="%s"}' % fused)), 10)
    in_progress = one('max_over_time(zarvel_file_in_progress_seconds{folder="%s"}[1m])' % fused)
    if in_progress is None or in_progress < 3:
        fail("zarvel_file_in_progress_seconds read %s at most during a 5 s stall, not 3 s or more" % in_progress)
    step("during a 5 s stall the probe answered a scrape with %.2f s in progress while it lasted; Prometheus read "
         "up to %.2f s" % (during, in_progress))

    # The quantiles against the probe's own figures, at the end: from the buckets' counts as Prometheus last
    # scraped them (every sample since the start, as the probe's own figures count them), in the same bucket or
    # the next, since histogram_quantile interpolates inside the bucket where the rank falls and the probe's
    # own figures are nearest-rank over the few samples it took after that scrape. The same over rate(…[10m]),
    # as a dashboard asks it, is reported beside them: rate() extrapolates each bucket's series on its own, and
    # with a tail of two or three samples that moves a p99 by several buckets.
    time_now = time.monotonic()
    poll("two more scrapes", lambda: time.monotonic() > time_now + 2.5, 10, 0.2)
    answers = {}
    for folder in (fused, plain):
        for q in (0.5, 0.99):
            counts = 'histogram_quantile(%g, zarvel_file_write_duration_seconds_bucket{folder="%s"})' % (q, folder)
            rated = ('histogram_quantile(%g, rate(zarvel_file_write_duration_seconds_bucket{folder="%s"}[10m]))'
                     % (q, folder))
            answers[(folder, q)] = (counts, one(counts), rated, one(rated))
    stored_reasons = {dict(key).get("reason"): v for key, v in (query(
        'sum by (reason) (zarvel_stalls_total{folder="%s",cause="asleep"})' % fused) or {}).items()}
    last = scrape(url)
    last_reasons = {folder: asleep_by_reason(last, folder) for folder in (fused, plain)}
    if h.stop(probe) != -signal.SIGTERM:
        fail("the probe did not end as SIGTERM does: status %s" % probe.returncode)
    own = summaries(h)
    for folder in (fused, plain):
        if own_files(folder):
            fail("SIGTERM left files in %s: %s" % (folder, own_files(folder)))
        figures = own[folder]
        for q, key in ((0.5, "median"), (0.99, "p99")):
            promql, answer, rated, rated_answer = answers[(folder, q)]
            width = bucket_width(figures[key])
            if answer is None or abs(bucket_index(answer) - bucket_index(figures[key])) > 1:
                fail("%s gave %s; the probe's own %s is %g, in a bucket %g wide, not in the same bucket or the next"
                     % (promql, answer, key, figures[key], width))
            step("%s = %.6f s; the probe's own %s %.6f s over %d samples (bucket %g s wide); over the rate: %s"
                 % (promql, answer, key, figures[key], figures["samples"], width, rated_answer))
    step("SIGTERM: the probe ended as the signal does and left no file of its own in either folder")

    # The reasons against the probe's own JSON. Its figures take in the samples after the last scrape too, so
    # each reason's series is at most the JSON's count; every injected stall (0.15 s and 5 s, the only samples
    # of 0.1 s or more in the FUSE folder, all before that scrape) is in its reason's series, as scraped and as
    # Prometheus stored it, under the reason the JSON gives it.
    for folder in (fused, plain):
        figures = own[folder]
        given = figures["stall_reasons"]
        if sorted(given) != sorted(REASONS):
            fail("the JSON's stall_reasons of %s has the ids %s" % (folder, sorted(given)))
        if sum(given.values()) != figures["stall_causes"]["asleep"]:
            fail("the JSON's stall_reasons of %s add up to %d, not its %d asleep stalls"
                 % (folder, sum(given.values()), figures["stall_causes"]["asleep"]))
        for r in REASONS:
            if last_reasons[folder][r] > given[r]:
                fail("zarvel_stalls_total{folder=\"%s\",reason=\"%s\"} read %g at the last scrape, more than the "
                     "%d of the probe's own JSON" % (folder, r, last_reasons[folder][r], given[r]))
    # The 20 stalls that zarvel_stalls_total grew by may hold a few of the machine's own, so about 20 of
    # 0.15 s: at least half of them.
    injected = [s for s in own[fused]["largest"] if s["seconds"] >= 0.1]
    long_one = [s for s in injected if s["seconds"] >= 4.5]
    if len(injected) - len(long_one) < 10 or len(long_one) != 1:
        fail("the JSON's largest samples of the FUSE folder hold %d of 0.1 s or more, %d of them 4.5 s or more; "
             "the stalls injected were about 20 of 0.15 s and one of 5 s" % (len(injected), len(long_one)))
    for s in injected:
        if (s["cause"] == "asleep") != (s["reason"] in REASONS):
            fail("in the JSON a stall has a reason when it is asleep and only then: %s" % s)
    if long_one[0]["cause"] != "asleep":
        fail("the 5 s stall, a sleep in the FUSE server, is not an asleep stall in the JSON: %s" % long_one[0])
    counted = {r: sum(1 for s in injected if s["reason"] == r) for r in REASONS}
    for r in REASONS:
        if last_reasons[fused][r] < counted[r] or stored_reasons.get(r, 0) < counted[r]:
            fail("the JSON gives %d injected stalls the reason %s; the probe's series read %g and Prometheus's %s"
                 % (counted[r], r, last_reasons[fused][r], stored_reasons.get(r)))
    long_reason = long_one[0]["reason"]
    if after_stall[long_reason] < before_stall[long_reason] + 1:
        fail("the 5 s stall's reason is %s in the JSON, but across it the probe's asleep series went from %s to %s"
             % (long_reason, before_stall, after_stall))
    step("the injected stalls' reasons in the JSON: %s; the FUSE folder's asleep series at the last scrape: %s, in "
         "Prometheus %s, the JSON's stall_reasons %s; the 5 s stall (%s) moved them from %s to %s"
         % ({r: n for r, n in counted.items() if n}, last_reasons[fused], stored_reasons,
            own[fused]["stall_reasons"], long_reason, before_stall, after_stall))


def faults_case(h):
    # A port in use, and an address that is not this machine's: said, status 2, nothing started.
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        for address, words in (("127.0.0.1:%d" % port, "the port is in use"),
                               ("192.0.2.1:%d" % port, "the address is not one of this machine's")):
            run = subprocess.run([h.zarvel, "--serve", address, h.work], capture_output=True, text=True, timeout=60,
                                 stdin=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C"))
            if run.returncode != 2 or words not in run.stderr or ("Cannot serve on " + address) not in run.stderr:
                fail("--serve %s gave status %d and %r" % (address, run.returncode, run.stderr))
            step("--serve %s: status 2, \"%s\"" % (address, run.stderr.strip()))

    fused, control = h.fuse_folder("fused")
    plain = os.path.join(h.work, "plain")
    gone = os.path.join(h.work, "gone")
    os.mkdir(plain)
    os.mkdir(gone)
    probe, url = h.probe([fused, plain, gone], "--every", "0.05", "--size", "64")
    if "a test file of 64 KiB in each of 3 folders every 0.05 s" not in h.text("probe", "err"):
        fail("the probe's first line does not count its three folders in words: %r" % h.text("probe", "err"))

    def samples(folder):
        return value(scrape(url), "zarvel_samples_total", folder=folder) or 0

    poll("samples in every folder", lambda: all(samples(f) >= 5 for f in (fused, plain, gone)), 60)
    faults = (("full", "full", os.strerror(28)), ("read-only", "read_only", os.strerror(30)))
    for done, (fault, kind, words) in enumerate(faults, 1):
        h.set_fault(control, fault)
        errors = poll("zarvel_errors_total{kind=%s} to grow" % kind,
                      lambda: (lambda v: v if v and v >= 3 else None)(
                          value(scrape(url), "zarvel_errors_total", folder=fused, kind=kind)), 60)
        plain_before = samples(plain)
        poll("the plain folder to go on meanwhile", lambda: samples(plain) >= plain_before + 5, 60)
        if words not in h.text("probe", "err"):
            fail("standard error does not say \"%s\": %s" % (words, h.text("probe", "err")))
        h.set_fault(control, "ok")
        fused_before = samples(fused)
        poll("the FUSE folder to take files again", lambda: samples(fused) > fused_before, 60)
        poll("standard error to say so", lambda: h.text("probe", "err").count("takes test files again") >= done, 10)
        step("a %s folder: zarvel_errors_total{kind=\"%s\"} reached %g while the other folders went on; standard "
             "error said \"%s\" and then that it takes files again" % (fault, kind, errors, words))

    shutil.rmtree(gone)
    errors = poll("zarvel_errors_total{kind=folder} to grow",
                  lambda: (lambda v: v if v and v >= 3 else None)(
                      value(scrape(url), "zarvel_errors_total", folder=gone, kind="folder")), 60)
    plain_before, fused_before = samples(plain), samples(fused)
    poll("the others to go on", lambda: samples(plain) > plain_before + 5 and samples(fused) > fused_before + 5, 60)
    step("a removed folder: zarvel_errors_total{kind=\"folder\"} reached %g; the others went on" % errors)
    if h.stop(probe, signal.SIGHUP) != -signal.SIGHUP:
        fail("the probe did not end as SIGHUP does: status %s" % probe.returncode)
    for folder in (fused, plain):
        if own_files(folder):
            fail("SIGHUP left files in %s: %s" % (folder, own_files(folder)))
    step("SIGHUP: the probe ended as the signal does and left no file of its own")


def deletes_case(h):
    # Every 10th release of a test file sleeps 20 ms; the delete waits for it. A release that reaches the file
    # system after the unlink finds the file under a hidden name and is not delayed, so the delays made are
    # counted from what the file system wrote down, not from the samples.
    samples_wanted = 100
    for floor, slow_ones in (("50ms", False), ("1ms", True)):
        folder, done = h.delay_folder("deletes-" + floor, "release", 10, 0.02)
        probe, url = h.probe([folder], "--every", "0.02", "--size", "64", "--json", "--stall-floor", floor)
        if "a test file of 64 KiB in 1 folder every 0.02 s" not in h.text("probe", "err"):
            fail("the probe's first line does not count its one folder in words: %r" % h.text("probe", "err"))
        poll("%d samples at --stall-floor %s" % (samples_wanted, floor),
             lambda: (value(scrape(url), "zarvel_samples_total", folder=folder) or 0) >= samples_wanted, 120)
        with open(done) as f:
            delays = sum(1 for line in f if line.startswith("release "))
        scraped = scrape(url)
        slow = value(scraped, "zarvel_slow_deletes_total", folder=folder)
        samples = value(scraped, "zarvel_samples_total", folder=folder)
        if h.stop(probe, signal.SIGINT) != 0:
            fail("the probe did not end with status 0 after SIGINT: %s" % probe.returncode)
        own = summaries(h)[folder]["slow_deletes"]
        if delays < 5:
            fail("the file system delayed %d releases in %d samples, not about one in ten" % (delays, samples))
        if own["floor_seconds"] != {"50ms": 0.05, "1ms": 0.001}[floor]:
            fail("the probe's summary judged its deletes by a floor of %s s at --stall-floor %s"
                 % (own["floor_seconds"], floor))
        if slow is None or slow > own["count"]:
            fail("zarvel_slow_deletes_total read %s, more than the %d slow deletes of the probe's own summary"
                 % (slow, own["count"]))
        if not slow_ones and (slow != 0 or own["count"] != 0):
            fail("at --stall-floor %s, with every delete under 50 ms, zarvel_slow_deletes_total read %g and the "
                 "summary counted %d" % (floor, slow, own["count"]))
        # A delayed release makes its delete slow against a median delete of a millisecond or so (the delete
        # waits for most of the release's 20 ms); a median pushed up by the machine's load may let a few pass,
        # and the machine's own slow deletes may add a few: about one in ten, not none and not every delete.
        if slow_ones and not max(3, (delays + 1) // 2) <= slow <= 2 * delays + 3:
            fail("at --stall-floor %s zarvel_slow_deletes_total read %g where %d releases were delayed 20 ms "
                 "(median delete %g s)" % (floor, slow, delays, own["median_seconds"]))
        step("--stall-floor %s: %d of %d releases delayed 20 ms; zarvel_slow_deletes_total %g, the summary's "
             "%d, median delete %.3f ms" % (floor, delays, samples, slow, own["count"], 1e3 * own["median_seconds"]))


def stalls_case(h):
    """GET /stalls of the real program: 404 without --serve-stalls; with it, the stalls injected through a FUSE
    file system, each as the probe's own JSON gives its largest samples, and the metrics beside it unchanged."""
    plain = os.path.join(h.work, "plain")
    os.mkdir(plain)
    probe, url = h.probe([plain], "--every", "0.05", "--size", "64")
    stalls_url = url[:-len("/metrics")] + "/stalls"
    try:
        urllib.request.urlopen(stalls_url, timeout=10)
        fail("/stalls answered without --serve-stalls")
    except urllib.error.HTTPError as error:
        if error.code != 404:
            fail("/stalls without --serve-stalls answered %d, not 404" % error.code)
    h.stop(probe)
    step("without --serve-stalls, /stalls is 404")

    fused, control = h.fuse_folder("fused")
    probe, url = h.probe([fused], "--every", "0.05", "--size", "64", "--json", "--serve-stalls")
    stalls_url = url[:-len("/metrics")] + "/stalls"
    if "/metrics and /stalls;" not in h.text("probe", "err"):
        fail("standard error does not say that /stalls is served: " + h.text("probe", "err"))
    h.set_fault(control, "every 4 0.15")
    answer = poll("/stalls to hold 5 stalls of 0.1 s or more",
                  lambda: (lambda a: a if len([s for s in a["stalls"] if s["seconds"] >= 0.1]) >= 5 else None)(
                      json.loads(get(stalls_url))), 90)
    h.set_fault(control, "ok")
    for s in answer["stalls"]:
        if s["folder"] != fused:
            fail("a stall of /stalls is not of the probed folder: %s" % s)
        if (s["cause"] == "asleep") != (s["reason"] is not None) or (s["reason"] is None) != (s["evidence"] is None):
            fail("a stall of /stalls has a reason and evidence when it is asleep and only then: %s" % s)
        if s["others"] is not None and not isinstance(s["others"].get("writers"), list):
            fail("a stall's others in /stalls has no list of writers: %s" % s)
    if len(answer["stalls"]) > 100:
        fail("/stalls holds %d stalls, more than its last 100" % len(answer["stalls"]))
    metrics = get(url)
    if "command=" in metrics:
        fail("the metrics have a command label beside /stalls")
    total = value(samples_of(metrics), "zarvel_stalls_total", folder=fused) or 0
    h.stop(probe)
    own = summaries(h)[fused]
    if total < len(answer["stalls"]):
        fail("zarvel_stalls_total read %g, fewer than the %d stalls of /stalls" % (total, len(answer["stalls"])))
    times = [s["time"] for s in answer["stalls"]]
    largest = {s["time"] for s in own["largest"] if s["cause"] is not None}
    injected = [s for s in answer["stalls"] if s["seconds"] >= 0.1]
    if not all(s["time"] in largest for s in injected):
        fail("the injected stalls of /stalls %s are not all among the probe's own largest stalls %s"
             % ([s["time"] for s in injected], sorted(largest)))
    step("with --serve-stalls, /stalls held %d stalls (%d injected of 0.15 s), from %s to %s; "
         "zarvel_stalls_total %g" % (len(times), len(injected), times[0], times[-1], total))


def main():
    zarvel, case = sys.argv[1], sys.argv[2]
    h = Harness(zarvel)
    try:
        {"prometheus": prometheus_case, "faults": faults_case, "deletes": deletes_case,
         "stalls": stalls_case}[case](h)
    finally:
        h.close()


if __name__ == "__main__":
    main()
