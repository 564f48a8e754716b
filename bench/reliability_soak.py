#!/usr/bin/env python3
"""Reliability soak of the real binary: prints figures, asserts nothing.

  bench/reliability_soak.py [--binary build/quillbeat] [--only kill,slowloris,wrk,proxy,settings,...]
                            [--kills 200] [--slowloris 3000] [--seconds 15]

kill       kill -9 at random moments during settings saves and asset stores; after each restart:
           corrupt reads, lost acknowledged writes, unparseable backups, leftover temporary files
slowloris  N connections sending their head one byte every 2 s; page requests meanwhile (p50/p99)
wrk        wrk at 512 and 2,000 connections against /index.html, and nginx serving the same file
           (needs the Debian packages wrk and nginx-light: scripts/install-bench-deps.sh)
proxy      16 parallel 256 MiB streams through /api/audio (nginx as the media host): server RSS
           before, during and after, and the throughput against fetching directly
settings   four concurrent 60 MiB settings bodies: the server's peak RSS
deep       every route against a service answering 100,000-deep nesting, and every JSON body route
           sent such a body: the server stays up, statuses 4xx/5xx (or a route's own fallback)
upstream60 a 60 MiB reply to each route family: peak RSS and answer time per family, then all at once
static     100 slow readers of the largest file of the page (--public-dir, default build/public)
bodies     400 parallel 0.95 MiB settings bodies, then four concurrent 60 MiB bodies of 30 million
           zeros: peak RSS, lost or refused bodies, answer times
The hostile service is a small HTTP server in this script; every role of the services file
points at it, and the three logins are stored so that the routes reach it.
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
    def __init__(self, binary, data_dir, public_dir, services=None):
        args = [binary, "--headless", "--port", "0", "--data-dir", data_dir, "--public-dir", public_dir]
        if services:
            args += ["--services", services]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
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

    def alive(self):
        try:
            return self.proc.poll() is None and self.request("GET", "/api/app/version", timeout=10)[0] == 200
        except (OSError, http.client.HTTPException):
            return False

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
  types {{ text/html html; audio/mpeg mp3; }} default_type application/octet-stream;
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
    # Typed as audio: the proxy passes only audio and images.
    with open(os.path.join(media, "big.mp3"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(size_mib):
            f.write(block)
    port = free_port()
    proc, conf_dir = nginx(media, port)
    data = tempfile.mkdtemp(prefix="qb-proxy-")
    server = Server(binary, data, public_dir)
    # Warm-up: one short stream, so thread stacks and libraries are in before the baseline.
    server.request("GET", f"/api/audio?url=http://127.0.0.1:{port}/big.mp3", headers={"Range": "bytes=0-1048575"})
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

    direct, _, _ = run(port, "/big.mp3", f"127.0.0.1:{port}")
    before = server.status("VmRSS")
    proxied, peak, got = run(server.port, f"/api/audio?url=http://127.0.0.1:{port}/big.mp3", f"127.0.0.1:{server.port}")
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


# ---- hostile services ----

ROLES = ["netease_web", "netease_api", "netease_api3", "qq_web", "qq_cgi", "qq_signed", "qq_image", "qq_stream",
         "qq_push", "kugou_gateway", "kugou_login", "kugou_h5", "kugou_vip", "kugou_cloudlist", "kugou_tracker",
         "kugou_lyrics", "geo", "weather", "release"]

COOKIES = {
    ".cookie": "MUSIC_U=u1; __csrf=c1",
    ".qq-cookie": "uin=12345; qqmusic_key=Q_H_L_key",
    ".kugou-cookie": "userid=42; token=tk1; KUGOU_API_GUID=abc; KUGOU_API_MID=191415658344158766168031473277922803570; "
                     "KUGOU_API_MAC=309e04167805; KUGOU_API_DEV=34c2de0ee7daf95e",
}

# Routes that read an outside service, by family. A route marked True answers its own fallback
# (200) when the service's reply is unusable, as its rules say (or, for the DJ beat map, when
# the analyser finds audio it can decode in the bytes).
ROUTE_FAMILIES = {
    "netease catalog": [("GET", "/api/search?keywords=a", None, False), ("GET", "/api/lyric?id=1", None, False),
                        ("GET", "/api/discover/home", None, True)],
    "netease account": [("GET", "/api/song/url?id=1", None, False), ("GET", "/api/playlist/tracks?id=1", None, False),
                        ("GET", "/api/user/playlists", None, False), ("GET", "/api/song/like/check?ids=1", None, False),
                        ("POST", "/api/song/like", '{"id":1}', False), ("POST", "/api/playlist/create", '{"name":"x"}', False),
                        ("POST", "/api/playlist/add-song", '{"pid":1,"ids":"2"}', False),
                        ("GET", "/api/song/comments?id=1", None, False), ("GET", "/api/artist/detail?id=1", None, False),
                        ("GET", "/api/login/status", None, True), ("GET", "/api/login/qr/key", None, False)],
    "qq": [("GET", "/api/qq/search?keywords=a", None, False), ("GET", "/api/qq/lyric?mid=m", None, False),
           ("GET", "/api/qq/song/url?mid=m", None, False), ("GET", "/api/qq/artist/detail?mid=m", None, False),
           ("GET", "/api/qq/song/comments?id=1&mid=m", None, False), ("GET", "/api/qq/user/playlists", None, True),
           ("GET", "/api/qq/playlist/tracks?id=1", None, False), ("GET", "/api/qq/login/status", None, True),
           ("GET", "/api/qq/login/qr/key", None, False)],
    "kugou": [("GET", "/api/kugou/login/status", None, True), ("GET", "/api/kugou/login/qr/key", None, False),
              ("GET", "/api/kugou/login/qr/check?key=abc", None, False), ("GET", "/api/kugou/user/playlists", None, False),
              ("GET", "/api/kugou/playlist/tracks?id=1", None, False), ("GET", "/api/kugou/song/like/check?ids=ABC", None, False),
              ("POST", "/api/kugou/song/like", '{"hash":"ABC"}', False), ("GET", "/api/kugou/song/url?hash=ABC", None, True),
              ("GET", "/api/kugou/lyric?hash=ABC", None, True)],
    "podcasts": [("GET", "/api/podcast/search?keywords=a", None, False), ("GET", "/api/podcast/hot", None, False),
                 ("GET", "/api/podcast/detail?id=1", None, False), ("GET", "/api/podcast/programs?id=1", None, False),
                 ("GET", "/api/podcast/my", None, False), ("GET", "/api/podcast/my/items", None, False),
                 # The analyser, not the route, decides which bytes decode as audio.
                 ("GET", "/api/podcast/dj-beatmap?url=@/episode.mp3", None, True)],
    "weather": [("GET", "/api/weather/ip-location", None, False), ("GET", "/api/weather/radio", None, True)],
    "updates": [("GET", "/api/update/latest", None, False), ("POST", "/api/update/download", None, False),
                ("POST", "/api/update/patch", None, False)],
    "media": [("GET", "/api/audio?url=@/a.mp3", None, False), ("GET", "/api/cover?url=@/c.jpg", None, False)],
}

JSON_BODY_ROUTES = ["/api/user-settings", "/api/beatmap/cache", "/api/song/like", "/api/playlist/create",
                    "/api/playlist/add-song", "/api/kugou/song/like", "/api/login/cookie", "/api/qq/login/cookie",
                    "/api/kugou/login/cookie"]

DEEP = b"[" * 100_000 + b"]" * 100_000
LOGGED_IN = json.dumps({"code": 200, "account": {"id": 7}, "profile": {"userId": 7, "nickname": "n"}}).encode()


class HostileService:
    """Answers every request with the current `mode`: "deep" (200 KB of nesting) or "huge"
    (60 MiB of "0," sent chunked, so that only reading it shows its size)."""

    def __init__(self):
        import http.server
        service = self
        self.mode = "deep"

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                try:
                    if self.path.endswith("/w/nuser/account/get"):
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", str(len(LOGGED_IN)))
                        self.end_headers()
                        self.wfile.write(LOGGED_IN)
                    elif service.mode == "deep":
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Content-Length", str(len(DEEP)))
                        self.end_headers()
                        self.wfile.write(DEEP)
                    else:
                        self.send_response(200)
                        self.send_header("Content-Type", "application/json")
                        self.send_header("Transfer-Encoding", "chunked")
                        self.end_headers()
                        piece = b"0," * (512 * 1024)
                        chunk = b"%x\r\n" % len(piece) + piece + b"\r\n"
                        self.wfile.write(b"1\r\n[\r\n")
                        for _ in range(60):
                            self.wfile.write(chunk)
                        self.wfile.write(b"1\r\n0\r\n1\r\n]\r\n0\r\n\r\n")
                except OSError:
                    self.close_connection = True

            do_GET = do_POST = do_PUT = answer

        class Quiet(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                pass  # a client that stopped reading a 60 MiB reply

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def services_file(self, folder):
        base = f"http://127.0.0.1:{self.port}"
        endpoints = {r: (base.replace("http", "ws", 1) if r == "qq_push" else base) for r in ROLES}
        path = os.path.join(folder, "services.json")
        with open(path, "w") as f:
            json.dump({"endpoints": endpoints}, f)
        return path

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def hostile_server(binary, public_dir, service):
    data = tempfile.mkdtemp(prefix="qb-hostile-")
    for name, text in COOKIES.items():
        with open(os.path.join(data, name), "w") as f:
            f.write(text)
    return Server(binary, data, public_dir, service.services_file(data)), data


def call_route(server, service, method, path, body, timeout=60):
    path = path.replace("@", f"http://127.0.0.1:{service.port}")
    headers = {"Content-Type": "application/json"} if body else {}
    t0 = time.perf_counter()
    try:
        status, reply = server.request(method, path, body=body, headers=headers, timeout=timeout)
    except (OSError, http.client.HTTPException) as e:
        return f"failed: {e.__class__.__name__}", 0, time.perf_counter() - t0
    return status, len(reply), time.perf_counter() - t0


def deep_nesting(binary, public_dir):
    service = HostileService()
    service.mode = "deep"
    server, data = hostile_server(binary, public_dir, service)
    routes = [r for family in ROUTE_FAMILIES.values() for r in family]
    refused, fallback, wrong, largest = 0, [], [], 0
    for method, path, body, falls_back in routes:
        status, size, _ = call_route(server, service, method, path, body)
        largest = max(largest, size)
        if not server.alive():
            print(f"deep: the server died at {method} {path}")
            break
        if isinstance(status, int) and status >= 400:
            refused += 1
        elif status == 200 and falls_back:
            fallback.append(path.split("?")[0])
        else:
            wrong.append(f"{method} {path} -> {status}")
    bodies = {}
    for path in JSON_BODY_ROUTES:
        for body in (DEEP, b'{"key":"k1","map":' + DEEP + b"}"):
            status, _, _ = call_route(server, service, "POST", path, body)
            bodies[status] = bodies.get(status, 0) + 1
    alive = server.alive()
    server.stop()
    service.close()
    shutil.rmtree(data, ignore_errors=True)
    print(f"deep nesting: {len(routes)} routes against 100,000-deep replies, {2 * len(JSON_BODY_ROUTES)} deep request bodies")
    print(f"  server alive at the end: {alive}; routes refused (4xx/5xx) {refused}, own fallback 200 {len(fallback)} "
          f"({', '.join(fallback)}), anything else {len(wrong)} {wrong}; largest reply {largest} bytes")
    print(f"  deep request bodies by status: {bodies} (goal: all 4xx)")


def upstream_60mib(binary, public_dir):
    service = HostileService()
    service.mode = "huge"
    print("60 MiB service replies (chunked, no length), one fresh server per family (goals: RSS < 300 MiB, answer < 10 s):")
    worst_rss, worst_time = 0.0, 0.0
    for family, routes in ROUTE_FAMILIES.items():
        server, data = hostile_server(binary, public_dir, service)
        base = server.status("VmRSS")
        statuses, slowest, slowest_path = [], 0.0, ""
        for method, path, body, _ in routes:
            status, _, took = call_route(server, service, method, path, body, timeout=120)
            statuses.append(status)
            if took > slowest:
                slowest, slowest_path = took, path.split("?")[0]
        peak = server.status("VmHWM")
        alive = server.alive()
        worst_rss, worst_time = max(worst_rss, peak), max(worst_time, slowest)
        print(f"  {family:16s} {len(routes):2d} routes: statuses {sorted(set(map(str, statuses)))}, slowest {slowest:5.2f} s ({slowest_path}), "
              f"RSS {base:.0f} MiB at start, peak {peak:.0f} MiB, alive {alive}")
        server.stop()
        shutil.rmtree(data, ignore_errors=True)
    # Every route of every family at once.
    server, data = hostile_server(binary, public_dir, service)
    routes = [r for family in ROUTE_FAMILIES.values() for r in family]
    results = [None] * len(routes)

    def run(i):
        method, path, body, _ = routes[i]
        results[i] = call_route(server, service, method, path, body, timeout=120)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(routes))]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.perf_counter() - t0
    peak = server.status("VmHWM")
    alive = server.alive()
    server.stop()
    shutil.rmtree(data, ignore_errors=True)
    service.close()
    slowest, slowest_at = max((r[2], i) for i, r in enumerate(results))
    print(f"  all {len(routes)} routes at once: slowest answer {slowest:.2f} s ({routes[slowest_at][1].split('?')[0]}, "
          f"wall {wall:.2f} s), peak RSS {peak:.0f} MiB, alive {alive}")
    print(f"  worst single family: peak RSS {worst_rss:.0f} MiB, slowest answer {worst_time:.2f} s")


def slow_static_readers(binary, public_dir, readers):
    largest, size = None, 0
    for folder, _, names in os.walk(public_dir):
        for name in names:
            p = os.path.join(folder, name)
            if os.path.isfile(p) and os.path.getsize(p) > size:
                largest, size = p, os.path.getsize(p)
    if not largest:
        print("static: no files under " + public_dir)
        return
    rel = os.path.relpath(largest, public_dir)
    data = tempfile.mkdtemp(prefix="qb-static-")
    server = Server(binary, data, public_dir)
    server.request("GET", "/" + rel)
    base = server.status("VmRSS")
    got = [0] * readers
    peak = [0.0]
    stop = threading.Event()

    def read(i):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        s.connect(("127.0.0.1", server.port))
        s.sendall(f"GET /{rel} HTTP/1.1\r\nHost: 127.0.0.1:{server.port}\r\nConnection: close\r\n\r\n".encode())
        total = 0
        while True:
            b = s.recv(32768)
            if not b:
                break
            total += len(b)
            time.sleep(0.05)  # about 640 KiB/s each: a slow page, far above the server's minimum rate
        s.close()
        got[i] = total

    def watch():
        while not stop.is_set():
            peak[0] = max(peak[0], server.status("VmRSS"))
            time.sleep(0.1)

    w = threading.Thread(target=watch)
    w.start()
    threads = [threading.Thread(target=read, args=(i,)) for i in range(readers)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - t0
    stop.set()
    w.join()
    whole = sum(1 for g in got if g > size)
    server.stop()
    shutil.rmtree(data, ignore_errors=True)
    print(f"static: {readers} slow readers of /{rel} ({size / (1 << 20):.1f} MiB), {took:.0f} s")
    print(f"  whole files received {whole}/{readers}; server RSS {base:.0f} MiB before, peak {peak[0]:.0f} MiB "
          f"(goal < 300 MiB)")


def parallel_bodies(binary, public_dir, count=400, size=int(0.95 * (1 << 20))):
    data = tempfile.mkdtemp(prefix="qb-bodies-")
    server = Server(binary, data, public_dir)
    server.request("GET", "/api/user-settings")
    base = server.status("VmRSS")
    results = [None] * count
    pad = size - 40

    def post(i):
        body = json.dumps({"settings": {"v": f"{i:04d}" + "x" * pad}}).encode()
        try:
            results[i] = server.request("POST", "/api/user-settings", body, timeout=300)[0]
        except (OSError, http.client.HTTPException) as e:
            results[i] = e.__class__.__name__

    threads = [threading.Thread(target=post, args=(i,)) for i in range(count)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.perf_counter() - t0
    peak = server.status("VmHWM")
    doc = json.loads(server.request("GET", "/api/user-settings")[1])
    kept = doc["settings"].get("v", "")[:4]
    server.stop()
    shutil.rmtree(data, ignore_errors=True)
    counts = {}
    for r in results:
        counts[r] = counts.get(r, 0) + 1
    print(f"bodies: {count} parallel {size / (1 << 20):.2f} MiB settings bodies in {took:.1f} s: statuses {counts} "
          f"(stored: body {kept})")
    print(f"  server RSS {base:.0f} MiB at start, peak {peak:.0f} MiB (goal < 300 MiB, none lost)")


def zero_array_bodies(binary, public_dir, count=4, zeros=30_000_000):
    data = tempfile.mkdtemp(prefix="qb-zeros-")
    server = Server(binary, data, public_dir)
    server.request("GET", "/api/user-settings")
    base = server.status("VmRSS")
    body = b"[" + b"0," * (zeros - 1) + b"0]"
    results = [None] * count

    def post(i):
        t0 = time.perf_counter()
        try:
            st, _ = server.request("POST", "/api/user-settings", body, timeout=300)
        except (OSError, http.client.HTTPException) as e:
            st = e.__class__.__name__
        results[i] = (st, time.perf_counter() - t0)

    threads = [threading.Thread(target=post, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    peak = server.status("VmHWM")
    alive = server.alive()
    server.stop()
    shutil.rmtree(data, ignore_errors=True)
    print(f"bodies: {count} concurrent {len(body) / (1 << 20):.0f} MiB arrays of {zeros:,} zeros -> "
          + ", ".join(f"{st} in {t:.1f} s" for st, t in results))
    print(f"  server RSS {base:.0f} MiB at start, peak {peak:.0f} MiB (goals < 300 MiB, each within 20 s); alive {alive}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "quillbeat"))
    ap.add_argument("--only", default="kill,slowloris,wrk,proxy,settings,deep,upstream60,static,bodies")
    ap.add_argument("--public-dir", default=os.path.join(ROOT, "build", "public"),
                    help="the page's files, for the static readers")
    ap.add_argument("--static-readers", type=int, default=100)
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
    if "deep" in parts:
        deep_nesting(args.binary, public)
    if "upstream60" in parts:
        upstream_60mib(args.binary, public)
    if "static" in parts:
        slow_static_readers(args.binary, args.public_dir, args.static_readers)
    if "bodies" in parts:
        parallel_bodies(args.binary, public)
        zero_array_bodies(args.binary, public)
    shutil.rmtree(public, ignore_errors=True)


if __name__ == "__main__":
    main()
