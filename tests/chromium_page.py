#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Opens a page in headless Chromium and drives it over the DevTools protocol.

    chromium_page.py CHROMIUM URL SCRIPT

SCRIPT holds one step a line, run after the page has loaded:
    eval EXPRESSION   evaluate (awaiting a promise); prints "value TEXT"
    key NAME          press and release a key: Space, ArrowLeft, ArrowRight
    click X Y         click at page coordinates
    sleep MS          wait
At the end every request the page made is printed as "request URL".
The browser gets a fresh profile, no background services and host names
that resolve to nothing, so that nothing reaches the network.
"""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KEYS = {
    "Space": (" ", "Space", 32, " "),
    "ArrowLeft": ("ArrowLeft", "ArrowLeft", 37, ""),
    "ArrowRight": ("ArrowRight", "ArrowRight", 39, ""),
}
TIMEOUT = 60.0


class Browser:
    def __init__(self, binary, profile):
        to_browser_read, self.to_browser = self.high_pipe()
        self.from_browser, from_browser_write = self.high_pipe()

        def wire_pipes():
            # The browser reads commands on fd 3 and answers on fd 4.
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)

        args = [binary, "--headless", "--remote-debugging-pipe", "--user-data-dir=" + profile,
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-first-run", "--no-default-browser-check", "--disable-quic", "--disable-gpu",
                "--disable-dev-shm-usage", "--host-resolver-rules=MAP * ~NOTFOUND", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, preexec_fn=wire_pipes, pass_fds=(3, 4),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.monotonic() + TIMEOUT

    @staticmethod
    def high_pipe():
        # Above 4, so that placing the ends at 3 and 4 in the child overwrites neither.
        ends = []
        for fd in os.pipe():
            ends.append(fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10))
            os.close(fd)
        return ends

    def close(self):
        try:
            self.send("Browser.close")
            self.process.wait(timeout=10)
        except Exception:
            pass
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)

    def read_message(self):
        while b"\0" not in self.buffer:
            if time.monotonic() > self.deadline:
                raise RuntimeError("the browser took too long")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise RuntimeError("the browser went away")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.next_id

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            message = self.read_message()
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(method + ": " + json.dumps(message["error"]))
                return message["result"]
            self.events.append(message)

    def wait_event(self, method):
        for i, message in enumerate(self.events):
            if message.get("method") == method:
                del self.events[i]
                return message
        while True:
            message = self.read_message()
            if message.get("method") == method:
                return message
            self.events.append(message)


def run(binary, url, steps):
    profile = tempfile.mkdtemp(prefix="chromium-page-")
    browser = Browser(binary, profile)
    out = []
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Network", "Page", "Runtime"):
            browser.call(domain + ".enable", session=session)
        browser.call("Page.navigate", {"url": url}, session)
        browser.wait_event("Page.loadEventFired")
        for line in steps:
            verb, _, rest = line.strip().partition(" ")
            if not verb:
                continue
            if verb == "eval":
                result = browser.call("Runtime.evaluate", {"expression": rest, "awaitPromise": True,
                                                           "returnByValue": True}, session)
                if "exceptionDetails" in result:
                    raise RuntimeError(rest + ": " + json.dumps(result["exceptionDetails"]))
                value = result["result"].get("value")
                out.append("value " + (value if isinstance(value, str) else json.dumps(value)))
            elif verb == "key":
                key, code, number, text = KEYS[rest]
                for kind in ("keyDown", "keyUp"):
                    params = {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": number}
                    if kind == "keyDown" and text:
                        params["text"] = text
                    browser.call("Input.dispatchKeyEvent", params, session)
            elif verb == "click":
                x, y = (float(v) for v in rest.split())
                for kind in ("mousePressed", "mouseReleased"):
                    browser.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                              "clickCount": 1}, session)
            elif verb == "sleep":
                time.sleep(float(rest) / 1000)
            else:
                raise RuntimeError("unknown step: " + line)
        # Collect what arrived meanwhile, with a round trip as the end mark.
        browser.call("Runtime.evaluate", {"expression": "0"}, session)
        for message in browser.events:
            if message.get("method") == "Network.requestWillBeSent":
                out.append("request " + message["params"]["request"]["url"])
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    return out


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[3]) as script:
        steps = script.read().splitlines()
    try:
        lines = run(sys.argv[1], sys.argv[2], steps)
    except Exception as error:
        print("chromium_page: " + str(error), file=sys.stderr)
        return 1
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
