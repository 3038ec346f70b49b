#!/usr/bin/env python3
"""The fleet ranked, and the probe behind TLS and a password.

    fleet_test.py ZARVEL prometheus   a real Prometheus scrapes three probes, one of them over
                                      HTTPS with basic_auth (a CA and a certificate made here
                                      with openssl); zarvel --no-window --fleet ranks them, as
                                      text and as JSON; curl without and with a wrong password
                                      gets 401, counted; plain HTTP to the TLS port is refused
    fleet_test.py ZARVEL errors       a fake "Prometheus" (python's http.server) and addresses
                                      that are none: no such host, not a Prometheus, a query
                                      refused, no Zarvel series; each said with the address,
                                      status 1; bad --fleet, --since and --web-config, status 2

No fixed sleeps: every wait polls with a deadline. Exit 77 when Prometheus,
openssl or curl is missing.
"""

import base64
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def skip(reason):
    print("SKIP: " + reason)
    sys.exit(77)


def poll(what, check, seconds=90, every=0.1):
    deadline = time.monotonic() + seconds
    while True:
        got = check()
        if got:
            return got
        if time.monotonic() > deadline:
            fail("waited %d s for %s" % (seconds, what))
        time.sleep(every)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Harness:
    def __init__(self, zarvel):
        self.zarvel = zarvel
        self.work = tempfile.mkdtemp(prefix="zarvel-fleet-")
        self.processes = []

    def start(self, name, argv):
        out = open(os.path.join(self.work, name + ".out"), "wb")
        err = open(os.path.join(self.work, name + ".err"), "wb")
        process = subprocess.Popen(argv, stdout=out, stderr=err, cwd=self.work)
        self.processes.append(process)
        return process

    def text(self, name, ext):
        with open(os.path.join(self.work, name + "." + ext), errors="replace") as f:
            return f.read()

    def probe(self, name, *options):
        folder = os.path.join(self.work, "folder-" + name)
        os.mkdir(folder)
        process = self.start(name, [self.zarvel, "--serve", "127.0.0.1:0", "--every", "0.1", "--size", "16",
                                    *options, folder])

        def port():
            if process.poll() is not None:
                fail("the probe %s ended: %s" % (name, self.text(name, "err")))
            for line in self.text(name, "err").splitlines():
                if line.startswith("zarvel: serving "):
                    return int(line.split("/metrics")[0].rsplit(":", 1)[1])
            return None
        return process, poll("the probe %s to serve" % name, port), folder

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in self.processes:
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def run(harness, *arguments, expect):
    done = subprocess.run([harness.zarvel, *arguments], capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, LC_ALL=os.environ.get("LC_ALL", "C.UTF-8")))
    if done.returncode != expect:
        fail("zarvel %s: status %d, not %d\nout: %s\nerr: %s" % (" ".join(arguments), done.returncode, expect,
                                                                done.stdout, done.stderr))
    return done


def make_certificates(work):
    """A CA, and a certificate for 127.0.0.1 signed by it."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=work, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
            "-subj", "/CN=Zarvel test CA")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    with open(os.path.join(work, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "server.crt", "-days", "2", "-extfile", "san.ext")


def bcrypt(password):
    # libxcrypt's crypt, the library the probe checks with, through Python's own binding.
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        import crypt
        return crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16))


def curl_status(*arguments):
    done = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", *arguments],
                          capture_output=True, text=True)
    return done.stdout.strip(), done.returncode


def prometheus_case(h):
    prometheus = shutil.which("prometheus")
    if not prometheus:
        skip("Debian's prometheus is missing (scripts/install-deps --test)")
    if not shutil.which("openssl") or not shutil.which("curl"):
        skip("openssl or curl is missing (scripts/install-deps --test)")
    make_certificates(h.work)
    web = os.path.join(h.work, "web.yml")
    with open(web, "w") as f:
        f.write("# the probe's TLS and its one user\n"
                "tls_server_config:\n"
                "  cert_file: server.crt\n"
                "  key_file: 'server.key'\n"
                "basic_auth_users:\n"
                "  scraper: %s\n" % bcrypt("right horse"))

    _, plain_a, folder_a = h.probe("a")
    _, plain_b, folder_b = h.probe("b", "--sync")
    _, tls_port, folder_c = h.probe("c", "--web-config", web)
    if "serving https://" not in h.text("c", "err"):
        fail("the probe with --web-config does not say https: " + h.text("c", "err"))

    url = "https://127.0.0.1:%d/metrics" % tls_port
    ca = os.path.join(h.work, "ca.crt")
    status, _ = curl_status("--cacert", ca, url)
    if status != "401":
        fail("no password: HTTP %s, not 401" % status)
    status, _ = curl_status("--cacert", ca, "-u", "scraper:wrong horse", url)
    if status != "401":
        fail("a wrong password: HTTP %s, not 401" % status)
    status, code = curl_status("http://127.0.0.1:%d/metrics" % tls_port)
    if status not in ("000", "") or code == 0:
        fail("plain HTTP to the TLS port was answered: HTTP %s" % status)
    context = ssl.create_default_context(cafile=ca)
    request = urllib.request.Request(url, headers={
        "Authorization": "Basic " + base64.b64encode(b"scraper:right horse").decode()})
    page = urllib.request.urlopen(request, context=context, timeout=20).read().decode()
    refused = [line for line in page.splitlines() if line.startswith("zarvel_scrape_refusals_total")]
    if refused != ["zarvel_scrape_refusals_total 2"]:
        fail("the refusals counted: %s, not 2" % refused)

    port = free_port()
    config = os.path.join(h.work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n"
                "  - job_name: plain\n    static_configs:\n      - targets: ['127.0.0.1:%d', '127.0.0.1:%d']\n"
                "  - job_name: tls\n    scheme: https\n    tls_config:\n      ca_file: %s\n"
                "    basic_auth:\n      username: scraper\n      password: 'right horse'\n"
                "    static_configs:\n      - targets: ['127.0.0.1:%d']\n" % (plain_a, plain_b, ca, tls_port))
    h.start("prometheus", [prometheus, "--config.file=" + config, "--storage.tsdb.path=" + os.path.join(h.work, "tsdb"),
                           "--web.listen-address=127.0.0.1:%d" % port, "--log.level=warn"])
    api = "http://127.0.0.1:%d" % port

    def query(promql):
        try:
            answer = urllib.request.urlopen(api + "/api/v1/query?" + urllib.parse.urlencode({"query": promql}),
                                            timeout=10).read()
            return json.loads(answer)["data"]["result"]
        except OSError:
            return None

    # Each probe scraped and with samples over at least a few scrapes, so that rate() has two points.
    poll("Prometheus to scrape the three probes up",
         lambda: (query("count(up == 1)") or [{"value": [0, "0"]}])[0]["value"][1] == "3")
    poll("three probes with samples in rate()", lambda: len(query(
        "sum by (instance) (rate(zarvel_samples_total[1m])) > 0") or []) == 3)

    done = run(h, "--no-window", "--fleet", api, "--since", "5m", expect=0)
    print(done.stdout)
    lines = done.stdout.splitlines()
    if not lines[0].startswith("The fleet over the last 5m, worst first (3 probes"):
        fail("the heading: " + lines[0])
    if not lines[1].split()[:3] == ["instance", "folder", "device"]:
        fail("the columns: " + lines[1])
    rows = lines[2:]
    for folder in (folder_a, folder_b, folder_c):
        if not any(folder in row for row in rows):
            fail("the folder %s is not in the table:\n%s" % (folder, done.stdout))
    done = run(h, "--no-window", "--fleet", api, "--since", "5m", "--json", expect=0)
    fleet = json.loads(done.stdout)
    probes = fleet["probes"]
    if fleet["since"] != "5m" or len(probes) != 3:
        fail("the JSON: " + done.stdout)
    for probe in probes:
        if not (probe["p50_seconds"] and probe["p50_seconds"] > 0):
            fail("no median for %s: %s" % (probe["folder"], probe))
        if not probe["p50_seconds"] <= probe["p99_seconds"] <= probe["p999_seconds"]:
            fail("quantiles out of order: %s" % probe)
    worst = [p["p999_seconds"] for p in probes]
    if worst != sorted(worst, reverse=True):
        fail("not ranked worst first by p99.9: %s" % worst)
    instances = {p["instance"] for p in probes}
    if "127.0.0.1:%d" % tls_port not in instances:
        fail("the probe scraped over HTTPS is missing: %s" % instances)


class FakePrometheus(http.server.BaseHTTPRequestHandler):
    """Answers /api/v1/query as the test wants: `mode` on the server."""

    def do_GET(self):
        mode = self.server.mode
        if mode == "html":
            body, status, kind = b"<html><body>It works</body></html>", 200, "text/html"
        elif mode == "refused":
            body = json.dumps({"status": "error", "errorType": "bad_data",
                               "error": "invalid parameter \"query\": no Zarvel here"}).encode()
            status, kind = 400, "application/json"
        else:
            body = json.dumps({"status": "success", "data": {"resultType": "vector", "result": []}}).encode()
            status, kind = 200, "application/json"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def errors_case(h):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FakePrometheus)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    fake = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        cases = [
            # (mode, address, what the message must hold)
            (None, "http://no-such-host.invalid:9090", ["http://no-such-host.invalid:9090", "the probes",
                                                         "resolve"]),
            ("html", fake, [fake, "is not a Prometheus", "HTTP 200", "text/html"]),
            ("refused", fake, [fake, "refused the query", "bad_data", "HTTP 400"]),
            ("empty", fake, [fake, "has no Zarvel series", "zarvel_samples_total", "24h"]),
        ]
        closed = free_port()
        cases.append((None, "http://127.0.0.1:%d" % closed, ["http://127.0.0.1:%d" % closed, "Cannot ask"]))
        for mode, address, words in cases:
            server.mode = mode
            done = run(h, "--no-window", "--fleet", address, expect=1)
            for word in words:
                if word not in done.stderr:
                    fail("--fleet %s (%s): %r is not in %r" % (address, mode, word, done.stderr))
            if done.stdout:
                fail("--fleet %s (%s) printed %r" % (address, mode, done.stdout))
    finally:
        server.shutdown()

    usage = [
        (["--no-window", "--fleet", "prometheus:9090"], "--fleet cannot be \"prometheus:9090\""),
        (["--no-window", "--fleet", fake, "--since", "1y"], "--since cannot be \"1y\""),
        (["--no-window", "--fleet", fake, "--since", "10s"], "from a minute"),
        (["--fleet", fake], "--fleet is for the terminal"),
        (["--no-window", "--fleet", fake, "--count", "3"], "--count is not for --fleet"),
        (["--no-window", "--since", "1h"], "add --fleet"),
        (["--no-window", "--web-config", "/x.yml"], "--web-config is for a probe"),
    ]
    for arguments, words in usage:
        done = run(h, *arguments, expect=2)
        if words not in done.stderr:
            fail("zarvel %s: %r is not in %r" % (" ".join(arguments), words, done.stderr))

    # A bad web configuration: refused at the start with its line, before anything is served.
    folder = os.path.join(h.work, "folder")
    os.mkdir(folder)
    bad = [
        ("tls_server_config:\n  cert_file: a.crt\n  client_ca_file: ca.crt\n", "line 3", "cert_file and key_file"),
        ("basic_auth_users:\n  alice: secret\n", "line 2", "bcrypt"),
        ("http_server_config:\n  http2: true\n", "line 1", "basic_auth_users"),
        ("tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n", "none.crt", "cannot be used"),
        ("tls_server_config:\n  cert_file: a.crt\n", "both cert_file and key_file", "tls_server_config"),
    ]
    for text, where, accepted in bad:
        path = os.path.join(h.work, "web.yml")
        with open(path, "w") as f:
            f.write(text)
        done = run(h, "--serve", "127.0.0.1:0", "--web-config", path, folder, expect=2)
        for word in (path, where, accepted):
            if word not in done.stderr:
                fail("the web configuration %r: %r is not in %r" % (text, word, done.stderr))
        if os.listdir(folder):
            fail("a refused probe left %s in its folder" % os.listdir(folder))
    done = run(h, "--serve", "127.0.0.1:0", "--web-config", os.path.join(h.work, "missing.yml"), folder, expect=2)
    if "missing.yml cannot be read" not in done.stderr:
        fail("a missing web configuration: " + done.stderr)


def main():
    zarvel, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    h = Harness(zarvel)
    try:
        {"prometheus": prometheus_case, "errors": errors_case}[case](h)
    finally:
        h.close()
    print("ok " + case)


if __name__ == "__main__":
    main()
