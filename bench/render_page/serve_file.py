# The peer of bench/render_page_files.cpp: python's http.server serving one
# large sparse file to curl, in one process.
#   python3 serve_file.py MIB
import functools, http.server, os, shutil, subprocess, sys, tempfile, threading

size = int(sys.argv[1]) << 20
folder = tempfile.mkdtemp(prefix="lumarel-files-peer-")
path = os.path.join(folder, "large.png")
with open(path, "wb") as f:
    f.truncate(size)

class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/large.png" % server.server_address[1]
got = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{size_download}", url],
                     capture_output=True, text=True, check=True).stdout
server.shutdown()
shutil.rmtree(folder)
sys.exit(0 if int(got) == size else 1)
