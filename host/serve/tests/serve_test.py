"""The tile-set server as an attacker and a browser meet it: it serves the
tile set and the viewer (ranges, HEAD, content types, keep-alive), never a
file outside its two folders however the path is spelled, answers malformed
requests with 400, and keeps serving after all of them.

  serve_test.py SERVER [ARG...]   (the command before "DIR --port 0 ...",
                                  e.g. "vorda_lod serve")
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

COMMAND = sys.argv[1:]


def exchange(port, raw, timeout=5):
    """Sends raw bytes, returns (status, headers, body) of the first answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split()[1]) if lines[0].startswith("HTTP/1.1 ") else None
        headers = {k.lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:])}
        want = int(headers.get("content-length", "0"))
        head_request = raw.startswith(b"HEAD ")
        while not head_request and len(body) < want:
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        return status, headers, body


def get(port, target, extra=""):
    return exchange(port, ("GET %s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (target, extra)).encode("latin-1"))


class Server(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        cls.tileset = os.path.join(root, "set")
        cls.viewer = os.path.join(root, "viewer")
        os.makedirs(cls.tileset)
        os.makedirs(cls.viewer)
        cls.points = bytes(range(256)) * 40
        with open(os.path.join(cls.tileset, "points.bin"), "wb") as f:
            f.write(cls.points)
        with open(os.path.join(cls.tileset, "tileset.json"), "w") as f:
            f.write('{"points": 0}')
        with open(os.path.join(cls.viewer, "index.html"), "w") as f:
            f.write("<!doctype html><title>viewer</title>")
        with open(os.path.join(root, "secret.txt"), "w") as f:
            f.write("secret")
        os.symlink(os.path.join(root, "secret.txt"), os.path.join(cls.tileset, "out.txt"))
        os.symlink("/etc", os.path.join(cls.tileset, "etc"))
        os.mkfifo(os.path.join(cls.tileset, "fifo.bin"))
        cls.proc = subprocess.Popen(COMMAND + [cls.tileset, "--port", "0", "--viewer", cls.viewer],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        assert m, "no URL in %r" % line
        cls.port = int(m.group(1))

    @classmethod
    def tearDownClass(cls):
        # An idle keep-alive connection does not hold up the stop.
        idle = socket.create_connection(("127.0.0.1", cls.port), timeout=5)
        started = time.monotonic()
        cls.proc.terminate()
        code = cls.proc.wait(10)
        waited = time.monotonic() - started
        idle.close()
        cls.tmp.cleanup()
        assert code == 0 and waited < 3, "stopped with %s after %.1f s" % (code, waited)

    def tearDown(self):
        # However the case ended, the server is still there and still right.
        self.assertIsNone(self.proc.poll(), "the server died")
        self.assertEqual(get(self.port, "/tileset.json")[0], 200)

    def test_files_types_and_head(self):
        cases = [("/", 200, "text/html; charset=utf-8"),
                 ("/index.html?x=1#y", 200, "text/html; charset=utf-8"),
                 ("/tileset.json", 200, "application/json"),
                 ("/points.bin", 200, "application/octet-stream"),
                 ("/po%69nts.bin", 200, "application/octet-stream"),
                 ("/missing.json", 404, None)]
        for target, status, ctype in cases:
            with self.subTest(target=target):
                got, headers, body = get(self.port, target)
                self.assertEqual(got, status)
                if ctype:
                    self.assertEqual(headers["content-type"], ctype)
        status, headers, body = exchange(self.port, b"HEAD /points.bin HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertEqual((status, headers["content-length"], body), (200, str(len(self.points)), b""))

    def test_ranges(self):
        n = len(self.points)
        cases = [("bytes=0-9", 206, self.points[0:10], "bytes 0-9/%d" % n),
                 ("bytes=10000-", 206, self.points[10000:], "bytes 10000-%d/%d" % (n - 1, n)),
                 ("bytes=-5", 206, self.points[-5:], "bytes %d-%d/%d" % (n - 5, n - 1, n)),
                 ("bytes=100-999999", 206, self.points[100:], "bytes 100-%d/%d" % (n - 1, n)),
                 ("bytes=%d-" % n, 416, None, "bytes */%d" % n),
                 ("bytes=0-1,5-6", 200, self.points, None),
                 ("lines=0-1", 200, self.points, None),
                 ("bytes=9-2", 200, self.points, None)]
        for value, status, body, content_range in cases:
            with self.subTest(range=value):
                got, headers, data = get(self.port, "/points.bin", "Range: %s\r\n" % value)
                self.assertEqual(got, status)
                if body is not None:
                    self.assertEqual(data, body)
                self.assertEqual(headers.get("content-range"), content_range)

    def test_nothing_outside_the_folders(self):
        targets = ["/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/..%2fsecret.txt",
                   "/a/../../secret.txt", "//etc/passwd", "/etc/passwd", "/out.txt", "/etc/hostname",
                   "/fifo.bin", "/" + "%2e%2e/" * 8 + "etc/passwd", "/%252e%252e/secret.txt"]
        for target in targets:
            with self.subTest(target=target):
                status, _, body = get(self.port, target)
                self.assertIn(status, (400, 403, 404))
                self.assertNotIn(b"secret", body)
                self.assertNotIn(b"root:", body)

    def test_malformed_requests_get_400(self):
        cases = [b"garbage\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n", b"GET  HTTP/1.1\r\n\r\n",
                 b"GET http://x/tileset.json HTTP/1.1\r\n\r\n", b"GET /%zz HTTP/1.1\r\n\r\n",
                 b"GET /%2 HTTP/1.1\r\n\r\n", b"GET /a%00b HTTP/1.1\r\n\r\n", b"GET /a\\b HTTP/1.1\r\n\r\n",
                 b"GET / HTTP/1.1\r\nno colon here\r\n\r\n", b"get / HTTP/1.1\r\n\r\n",
                 b"GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
                 b"GET / HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", b"GET /\x00 HTTP/1.1\r\n\r\n"]
        for raw in cases:
            with self.subTest(raw=raw[:40]):
                self.assertEqual(exchange(self.port, raw)[0], 400)

    def test_only_get_and_head(self):
        for method in ("POST", "PUT", "DELETE", "OPTIONS"):
            with self.subTest(method=method):
                status, headers, _ = exchange(self.port, ("%s /tileset.json HTTP/1.1\r\n\r\n" % method).encode())
                self.assertEqual(status, 405)
                self.assertEqual(headers["allow"], "GET, HEAD")

    def test_keep_alive_serves_several_requests(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            s.sendall(b"GET /tileset.json HTTP/1.1\r\n\r\nGET /points.bin HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n")
            data = b""
            while data.count(b"HTTP/1.1 ") < 2 or not data.endswith(self.points[0:4]):
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        self.assertIn(b"HTTP/1.1 200 OK", data)
        self.assertIn(b"HTTP/1.1 206 Partial Content", data)

    def test_a_client_that_vanishes_mid_request(self):
        for raw in (b"GET /points.bin HTTP/1.1\r\nRa", b""):
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
            s.sendall(raw)
            s.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
