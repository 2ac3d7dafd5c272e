#!/usr/bin/env python3
"""Starts and stops the Linux test gateway for test programs running under Wine.

A Windows process under Wine cannot pipe a Linux program reliably, so the
Windows GatewaySim asks this host instead, over HTTP on 127.0.0.1:

  POST /spawn  ["--seed", "file", ...]  ->  {"id": "3", "port": 41234}
      starts plovex-gateway-sim --port 0 --exit-on-stdin-eof <args>, as the
      Linux GatewaySim does, and reads its "PORT <n>" line.
  POST /spawn-proxy  {"upstream": 41234, "faults": ["/sms/send,2,close"]}
      ->  {"id": "4", "port": 41240}
      starts the tests' fault proxy (plovex-fault-proxy, given by --proxy)
      in front of the gateway on that port, the same way.
  POST /stop   {"id": "3"}  ->  {"exitCode": 0, "signal": null}
      closes its standard input, waits, sends SIGTERM after a bound (and
      SIGKILL after another), and answers how it ended; for either kind.

  sim-host.py SIM_BINARY [--proxy PROXY_BINARY] [--port N]
Prints "PORT <n>" on its first line once it listens. Every gateway it
started and did not stop is ended when it ends (SIGTERM or SIGINT).
"""

import argparse
import json
import os
import signal
import select
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

START_LIMIT = 10.0  # seconds for the gateway's "PORT n" line
EOF_LIMIT = 5.0  # seconds to end by itself after its input closed
TERM_LIMIT = 5.0  # seconds to end after SIGTERM


class Sims:
    def __init__(self, binary, proxy=None):
        self.binary = binary
        self.proxy = proxy
        self.lock = threading.Lock()
        self.running = {}
        self.next_id = 1

    def spawn(self, extra, binary=None):
        argv = [binary or self.binary, "--port", "0", "--exit-on-stdin-eof", *extra]
        child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = b""
        fd = child.stdout.fileno()
        deadline = START_LIMIT
        while b"\n" not in line:
            ready, _, _ = select.select([fd], [], [], deadline)
            if not ready:
                break
            chunk = os.read(fd, 256)
            if not chunk:
                break
            line += chunk
        # Like the Linux GatewaySim: only the first line is read.
        child.stdout.close()
        text = line.decode("utf-8", "replace")
        if not text.startswith("PORT "):
            self._end(child)
            raise RuntimeError(os.path.basename(argv[0]) + " did not start: " + text)
        port = int(text[5:].split()[0])
        with self.lock:
            sim_id = str(self.next_id)
            self.next_id += 1
            self.running[sim_id] = child
        return sim_id, port

    @staticmethod
    def _end(child):
        """Input closed, then SIGTERM, then SIGKILL: how it ended."""
        try:
            child.stdin.close()
        except OSError:
            pass
        for sig, limit in ((None, EOF_LIMIT), (signal.SIGTERM, TERM_LIMIT), (signal.SIGKILL, None)):
            if sig is not None and child.poll() is None:
                child.send_signal(sig)
            try:
                child.wait(timeout=limit)
                break
            except subprocess.TimeoutExpired:
                continue
        code = child.returncode
        return {"exitCode": code if code >= 0 else None, "signal": -code if code < 0 else None}

    def stop(self, sim_id):
        with self.lock:
            child = self.running.pop(sim_id, None)
        if child is None:
            return None
        return self._end(child)

    def stop_all(self):
        with self.lock:
            children = list(self.running.values())
            self.running.clear()
        for child in children:
            self._end(child)


def make_handler(sims):
    class Handler(BaseHTTPRequestHandler):
        def _answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            length = int(self.headers.get("Content-Length") or 0)
            try:
                request = json.loads(self.rfile.read(length) or b"null")
            except ValueError:
                return self._answer(400, {"error": "not JSON"})
            if self.path == "/spawn":
                if not isinstance(request, list) or not all(isinstance(a, str) for a in request):
                    return self._answer(400, {"error": "a JSON list of arguments is expected"})
                try:
                    sim_id, port = sims.spawn(request)
                except (OSError, RuntimeError) as e:
                    return self._answer(500, {"error": str(e)})
                return self._answer(200, {"id": sim_id, "port": port})
            if self.path == "/spawn-proxy":
                if sims.proxy is None:
                    return self._answer(500, {"error": "the sim host was started without --proxy"})
                upstream = request.get("upstream") if isinstance(request, dict) else None
                faults = request.get("faults", []) if isinstance(request, dict) else None
                if not isinstance(upstream, int) or not isinstance(faults, list) or \
                        not all(isinstance(f, str) for f in faults):
                    return self._answer(400, {"error": 'expected {"upstream": port, "faults": [text, ...]}'})
                extra = ["--upstream", str(upstream)]
                for fault in faults:
                    extra += ["--fault", fault]
                try:
                    proxy_id, port = sims.spawn(extra, sims.proxy)
                except (OSError, RuntimeError) as e:
                    return self._answer(500, {"error": str(e)})
                return self._answer(200, {"id": proxy_id, "port": port})
            if self.path == "/stop":
                sim_id = request.get("id") if isinstance(request, dict) else None
                ended = sims.stop(str(sim_id)) if sim_id is not None else None
                if ended is None:
                    return self._answer(404, {"error": "no such gateway: %r" % (sim_id,)})
                return self._answer(200, ended)
            return self._answer(404, {"error": "unknown path " + self.path})

        def log_message(self, *args):
            pass

    return Handler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary", help="the Linux plovex-gateway-sim")
    parser.add_argument("--proxy", help="the Linux plovex-fault-proxy")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    for binary in (options.binary, options.proxy):
        if binary is not None and not os.access(binary, os.X_OK):
            sys.exit("sim-host: not an executable: " + binary)

    sims = Sims(options.binary, options.proxy)
    server = ThreadingHTTPServer(("127.0.0.1", options.port), make_handler(sims))
    server.daemon_threads = True

    def shut_down(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, shut_down)
    signal.signal(signal.SIGINT, shut_down)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    finally:
        server.server_close()
        sims.stop_all()


if __name__ == "__main__":
    main()
