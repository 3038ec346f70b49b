#!/usr/bin/env python3
"""Native histograms as a real Prometheus scrapes and merges them, on loopback only.

    native_test.py ZARVEL

Three probes, each on its own FUSE file system (stall_fs.py) whose every close sleeps 5, 10
and 20 ms. One Prometheus with --enable-feature=native-histograms scrapes the three in
protobuf: the median of the sum of their rates is about the middle one's 10 ms, each probe's
own about its delay, and histogram_count is the probe's zarvel_samples_total. A second
Prometheus, without the feature, scrapes the same probes in text, the classic buckets.
Every wait is a poll of Prometheus's API with a deadline; exit 77 when FUSE cannot be had.
Everything started is stopped by its pid.
"""
import json
import os
import re
import shutil
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from probe_test import Harness, fail, free_port, get, poll, skip, step  # noqa: E402

DELAYS = (0.005, 0.010, 0.020)
RULES = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "prometheus", "zarvel.rules.yml")


def start_probe(h, name, folder):
    process = h.start(name, [h.zarvel, "--serve", "0", "--every", "0.05", "--size", "16", folder],
                      env=dict(os.environ, LC_ALL="C"))
    line = poll("the address of %s on its standard error" % name,
                lambda: re.search(r"serving http://(127\.0\.0\.1:\d+)/metrics", h.text(name, "err"))
                or (process.poll() is not None and "ended: " + h.text(name, "err")), 30)
    if isinstance(line, str):
        fail(name + " " + line)
    return line.group(1)


def start_prometheus(h, name, targets, native):
    port = free_port()
    config = os.path.join(h.work, name + ".yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "rule_files:\n  - '%s'\n" % RULES +
                "scrape_configs:\n  - job_name: zarvel\n    scrape_interval: 1s\n    scrape_timeout: 1s\n"
                "    static_configs:\n      - targets: [%s]\n" % ", ".join("'%s'" % t for t in targets))
    argv = [shutil.which("prometheus"), "--config.file=" + config,
            "--storage.tsdb.path=" + os.path.join(h.work, name + "-tsdb"),
            "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"]
    if native:
        argv.append("--enable-feature=native-histograms")
    h.start(name, argv)
    return "http://127.0.0.1:%d/api/v1/query?query=" % port


def query(api, promql):
    """{labels: (value or None, the native histogram or None)}, or None while Prometheus does not answer."""
    try:
        answer = json.loads(get(api + urllib.parse.quote(promql)))
    except OSError:
        return None
    if answer.get("status") != "success":
        fail("Prometheus refused %s: %s" % (promql, answer))
    found = {}
    for r in answer["data"]["result"]:
        key = tuple(sorted(r["metric"].items()))
        found[key] = (float(r["value"][1]) if "value" in r else None, r.get("histogram", [None, None])[1])
    return found


def values(api, promql):
    """{instance: value} of an instant query's float results (an empty key for one without instance)."""
    return {dict(k).get("instance", ""): v for k, (v, _) in (query(api, promql) or {}).items() if v is not None}


def main():
    zarvel = sys.argv[1]
    if not shutil.which("prometheus"):
        skip("Debian's prometheus is missing (scripts/install-deps --test)")
    h = Harness(zarvel)
    try:
        delays = {}
        for i, delay in enumerate(DELAYS):
            folder, control = h.fuse_folder("fused%d" % i)
            h.set_fault(control, "every 1 %g" % delay)
            delays[start_probe(h, "probe%d" % i, folder)] = delay
        targets = sorted(delays)
        native = start_prometheus(h, "native", targets, True)
        classic = start_prometheus(h, "classic", targets, False)
        for api in (native, classic):
            poll("both Prometheus servers to scrape the three probes",
                 lambda: len([v for v in values(api, 'up{job="zarvel"}').values() if v == 1]) == 3, 90)
        step("two Prometheus servers scrape three probes at %s, closes delayed by %s ms"
             % (", ".join(targets), ", ".join("%g" % (d * 1000) for d in DELAYS)))

        # The native server holds the histogram as one native series a probe, no classic buckets.
        def natives():
            found = query(native, "zarvel_file_write_duration_seconds") or {}
            held = {dict(k)["instance"]: h for k, (_, h) in found.items() if h is not None}
            return held if len(held) == 3 else None
        held = poll("three native histograms in the native server", natives, 60)
        for instance, histogram in held.items():
            if not histogram.get("buckets"):
                fail("the native histogram of %s has no buckets: %s" % (instance, histogram))
        step("the native server holds a native histogram a probe (%s buckets)"
             % ", ".join(str(len(h["buckets"])) for h in held.values()))

        # Each probe's median about its own delay (the FUSE file system's own work, in Python, adds a few
        # milliseconds to every sample alike), and the three merged about the middle one's: 10 ms and the same.
        def medians_now():
            own = values(native, "histogram_quantile(0.5, rate(zarvel_file_write_duration_seconds[30s]))")
            merged = values(native, "histogram_quantile(0.5, sum(rate(zarvel_file_write_duration_seconds[30s])))")
            if len(own) != 3 or "" not in merged:
                return None
            by_delay = {delays[i]: v for i, v in own.items()}
            if not all(d * 0.95 <= v <= d + 0.008 for d, v in by_delay.items()):
                return None
            # Apart by the delays' differences, whatever the file system's own time.
            if not 0.8 * 0.015 <= by_delay[0.020] - by_delay[0.005] <= 1.2 * 0.015:
                return None
            middle = by_delay[0.010]
            if not (merged[""] >= 0.0095 and abs(merged[""] - middle) <= 0.15 * middle):
                return None
            return by_delay, merged[""]
        found = poll("each probe's median near its delay, the merged one near the 10 ms probe's", medians_now,
                     150, 0.5)
        by_delay, merged = found
        step("medians from the native histograms: %s; merged %.2f ms"
             % (", ".join("%g ms: %.2f ms" % (d * 1000, v * 1000) for d, v in sorted(by_delay.items())),
                merged * 1000))

        # histogram_count is the probe's own count of the same scrape, a sample either way at most (the two
        # are read a moment apart).
        counts = values(native, "histogram_count(zarvel_file_write_duration_seconds)")
        samples = values(native, "zarvel_samples_total")
        if set(counts) != set(targets) or set(samples) != set(targets):
            fail("histogram_count %s and zarvel_samples_total %s are not of the three probes" % (counts, samples))
        for instance in targets:
            if not 0 <= counts[instance] - samples[instance] <= 1:
                fail("%s: histogram_count %g, zarvel_samples_total %g" % (instance, counts[instance],
                                                                          samples[instance]))
        step("histogram_count matches zarvel_samples_total: %s" % ", ".join(
            "%g" % counts[i] for i in targets))

        # The server without the feature: the classic buckets in text, and their median in their bucket.
        def classic_medians():
            found = values(classic, "histogram_quantile(0.5, sum by (instance, le) "
                                    "(rate(zarvel_file_write_duration_seconds_bucket[30s])))")
            if len(found) != 3:
                return None
            return found if all(delays[i] / 2 <= v <= delays[i] * 2 for i, v in found.items()) else None
        found = poll("the classic medians in the server without native histograms", classic_medians, 120, 0.5)
        if any(v for _, (_, histogram) in (query(classic, "zarvel_file_write_duration_seconds") or {}).items()
               if histogram):
            fail("the server without native histograms holds a native one")
        # The shipped recording rules: the p50 of each probe from the native histogram in the one server, from
        # the classic buckets in the other, both about the probe's own median.
        rule = "instance_folder:zarvel_file_write_duration_seconds:p50_5m"
        for api, what in ((native, "native histograms"), (classic, "classic buckets")):
            recorded = poll("%s from the %s" % (rule, what), lambda: (lambda v: v if len(v) == 3 else None)(
                values(api, rule)), 60)
            for instance, v in recorded.items():
                if not delays[instance] / 2 <= v <= delays[instance] * 2 + 0.008:
                    fail("%s of %s (%g ms) from the %s is %g" % (rule, instance, delays[instance] * 1000, what, v))
        step("zarvel.rules.yml records the p50 of each probe from the native histograms and the classic buckets")
        step("without the feature: classic buckets, medians %s"
             % ", ".join("%g ms: %.1f ms" % (delays[i] * 1000, v * 1000)
                         for i, v in sorted(found.items(), key=lambda item: delays[item[0]])))
    finally:
        h.close()


if __name__ == "__main__":
    main()
