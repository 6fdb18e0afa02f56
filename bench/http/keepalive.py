#!/usr/bin/env python3
"""Times requests on one kept-alive connection to `lumarel-dev mcp serve`,
side by side with the same request on a fresh connection each time.

usage: bench/http/keepalive.py [LUMAREL_DEV] [ROUNDS]
Prints the median and the maximum of each, in milliseconds.
"""
import http.client, json, os, statistics, subprocess, sys, tempfile, time

dev = sys.argv[1] if len(sys.argv) > 1 else "build/tools/lumarel-dev/lumarel-dev"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 50

with tempfile.TemporaryDirectory() as root:
    subprocess.run([dev, "store", "--root", root, "create", "P", "feed", "1080", "1440"],
                   stdout=subprocess.DEVNULL)
    srv = subprocess.Popen([dev, "mcp", "serve", "--root", root],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        info = json.loads(srv.stdout.readline())
        host, port = info["base"].split("//")[1].split("/")[0].split(":")
        key = next(iter(info["projects"].values()))
        path = "/mcp/" + key
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {
            "protocolVersion": "2025-06-18", "capabilities": {},
            "clientInfo": {"name": "bench", "version": "1"}}})
        headers = {"Authorization": "Bearer " + info["mcpTokens"][key], "Content-Type": "application/json",
                   "Accept": "application/json, text/event-stream"}

        def once(conn):
            t = time.perf_counter()
            conn.request("POST", path, body, headers)
            r = conn.getresponse()
            r.read()
            assert r.status == 200, r.status
            return (time.perf_counter() - t) * 1000

        kept = http.client.HTTPConnection(host, int(port))
        once(kept)  # the connection's first request
        reused = [once(kept) for _ in range(rounds)]
        fresh = []
        for _ in range(rounds):
            c = http.client.HTTPConnection(host, int(port))
            fresh.append(once(c))
            c.close()
        for name, xs in (("kept-alive connection", reused), ("fresh connection", fresh)):
            print(f"{name:24} median {statistics.median(xs):6.2f} ms  max {max(xs):6.2f} ms  ({len(xs)} requests)")
    finally:
        srv.stdin.close()
        srv.wait(timeout=30)
