#!/usr/bin/python3
# A stand-in browser for the engine's failure paths: speaks just enough of
# the DevTools pipe protocol (fd 3 in, fd 4 out, NUL-separated JSON) and
# fails where FAKE_BROWSER_MODE says.
import base64
import json
import os
import sys

mode = os.environ.get("FAKE_BROWSER_MODE", "")
if os.environ.get("FAKE_BROWSER_LOG"):
    with open(os.environ["FAKE_BROWSER_LOG"], "a") as log:
        log.write("start\n")
if mode == "exit":
    sys.stderr.write("fake browser: cannot start here\n")
    sys.exit(1)

inp = os.fdopen(3, "rb", buffering=0)
out = os.fdopen(4, "wb", buffering=0)
targets = 0
reads = {}


def send(msg):
    out.write(json.dumps(msg).encode() + b"\0")


def reply(msg, result=None, error=None):
    r = {"id": msg["id"]}
    if "sessionId" in msg:
        r["sessionId"] = msg["sessionId"]
    if error is not None:
        r["error"] = {"code": -32000, "message": error}
    else:
        r["result"] = result if result is not None else {}
    send(r)


def value(msg, v):
    reply(msg, {"result": {"type": type(v).__name__, "value": v}})


def thrown(msg, text):
    reply(msg, {"result": {"type": "object"}, "exceptionDetails": {"text": "Uncaught", "exception": {"description": text}}})


buf = b""
while True:
    chunk = inp.read(65536)
    if not chunk:
        break
    buf += chunk
    while b"\0" in buf:
        raw, buf = buf.split(b"\0", 1)
        msg = json.loads(raw)
        m = msg.get("method", "")
        p = msg.get("params", {})
        if m == "Target.createBrowserContext":
            reply(msg, {"browserContextId": "C%d" % (targets + 1)})
        elif m == "Target.createTarget":
            targets += 1
            reply(msg, {"targetId": "T%d" % targets})
        elif m == "Target.attachToTarget":
            reply(msg, {"sessionId": "S" + p["targetId"]})
        elif m == "Page.navigate":
            reply(msg, {"frameId": "F", "loaderId": "L"})
            if mode == "flood":
                # An event larger than any the engine takes.
                out.write(b'{"method":"Page.frameNavigated","sessionId":"' + msg["sessionId"].encode() +
                          b'","params":{"url":"' + b"x" * (20 << 20) + b'"}}\0')
            for name in ("init", "load"):
                send({"method": "Page.lifecycleEvent", "sessionId": msg["sessionId"],
                      "params": {"frameId": "F", "loaderId": "L", "name": name}})
        elif m == "Runtime.evaluate":
            e = p["expression"]
            if "__lumarelReady" in e:
                # The page is ready; its state, findings and text lines
                # (when the last argument asks for them) are read in the
                # same turn and handed back as JSON text.
                state = {"ready": True, "error": "", "checks": None}
                if e.endswith(",true)"):
                    if mode == "textfail":
                        state["textError"] = "Error: no text lines"
                    else:
                        state["text"] = [{"layer": "t", "text": "x", "x": 0, "y": 0, "w": 10, "h": 10,
                                          "color": [0, 0, 0], "size": 10, "weight": 400}]
                value(msg, json.dumps(state))
            elif "webkit-text-fill-color" in e:
                if mode == "hidefail":
                    thrown(msg, "Error: no head")
                else:
                    value(msg, True)
            else:
                value(msg, "")
        elif m == "Page.printToPDF":
            if mode == "printfail":
                reply(msg, error="Printing failed")
            else:
                reply(msg, {"stream": "pdf1"})
        elif m == "IO.read":
            # The document in two pieces.
            n = reads.get(p["handle"], 0)
            reads[p["handle"]] = n + 1
            data = [b"%PDF-1.4 ", b"fake"][n] if n < 2 else b""
            reply(msg, {"base64Encoded": True, "data": base64.b64encode(data).decode(), "eof": n >= 1})
        elif m == "Page.captureScreenshot":
            if mode == "capturefail":
                reply(msg, error="Unable to capture screenshot")
            else:
                reply(msg, {"data": base64.b64encode(b"not an image").decode()})
        elif m == "Target.closeTarget":
            reply(msg, {"success": True})
        else:
            reply(msg)
