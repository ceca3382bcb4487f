#!/usr/bin/env python3
"""The lab's watching with the real programs: kdma_perf's --metrics read by
the Prometheus node exporter, checked by promtool, and the alert rules of
lab/ evaluated by a Prometheus server, all started here on 127.0.0.1 on
ports picked here, every wait bounded and every process stopped on every
path.

  prometheus_lab.py KDMA_PERF KDMA_SIM LAB_DIR

Exits 0 when every check passed, 1 when one failed, 77 (skipped, with a line
saying why) without the Debian packages prometheus and
prometheus-node-exporter, or with a kdma_perf that has no --metrics.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

SKIP = 77

# Every family the file holds, with its type as the exporter serves it.
FAMILIES = {
    "kdma_perf_run_info": "gauge",
    "kdma_perf_bytes_total": "counter",
    "kdma_perf_transfers_total": "counter",
    "kdma_perf_failed_total": "counter",
    "kdma_perf_mismatches_total": "counter",
    "kdma_perf_throughput_bytes_per_second": "gauge",
    "kdma_perf_latency_seconds": "histogram",
    "kdma_perf_running": "gauge",
}
COUNTERS = ["kdma_perf_bytes_total", "kdma_perf_transfers_total", "kdma_perf_failed_total",
            "kdma_perf_mismatches_total"]
# The latency buckets: 1, 2.5 and 5 of every decade from 1 us, up to 10 s.
BOUNDS = ["1e-06", "2.5e-06", "5e-06", "1e-05", "2.5e-05", "5e-05", "0.0001", "0.00025",
          "0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5",
          "1", "2.5", "5", "10", "+Inf"]


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)


# ---- Processes, each in a session of its own and stopped on every path ----

def end_with_this_process():
    """In the child before it starts its program: a SIGKILL when the test
    ends, by whatever end (PR_SET_PDEATHSIG), so that no server outlives a
    test that was killed. The signals the test sends have their default,
    as from an interactive shell: a program keeps a signal ignored at its
    start ignored, and a test run as a background job has SIGINT ignored."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL, 0, 0, 0)
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        libc.signal(int(sig), 0)  # SIG_DFL


class Processes:
    def __init__(self, work):
        self.work = work
        self.started = []

    def start(self, name, argv):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT, start_new_session=True,
                                   preexec_fn=end_with_this_process)
        log.close()
        process.name = name
        self.started.append(process)
        return process

    def log(self, process):
        with open(os.path.join(self.work, process.name + ".log"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self, process, sig=signal.SIGTERM, wait=10):
        if process.poll() is None:
            try:
                os.killpg(process.pid, sig)
            except ProcessLookupError:
                pass
            try:
                process.wait(wait)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait(10)
        return process.returncode

    def stop_all(self):
        for process in reversed(self.started):
            try:
                self.stop(process)
            except Exception as e:  # the others still get stopped
                print("could not stop %s: %s" % (process.name, e))


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Straight to 127.0.0.1, whatever proxy the environment names.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def http_get(url, timeout=5):
    with DIRECT.open(url, timeout=timeout) as response:
        return response.read().decode()


def wait_until(what, seconds, probe, processes=(), interval=0.1):
    """Calls probe until it returns something other than None, at most for
    `seconds`; fails when a process of `processes` ends meanwhile."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except (urllib.error.URLError, ConnectionError, OSError):
            value = None
        if value is not None:
            return value
        for process in processes:
            check(process.poll() is None,
                  "%s ended with status %s while waiting for %s" %
                  (process.name, process.returncode, what))
        check(time.monotonic() < deadline, "no %s within %d s" % (what, seconds))
        time.sleep(interval)


def start_server(processes, name, argv_of_port, ready_path):
    """A server on a port picked here; another try on another port when
    something took the first meanwhile."""
    for _ in range(3):
        port = free_port()
        process = processes.start(name, argv_of_port(port))
        url = "http://127.0.0.1:%d" % port
        try:
            wait_until(name + " answering", 30,
                       lambda: http_get(url + ready_path) and True, [process])
            return process, url
        except Failed:
            if "address already in use" not in processes.log(process):
                raise
            processes.stop(process)
    raise Failed("%s found no free port" % name)


# ---- The exposition text ----

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)(?: \S+)?$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def unescaped(value):
    return re.sub(r'\\(.)', lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), value)


def parse(text):
    """{(name, ((label, value), ...)): value} and {family: type}."""
    samples, types = {}, {}
    for line in text.splitlines():
        if line.startswith("# TYPE "):
            _, _, family, kind = line.split(" ", 3)
            types[family] = kind
            continue
        if not line or line.startswith("#"):
            continue
        m = SAMPLE.match(line)
        check(m, "a line the format does not allow: %r" % line)
        labels = tuple(sorted((k, unescaped(v)) for k, v in LABEL.findall(m.group(2) or "")))
        samples[(m.group(1), labels)] = float(m.group(3))
    return samples, types


def series(samples, name, **labels):
    """The samples of `name` whose labels include `labels`: {labels: value}."""
    return {key[1]: value for key, value in samples.items()
            if key[0] == name and set(labels.items()) <= set(key[1])}


def one(samples, name, **labels):
    found = series(samples, name, **labels)
    check(len(found) == 1, "%s %s: %d series, expected one" % (name, labels, len(found)))
    return next(iter(found.values()))


def check_every_series(samples, types, device):
    """Every family, with the exporter's type and the run's labels."""
    for family, kind in FAMILIES.items():
        check(types.get(family) == kind,
              "%s: type %s, expected %s" % (family, types.get(family), kind))
    labels = {"node": "c2h_0", "direction": "read", "device": device}
    for name in COUNTERS + ["kdma_perf_throughput_bytes_per_second", "kdma_perf_running",
                            "kdma_perf_latency_seconds_sum", "kdma_perf_latency_seconds_count"]:
        one(samples, name, **labels)
    one(samples, "kdma_perf_run_info", command="run", **labels)
    buckets = series(samples, "kdma_perf_latency_seconds_bucket", **labels)
    by_bound = {dict(key)["le"]: value for key, value in buckets.items()}
    check(len(buckets) == len(BOUNDS) and set(by_bound) == set(BOUNDS),
          "latency buckets %s, expected %s" % (sorted(by_bound, key=float), BOUNDS))
    counts = [by_bound[b] for b in BOUNDS]
    check(counts == sorted(counts), "latency buckets not cumulative: %s" % counts)
    check(by_bound["+Inf"] == one(samples, "kdma_perf_latency_seconds_count", **labels),
          "the +Inf bucket is not the count")


# ---- The checks ----

def check_rules(promtool, lab):
    for argv in ([promtool, "check", "rules", os.path.join(lab, "kdma_perf_alerts.yml")],
                 [promtool, "test", "rules", os.path.join(lab, "kdma_perf_alerts_test.yml")],
                 [promtool, "check", "config", os.path.join(lab, "prometheus.yml")]):
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=60)
        check(done.returncode == 0,
              "%s: status %d\n%s" % (" ".join(argv[1:]), done.returncode, done.stdout.decode()))


class FileVersions:
    """Every state of a file that a poll every few milliseconds sees, on a
    thread of its own: kdma_perf replaces its metrics file whole, so each
    read is one state, old or new."""

    def __init__(self, path):
        self.path = path
        self.versions = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.poll, daemon=True)
        self.thread.start()

    def poll(self):
        seen = None
        while not self.stopping.wait(0.005):
            try:
                with open(self.path, "rb") as f:
                    text = f.read()
            except FileNotFoundError:
                continue
            if text != seen:
                seen = text
                self.versions.append(text)

    def stop(self):
        self.stopping.set()
        self.thread.join(10)


def check_healthy_run(processes, sim, promtool, exporter_url, folder, work):
    """A run of 6 s at intervals of 0.5 s, scraped while it goes on and after."""
    metrics = os.path.join(folder, "kdma_perf-c2h_0.prom")
    document = os.path.join(work, "run.json")
    log = os.path.join(work, "run.jsonl")
    # The poll's thread after the fork: a child of a process with threads
    # may not run Python before its program.
    run = processes.start("healthy_run", [sim, "--", "perf", "run", "c2h_0", "--size", "4Ki",
                                          "--time", "6", "--interval", "0.5", "--quiet",
                                          "--metrics", metrics, "--json", document,
                                          "--log", log])
    versions = FileVersions(metrics)

    def scrape():
        return parse(http_get(exporter_url + "/metrics"))

    def scrape_with_transfers(more_than):
        samples, types = scrape()
        found = series(samples, "kdma_perf_transfers_total")
        if found and list(found.values())[0] > more_than:
            return samples, types
        return None

    first, types = wait_until("kdma_perf's series in a scrape", 30,
                              lambda: scrape_with_transfers(0), [run])
    device = dict(next(iter(series(first, "kdma_perf_running"))))["device"]
    check_every_series(first, types, device)
    check(one(first, "kdma_perf_running") == 1, "the first scrape: not running")
    transfers = one(first, "kdma_perf_transfers_total")
    second, types = wait_until("counters grown in a second scrape", 30,
                               lambda: scrape_with_transfers(transfers), [run])
    check(run.poll() is None, "the run ended before the second scrape")
    check_every_series(second, types, device)
    for name in COUNTERS:
        check(one(second, name) >= one(first, name), "%s fell between two scrapes" % name)
    for name in ["kdma_perf_bytes_total", "kdma_perf_latency_seconds_count"]:
        check(one(second, name) > one(first, name), "%s did not grow between two scrapes" % name)

    try:
        status = run.wait(60)
    except subprocess.TimeoutExpired:
        raise Failed("the 6 s run did not end within 60 s")
    versions.stop()
    check(status == 0, "the run ended with status %d\n%s" % (status, processes.log(run)))

    # At the end the exporter serves the figures of the JSON document, and
    # of the log's end and last interval.
    with open(document) as f:
        result = json.load(f)
    figures = result["results"][0]
    with open(log) as f:
        lines = [json.loads(line) for line in f]
    check(lines and lines[-1]["type"] == "end", "the log does not end with its end line")
    check(lines[-1]["summary"]["results"][0] == figures, "the log's summary is not the JSON's")
    last_interval = [line for line in lines if line["type"] == "interval"][-1]
    check(device == result["device"], "device label %r, the JSON's %r" % (device, result["device"]))
    last, types = scrape()
    check_every_series(last, types, device)
    for name, key in [("kdma_perf_bytes_total", "bytes"),
                      ("kdma_perf_transfers_total", "transfers"),
                      ("kdma_perf_failed_total", "failed"),
                      ("kdma_perf_mismatches_total", "mismatches"),
                      ("kdma_perf_latency_seconds_count", "transfers")]:
        check(one(last, name) == figures[key],
              "at the end %s is %d, the JSON's %s %d" % (name, one(last, name), key, figures[key]))
    check(one(last, "kdma_perf_bytes_total") == last_interval["total_bytes"],
          "at the end kdma_perf_bytes_total is not the last interval's total_bytes")
    throughput = one(last, "kdma_perf_throughput_bytes_per_second")
    check(abs(throughput - last_interval["mb_per_s"] * 1e6) <= 1e-9 * throughput,
          "at the end the throughput is %r B/s, the last interval's %r MB/s" %
          (throughput, last_interval["mb_per_s"]))
    check(one(last, "kdma_perf_running") == 0, "the ended run still says it runs")
    check(one(last, "kdma_perf_exit_status") == 0, "the exit status in the metrics is not 0")
    mean = one(last, "kdma_perf_latency_seconds_sum") / figures["transfers"] * 1e6
    check(abs(mean - figures["latency_us"]["mean"]) <= 1e-3 * figures["latency_us"]["mean"],
          "mean latency %.6f us from the sum, the JSON's %.6f us" %
          (mean, figures["latency_us"]["mean"]))

    # Every state of the file is one promtool's linter takes. A state per
    # interval, 12, the start's and the end's: a busy machine may hide some
    # from the poll, not most of them.
    check(len(versions.versions) >= 6, "only %d states of the file seen" % len(versions.versions))
    for i, text in enumerate(versions.versions):
        done = subprocess.run([promtool, "check", "metrics"], input=text,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        check(done.returncode == 0, "promtool check metrics refused state %d of the file:\n%s\n%s"
              % (i, done.stdout.decode(), text.decode()))
    return "%d states of the file" % len(versions.versions)


def check_alert_fires(processes, sim, prometheus_url, folder, exporter_instance):
    """A run whose first transfer fails on the simulated card: the alert
    fires in the server, for that run's node; the mismatch alert does not."""
    metrics = os.path.join(folder, "kdma_perf-c2h_0.prom")
    run = processes.start("failing_run", [sim, "--reads", "c2h_0=e31", "--", "perf", "run",
                                          "c2h_0", "--size", "4Ki", "--time", "120",
                                          "--warmup", "0", "--interval", "0.5", "--quiet",
                                          "--metrics", metrics])

    def alerts():
        return json.loads(http_get(prometheus_url + "/api/v1/alerts"))["data"]["alerts"]

    def firing():
        for alert in alerts():
            if (alert["labels"]["alertname"] == "KdmaPerfTransferFailed"
                    and alert["state"] == "firing"):
                return alert
        return None

    alert = wait_until("KdmaPerfTransferFailed firing", 90, firing, [run], interval=0.5)
    labels = alert["labels"]
    for key, value in [("node", "c2h_0"), ("direction", "read"), ("job", "kdma_lab"),
                       ("instance", exporter_instance), ("severity", "critical")]:
        check(labels.get(key) == value, "the alert's %s is %r, expected %r" %
              (key, labels.get(key), value))
    check(alert["annotations"]["summary"] ==
          "%s: c2h_0 (read) failed 1 transfers" % exporter_instance,
          "the alert's summary: %r" % alert["annotations"]["summary"])
    others = [a["labels"]["alertname"] for a in alerts()
              if a["labels"]["alertname"] in ("KdmaPerfMismatch", "KdmaPerfRunFailed")]
    check(not others, "alerts firing that should not: %s" % others)
    check(run.poll() is None, "the failing run ended before the alert fired")
    # Interrupted, it ends as any interrupted run: status 1.
    status = processes.stop(run, signal.SIGINT, 30)
    check(status == 1, "the interrupted run ended with status %s" % status)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    perf, sim, lab = sys.argv[1:]
    tools = {}
    for name, package in [("prometheus-node-exporter", "prometheus-node-exporter"),
                          ("prometheus", "prometheus"), ("promtool", "prometheus")]:
        tools[name] = shutil.which(name) or shutil.which(name, path="/usr/bin")
        if not tools[name]:
            print("skipped: no %s (Debian package %s)" % (name, package))
            return SKIP
    usage = subprocess.run([perf, "run", "--help"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=60).stdout.decode()
    if "--metrics" not in usage:
        print("skipped: this kdma_perf has no --metrics")
        return SKIP

    # A termination runs the clean-up as a failure does.
    def stopped(number, frame):
        print("FAIL stopped by signal %d" % number, flush=True)
        sys.exit(1)

    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, stopped)
    work = tempfile.mkdtemp(prefix="kdma_lab.")
    processes = Processes(work)
    passed, failed = 0, 0

    def step(name, function, *args):
        nonlocal passed, failed
        started = time.monotonic()
        try:
            detail = function(*args)
            passed += 1
            print("ok   %s (%.1f s)%s" % (name, time.monotonic() - started,
                                          ", %s" % detail if detail else ""))
            return True
        except (Failed, subprocess.TimeoutExpired, OSError, KeyError, ValueError) as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
            for process in processes.started:
                print("  %s's log:" % process.name)
                for line in processes.log(process).splitlines()[-20:]:
                    print("    " + line)
            return False

    try:
        step("the alert rules pass promtool check rules, their unit tests and check config",
             check_rules, tools["promtool"], lab)

        folder = os.path.join(work, "textfile")
        os.mkdir(folder)
        servers = {}

        def start_servers():
            _, url = start_server(
                processes, "node_exporter",
                lambda port: [tools["prometheus-node-exporter"],
                              "--web.listen-address=127.0.0.1:%d" % port,
                              "--collector.disable-defaults", "--collector.textfile",
                              "--collector.textfile.directory=" + folder], "/metrics")
            servers["exporter"] = url
            servers["instance"] = urllib.parse.urlparse(url).netloc
            # The shipped rules, in a server that scrapes and evaluates
            # every second.
            config = os.path.join(work, "prometheus.yml")
            with open(config, "w") as f:
                f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                        "rule_files:\n  - %s\n"
                        "scrape_configs:\n  - job_name: kdma_lab\n    static_configs:\n"
                        "      - targets: ['%s']\n"
                        % (os.path.join(os.path.abspath(lab), "kdma_perf_alerts.yml"),
                           servers["instance"]))
            _, servers["prometheus"] = start_server(
                processes, "prometheus",
                lambda port: [tools["prometheus"], "--config.file=" + config,
                              "--storage.tsdb.path=" + os.path.join(work, "data"),
                              "--web.listen-address=127.0.0.1:%d" % port], "/-/ready")
            return "%s, %s" % (servers["exporter"], servers["prometheus"])

        if step("the node exporter and Prometheus start on 127.0.0.1", start_servers) and step(
                "the node exporter serves a run's --metrics while it goes on, every state of "
                "the file passes promtool check metrics", check_healthy_run, processes, sim,
                tools["promtool"], servers["exporter"], folder, work):
            step("an alert fires in Prometheus when the simulated card fails a transfer",
                 check_alert_fires, processes, sim, servers["prometheus"], folder,
                 servers["instance"])
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
