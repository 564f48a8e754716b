#!/usr/bin/env python3
"""Reliability soak of the real binary: prints figures, asserts nothing.

  bench/reliability_soak.py [--binary build/quillbeat] [--only kill,slowloris,wrk,proxy,settings]
                            [--kills 200] [--slowloris 3000] [--seconds 15]

kill       kill -9 at random moments during settings saves and asset stores; after each restart:
           corrupt reads, lost acknowledged writes, unparseable backups, leftover temporary files
slowloris  N connections sending their head one byte every 2 s; page requests meanwhile (p50/p99)
wrk        wrk at 512 and 2,000 connections against /index.html, and nginx serving the same file
           (needs the Debian packages wrk and nginx-light: scripts/install-bench-deps.sh)
proxy      16 parallel 256 MiB streams through /api/audio (nginx as the media host): server RSS
           before, during and after, and the throughput against fetching directly
settings   four concurrent 60 MiB settings bodies: the server's peak RSS
"""

import argparse
import http.client
import json
import os
import random
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Server:
    def __init__(self, binary, data_dir, public_dir):
        self.proc = subprocess.Popen(
            [binary, "--headless", "--port", "0", "--data-dir", data_dir, "--public-dir", public_dir],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)", line)
        if not m:
            raise RuntimeError("server did not start: " + line)
        self.port = int(m.group(1))

    def status(self, key):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith(key + ":"):
                        return int(line.split()[1]) / 1024.0  # MiB
        except OSError:
            pass
        return 0.0

    def request(self, method, path, body=None, headers=None, timeout=60):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.kill()


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(p * len(s)))]


# ---- kill -9 during writes ----

def kill_soak(binary, public_dir, kills):
    data = tempfile.mkdtemp(prefix="qb-soak-")
    acked = {"settings": None, "asset": None}
    counts = dict(rounds=0, corrupt=0, lost=0, backup_bad=0, leftovers=0, writes_acked=0)
    rng = random.Random(7)
    last_flight = {"settings": None, "asset": None}
    for _ in range(kills):
        server = Server(binary, data, public_dir)
        in_flight = {"settings": None, "asset": None}
        # What survived the last kill.
        status, body = server.request("GET", "/api/user-settings")
        doc = json.loads(body)
        value = doc["settings"].get("v")
        if acked["settings"] is not None and value not in (acked["settings"], last_flight["settings"]):
            counts["lost"] += 1
        # A write that landed though its answer was cut off counts as the state to keep from now on.
        if value is not None and value == last_flight["settings"]:
            acked["settings"] = value
        bak = os.path.join(data, "user-settings.json.bak")
        if os.path.exists(bak):
            try:
                json.load(open(bak))
            except ValueError:
                counts["backup_bad"] += 1
        for name in ("user-settings.json",):
            p = os.path.join(data, name)
            if os.path.exists(p):
                try:
                    json.load(open(p))
                except ValueError:
                    counts["corrupt"] += 1
        if acked["asset"] is not None:
            status, body = server.request("GET", "/api/user-data/assets/soak")
            if status == 500:
                counts["corrupt"] += 1
            elif status != 200 or body not in (acked["asset"], last_flight["asset"]):
                counts["lost"] += 1
            elif body == last_flight["asset"]:
                acked["asset"] = body
        for folder in (data, os.path.join(data, "user-assets")):
            if os.path.isdir(folder):
                counts["leftovers"] += sum(1 for n in os.listdir(folder) if n.endswith(".tmp"))

        stop = threading.Event()

        def writer():
            i = 0
            while not stop.is_set():
                i += 1
                try:
                    if i % 2:
                        v = f"{rng.random()}-" + "s" * rng.randint(1000, 2_000_000)
                        in_flight["settings"] = v
                        st, _ = server.request("POST", "/api/user-settings", json.dumps({"settings": {"v": v}}))
                        if st == 200:
                            acked["settings"] = v
                            counts["writes_acked"] += 1
                    else:
                        b = os.urandom(rng.randint(1000, 4_000_000))
                        in_flight["asset"] = b
                        st, _ = server.request("PUT", "/api/user-data/assets/soak?mime=image/png", b)
                        if st == 200:
                            acked["asset"] = b
                            counts["writes_acked"] += 1
                except (OSError, http.client.HTTPException):
                    return

        t = threading.Thread(target=writer)
        t.start()
        time.sleep(rng.uniform(0.05, 0.8))
        server.kill()
        stop.set()
        t.join()
        last_flight = dict(in_flight)
        counts["rounds"] += 1
    shutil.rmtree(data, ignore_errors=True)
    print(f"kill -9 soak: {counts['rounds']} kills, {counts['writes_acked']} acknowledged writes")
    print(f"  corrupt reads {counts['corrupt']}, lost acknowledged writes {counts['lost']}, "
          f"unparseable backups {counts['backup_bad']}, temporary files left after restart {counts['leftovers']}")


# ---- slowloris ----

def slowloris(binary, public_dir, connections, seconds):
    data = tempfile.mkdtemp(prefix="qb-slow-")
    server = Server(binary, data, public_dir)
    head = f"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\n\r\n".encode()
    socks = []
    for _ in range(connections):
        s = socket.create_connection(("127.0.0.1", server.port))
        s.setblocking(False)
        socks.append(s)
    stop = threading.Event()
    state = {"dropped": 0}

    def trickle():
        k = 0
        while not stop.is_set():
            for s in socks:
                try:
                    s.send(head[k % len(head):k % len(head) + 1])
                except OSError:
                    state["dropped"] += 1
            k += 1
            stop.wait(2.0)

    t = threading.Thread(target=trickle)
    t.start()
    lat, errors = [], 0
    end = time.time() + seconds
    while time.time() < end:
        t0 = time.perf_counter()
        try:
            st, _ = server.request("GET", "/index.html", headers={"Sec-Fetch-Site": "same-origin"}, timeout=10)
            if st != 200:
                errors += 1
        except OSError:
            errors += 1
        lat.append((time.perf_counter() - t0) * 1000)
        time.sleep(0.02)
    stop.set()
    t.join()
    for s in socks:
        s.close()
    server.stop()
    shutil.rmtree(data, ignore_errors=True)
    print(f"slowloris: {connections} connections trickling a head byte every 2 s, {seconds} s")
    print(f"  page requests {len(lat)}, failed {errors}, p50 {percentile(lat, 0.5):.1f} ms, "
          f"p99 {percentile(lat, 0.99):.1f} ms, max {max(lat):.1f} ms (goal p99 < 100 ms)")


# ---- wrk against nginx ----

def nginx(root, port):
    conf_dir = tempfile.mkdtemp(prefix="qb-nginx-")
    conf = os.path.join(conf_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
user root; worker_processes auto; daemon off; pid {conf_dir}/nginx.pid; error_log {conf_dir}/error.log;
worker_rlimit_nofile 20000;
events {{ worker_connections 8192; }}
http {{ access_log off; sendfile on; keepalive_requests 100000;
  server {{ listen 127.0.0.1:{port} backlog=4096; root {root}; }} }}
""")
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", conf_dir], stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            time.sleep(0.05)
    return proc, conf_dir


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run_wrk(url, connections, seconds):
    out = subprocess.run(["wrk", "-t4", f"-c{connections}", f"-d{seconds}s", "--timeout", "2s", url],
                         capture_output=True, text=True).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    errs = tuple(int(x) for x in m.groups()) if m else (0, 0, 0, 0)
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    return rps, errs, int(non2xx.group(1)) if non2xx else 0


def wrk_vs_nginx(binary, public_dir, seconds):
    if not shutil.which("wrk") or not shutil.which("nginx"):
        print("wrk: wrk or nginx missing (scripts/install-bench-deps.sh)")
        return
    data = tempfile.mkdtemp(prefix="qb-wrk-")
    server = Server(binary, data, public_dir)
    port = free_port()
    proc, conf_dir = nginx(public_dir, port)
    print(f"wrk (4 threads, --timeout 2s, {seconds} s) on /index.html ({os.path.getsize(os.path.join(public_dir, 'index.html'))} bytes):")
    for c in (512, 2000):
        ours = run_wrk(f"http://127.0.0.1:{server.port}/index.html", c, seconds)
        theirs = run_wrk(f"http://127.0.0.1:{port}/index.html", c, seconds)
        for name, (rps, errs, non2xx) in (("quillbeat", ours), ("nginx", theirs)):
            print(f"  {c:5d} conns {name:9s} {rps:10.0f} req/s  connect/read/write/timeout errors {errs}, non-2xx {non2xx}")
        print(f"  {c:5d} conns ratio     {ours[0] / theirs[0]:.2f} x nginx (goal >= 0.8)")
    proc.terminate()
    proc.wait()
    server.stop()
    shutil.rmtree(conf_dir, ignore_errors=True)
    shutil.rmtree(data, ignore_errors=True)


# ---- media proxy streams ----

def read_stream(port, path, out, i, host):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
    total = 0
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        total += len(b)
    s.close()
    out[i] = total


def proxy_streams(binary, public_dir, streams, size_mib):
    if not shutil.which("nginx"):
        print("proxy: nginx missing (scripts/install-bench-deps.sh)")
        return
    media = tempfile.mkdtemp(prefix="qb-media-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    with open(os.path.join(media, "big.bin"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size_mib):
            f.write(block)
    port = free_port()
    proc, conf_dir = nginx(media, port)
    data = tempfile.mkdtemp(prefix="qb-proxy-")
    server = Server(binary, data, public_dir)
    # Warm-up: one short stream, so thread stacks and libraries are in before the baseline.
    server.request("GET", f"/api/audio?url=http://127.0.0.1:{port}/big.bin", headers={"Range": "bytes=0-1048575"})
    time.sleep(0.5)

    def run(target_port, path, host):
        out = [0] * streams
        threads = [threading.Thread(target=read_stream, args=(target_port, path, out, i, host)) for i in range(streams)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        peak = 0.0
        while any(t.is_alive() for t in threads):
            peak = max(peak, server.status("VmRSS"))
            time.sleep(0.05)
        for t in threads:
            t.join()
        return sum(out) / (1 << 20) / (time.perf_counter() - t0), peak, sum(out)

    direct, _, _ = run(port, "/big.bin", f"127.0.0.1:{port}")
    before = server.status("VmRSS")
    proxied, peak, got = run(server.port, f"/api/audio?url=http://127.0.0.1:{port}/big.bin", f"127.0.0.1:{server.port}")
    time.sleep(1.0)
    after = server.status("VmRSS")
    print(f"media proxy: {streams} parallel {size_mib} MiB streams ({got / (1 << 20):.0f} MiB received)")
    print(f"  throughput direct {direct:.0f} MiB/s, via /api/audio {proxied:.0f} MiB/s, ratio {proxied / direct:.2f} (goal >= 0.42)")
    print(f"  server RSS {before:.1f} MiB before, peak {peak:.1f} MiB (+{(peak - before) / streams:.2f} MiB per stream, goal <= 1), "
          f"{after:.1f} MiB after ({after - before:+.1f} MiB, goal within 2)")
    server.stop()
    proc.terminate()
    proc.wait()
    for d in (media, conf_dir, data):
        shutil.rmtree(d, ignore_errors=True)


# ---- large settings bodies ----

def settings_bodies(binary, public_dir, count, size_mib):
    data = tempfile.mkdtemp(prefix="qb-settings-")
    server = Server(binary, data, public_dir)
    server.request("GET", "/api/user-settings")
    base = server.status("VmRSS")
    bodies = [json.dumps({"settings": {"pad": chr(97 + i) * (size_mib << 20)}}).encode() for i in range(count)]
    results = [None] * count

    def post(i):
        try:
            results[i] = server.request("POST", "/api/user-settings", bodies[i], timeout=300)[0]
        except OSError as e:
            results[i] = str(e)

    threads = [threading.Thread(target=post, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    peak = server.status("VmHWM")
    server.stop()
    shutil.rmtree(data, ignore_errors=True)
    print(f"settings: {count} concurrent {size_mib} MiB bodies -> statuses {results}")
    print(f"  server RSS {base:.1f} MiB at start, peak {peak:.1f} MiB (goal < 300 MiB)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "quillbeat"))
    ap.add_argument("--only", default="kill,slowloris,wrk,proxy,settings")
    ap.add_argument("--kills", type=int, default=200)
    ap.add_argument("--slowloris", type=int, default=3000)
    ap.add_argument("--seconds", type=int, default=15)
    ap.add_argument("--streams", type=int, default=16)
    ap.add_argument("--stream-mib", type=int, default=256)
    args = ap.parse_args()
    raise_fd_limit()
    public = tempfile.mkdtemp(prefix="qb-public-")
    with open(os.path.join(public, "index.html"), "w") as f:
        f.write("<!doctype html><title>Quillbeat</title>" + "x" * 4000)
    parts = args.only.split(",")
    if "kill" in parts:
        kill_soak(args.binary, public, args.kills)
    if "slowloris" in parts:
        slowloris(args.binary, public, args.slowloris, args.seconds)
    if "wrk" in parts:
        wrk_vs_nginx(args.binary, public, max(5, args.seconds // 2))
    if "proxy" in parts:
        proxy_streams(args.binary, public, args.streams, args.stream_mib)
    if "settings" in parts:
        settings_bodies(args.binary, public, 4, 60)
    shutil.rmtree(public, ignore_errors=True)


if __name__ == "__main__":
    main()
