# The peer of bench/mcp_files.cpp: python's http.server serving one photo
# of random bytes to one curl, TIMES over one connection, in one process;
# prints the transfer rate curl saw.
#   python3 serve_file.py MB TIMES
import functools, http.server, os, shutil, subprocess, sys, tempfile, threading

size = int(sys.argv[1]) * 1000 * 1000
times = int(sys.argv[2])
folder = tempfile.mkdtemp(prefix="lumarel-mcp-files-peer-")
with open(os.path.join(folder, "photo.jpg"), "wb") as f:
    left = size
    while left:
        n = min(left, 1000 * 1000)
        f.write(os.urandom(n))
        left -= n

class Quiet(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as ours

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/photo.jpg" % server.server_address[1]
argv = ["curl", "-sS", "-w", "%{size_download} %{time_total}\n"]
for _ in range(times):
    argv += ["-o", "/dev/null", url]
got = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
server.shutdown()
shutil.rmtree(folder)
lines = [l.split() for l in got.splitlines() if l.strip()]
total = sum(int(l[0]) for l in lines)
print("%.0f MB/s" % (total / 1e6 / sum(float(l[1]) for l in lines)))
sys.exit(0 if total == size * times else 1)
