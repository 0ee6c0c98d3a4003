#!/usr/bin/env python3
"""Loopback fake of the cloud services for tests.

Usage: fake_server.py SCRIPT.json LOG.jsonl
Binds 127.0.0.1 on an ephemeral port and prints "PORT <n>" on its first line.

The script is a JSON object:
  routes: list of {method, path, action (form "Action", optional),
                   responses: [{status, headers, body, delay_ms, date_offset_s,
                                close (drop the connection unanswered),
                                stall_ms (after the status and headers, wait
                                this long before the body),
                                trickle_ms (send the body a byte at a time,
                                this long apart),
                                filler_bytes (a body of this many "x"s, made
                                piece by piece), chunked (no Content-Length:
                                the body in chunks)}]}
          responses are served in order, the last one repeats.
  sigv4:  optional {"keys": {access key id: secret}, "skew_s": server clock
          offset, "max_skew_s": 300}; every request is checked against an
          independent computation of its version-4 signature and refused
          with 403 SignatureDoesNotMatch when it differs.
  bind:   optional {"host": address, "port": n}: where to listen instead of
          127.0.0.1 on an ephemeral port (a test's own network namespace).
  tls:    optional {"cert": PEM path, "key": PEM path}: serve HTTPS; every
          accepted connection is logged as {"connection": "tls"} before its
          handshake, so refused handshakes are counted too.
  imds:   optional instance-metadata service {token, ttl_s (300), token_status
          (200; e.g. 403 refuses tokens), token_hang (accept the token request
          and never answer), require_token (GETs without the token get 401),
          paths: {"/latest/...": body}}; "{{now+N}}" in a body becomes the
          RFC 3339 time N seconds from now.
Every request is logged to LOG as one JSON line with the raw header names.
"""
import base64
import datetime
import email.utils
import hashlib
import hmac
import json
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SCRIPT = {}
LOG = None
LOCK = threading.Lock()
COUNTERS = {}


def uri_escape(s, keep_slash):
    out = []
    for b in s.encode("utf-8"):
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "-._~") or (keep_slash and c == "/"):
            out.append(c)
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def canonical_query(raw):
    pairs = []
    for part in raw.split("&") if raw else []:
        if not part or ";" in part:
            continue
        k, _, v = part.partition("=")
        pairs.append((urllib.parse.unquote_plus(k), urllib.parse.unquote_plus(v)))
    pairs.sort(key=lambda kv: (kv[0].encode(), kv[1].encode()))
    return "&".join("%s=%s" % (uri_escape(k, False), uri_escape(v, False)) for k, v in pairs)


def strip_spaces(v):
    v = v.strip(" ")
    while "  " in v:
        v = v.replace("  ", " ")
    return v.strip()


def check_sigv4(handler, body, cfg):
    """Returns None when the signature matches, else a reason."""
    auth = None
    headers = {}
    for k, v in handler.headers.items():
        headers.setdefault(k.lower(), []).append(v)
    auth = (headers.get("authorization") or [None])[0]
    if not auth:
        return "missing Authorization"
    if not auth.startswith("ZEL4-HMAC-SHA256 "):
        return "unknown algorithm"
    fields = {}
    for part in auth[len("ZEL4-HMAC-SHA256 "):].split(", "):
        k, _, v = part.partition("=")
        fields[k] = v
    akid, date, region, service, term = fields["Credential"].split("/")
    secret = cfg.get("keys", {}).get(akid)
    if secret is None:
        return "unknown access key"
    amz_date = headers.get("x-qvx-date", [""])[0]
    if "max_skew_s" in cfg:
        then = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(tzinfo=datetime.timezone.utc)
        now = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=cfg.get("skew_s", 0))
        if abs((now - then).total_seconds()) > cfg["max_skew_s"]:
            return "skew"
    signed = fields["SignedHeaders"].split(";")
    path, _, query = handler.path.partition("?")
    canon_headers = ""
    for name in signed:
        if name == "content-length":
            vals = [str(len(body))]
        elif name == "host":
            vals = [headers.get("host", [""])[0]]
        else:
            vals = headers.get(name, [])
        canon_headers += name + ":" + ",".join(strip_spaces(v) for v in vals) + "\n"
    payload = hashlib.sha256(body).hexdigest()
    # The wire path is already escaped once; the canonical path escapes it again.
    canonical = "\n".join([handler.command, uri_escape(path or "/", True),
                           canonical_query(query), canon_headers, ";".join(signed), payload])
    scope = "/".join([date, region, service, term])
    sts = "\n".join(["ZEL4-HMAC-SHA256", amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("ZEL4" + secret).encode()
    for part in (date, region, service, term):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    want = hmac.new(key, sts.encode(), hashlib.sha256).hexdigest()
    if not hmac.compare_digest(want, fields["Signature"]):
        return "signature mismatch"
    return None


def b64url_decode(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def check_dpop(handler, path):
    """Returns None when the request's DPoP proof verifies, else a reason."""
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, utils
    proof = handler.headers.get("DPoP")
    if not proof:
        return "missing DPoP"
    parts = proof.split(".")
    if len(parts) != 3:
        return "malformed proof"
    try:
        header = json.loads(b64url_decode(parts[0]))
        payload = json.loads(b64url_decode(parts[1]))
        sig = b64url_decode(parts[2])
    except ValueError:
        return "undecodable proof"
    if header.get("typ") != "dpop+jwt" or header.get("alg") != "ES256":
        return "bad header"
    jwk = header.get("jwk") or {}
    if jwk.get("kty") != "EC" or jwk.get("crv") != "P-256" or len(sig) != 64:
        return "bad key or signature size"
    x = int.from_bytes(b64url_decode(jwk["x"]), "big")
    y = int.from_bytes(b64url_decode(jwk["y"]), "big")
    try:
        pub = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256R1()).public_key()
        der = utils.encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
        pub.verify(der, (parts[0] + "." + parts[1]).encode(), ec.ECDSA(hashes.SHA256()))
    except (InvalidSignature, ValueError):
        return "signature mismatch"
    if payload.get("htm") != handler.command:
        return "htm mismatch"
    if payload.get("htu") != "http://" + handler.headers.get("Host", "") + path:
        return "htu mismatch"
    if abs(time.time() - payload.get("iat", 0)) > 300 or len(payload.get("jti", "")) != 36:
        return "bad iat or jti"
    return None


def with_times(body):
    def sub(m):
        t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=int(m.group(1)))
        return t.strftime("%Y-%m-%dT%H:%M:%SZ")
    return re.sub(r"\{\{now\+(-?\d+)\}\}", sub, body)


def imds_answer(handler, path, cfg):
    if path == "/latest/api/token":
        if handler.command != "PUT":
            return {"status": 405}
        if cfg.get("token_hang"):
            time.sleep(30)
            return {"close": True}
        status = cfg.get("token_status", 200)
        if status != 200:
            return {"status": status, "body": "refused"}
        return {"status": 200, "body": cfg.get("token", "token"),
                "headers": {"X-Zel-Krv-Metadata-Token-Ttl-Seconds": str(cfg.get("ttl_s", 300))}}
    if cfg.get("require_token") and handler.headers.get("X-Zel-Krv-Metadata-Token") != cfg.get("token", "token"):
        return {"status": 401, "body": "token required"}
    body = (cfg.get("paths") or {}).get(path)
    if body is None:
        return {"status": 404, "body": "not found"}
    return {"status": 200, "body": with_times(body)}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = self.read_chunked()
        path, _, query = self.path.partition("?")
        action = None
        if body and "x-www-form-urlencoded" in (self.headers.get("Content-Type") or ""):
            form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
            action = (form.get("Action") or [None])[0]
        entry = {"method": self.command, "path": path, "query": query,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace"), "action": action}
        verdict = None
        cfg = SCRIPT.get("sigv4")
        if cfg and path not in cfg.get("skip_paths", []):
            verdict = check_sigv4(self, body, cfg)
            entry["signature"] = "ok" if verdict is None else verdict
        dpop_verdict = None
        if path in (SCRIPT.get("dpop") or {}).get("paths", []):
            dpop_verdict = check_dpop(self, path)
            entry["dpop"] = "ok" if dpop_verdict is None else dpop_verdict
        with LOCK:
            LOG.write(json.dumps(entry) + "\n")
            LOG.flush()
        if verdict is not None:
            code = "RequestTimeTooSkewed" if verdict == "skew" else "SignatureDoesNotMatch"
            self.reply({"status": 403, "headers": {"Content-Type": "text/xml"},
                        "body": "<ErrorResponse><Error><Code>%s</Code><Message>%s</Message></Error>"
                                "<RequestId>fake</RequestId></ErrorResponse>" % (code, verdict)})
            return
        if dpop_verdict is not None:
            self.reply({"status": 400, "headers": {"Content-Type": "application/json"},
                        "body": json.dumps({"error": "INVALID_REQUEST", "message": "DPoP: " + dpop_verdict})})
            return
        imds = SCRIPT.get("imds")
        if imds is not None and path.startswith("/latest/"):
            self.reply(imds_answer(self, path, imds))
            return
        for i, r in enumerate(SCRIPT.get("routes", [])):
            if r.get("method", self.command) != self.command or r.get("path", path) != path:
                continue
            if r.get("action") is not None and r["action"] != action:
                continue
            with LOCK:
                k = COUNTERS.get(i, 0)
                COUNTERS[i] = k + 1
            rs = r.get("responses") or [{"status": 200}]
            self.reply(rs[min(k, len(rs) - 1)])
            return
        self.reply({"status": 404, "body": "no route"})

    def read_chunked(self):
        out = b""
        while True:
            size = int(self.rfile.readline().strip() or b"0", 16)
            if size == 0:
                self.rfile.readline()
                return out
            out += self.rfile.read(size)
            self.rfile.readline()

    def reply(self, r):
        try:
            self.reply_unguarded(r)
        except (BrokenPipeError, ConnectionResetError):
            # The client gave up on a stalled or oversized answer.
            self.close_connection = True

    def reply_unguarded(self, r):
        if r.get("delay_ms"):
            time.sleep(r["delay_ms"] / 1000.0)
        if r.get("close"):
            self.close_connection = True
            self.connection.shutdown(2)
            return
        body = r.get("body", "").encode()
        filler = r.get("filler_bytes", 0)
        size = filler if filler else len(body)
        chunked = bool(r.get("chunked"))
        self.send_response_only(r.get("status", 200))
        now = time.time() + r.get("date_offset_s", SCRIPT.get("sigv4", {}).get("skew_s", 0))
        self.send_header("Date", email.utils.formatdate(now, usegmt=True))
        for k, v in (r.get("headers") or {}).items():
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.flush()
        if self.command == "HEAD":
            return
        if r.get("stall_ms"):
            time.sleep(r["stall_ms"] / 1000.0)

        def pieces():
            if filler:
                piece = b"x" * (1 << 20)
                left = filler
                while left > 0:
                    n = min(left, len(piece))
                    yield piece[:n]
                    left -= n
            elif r.get("trickle_ms"):
                for i in range(len(body)):
                    yield body[i:i + 1]
            elif body:
                yield body

        for p in pieces():
            if chunked:
                self.wfile.write(b"%x\r\n" % len(p) + p + b"\r\n")
            else:
                self.wfile.write(p)
            self.wfile.flush()
            if r.get("trickle_ms"):
                time.sleep(r["trickle_ms"] / 1000.0)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = handle_any


def main():
    global SCRIPT, LOG
    with open(sys.argv[1]) as f:
        SCRIPT = json.load(f)
    LOG = open(sys.argv[2], "a")
    bind = SCRIPT.get("bind") or {}
    srv = ThreadingHTTPServer((bind.get("host", "127.0.0.1"), bind.get("port", 0)), Handler)
    tls = SCRIPT.get("tls")
    if tls:
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls["cert"], tls["key"])
        plain_get = srv.get_request

        def get_request():
            conn, addr = plain_get()
            with LOCK:
                LOG.write(json.dumps({"connection": "tls"}) + "\n")
                LOG.flush()
            # The handshake runs in the connection's own thread.
            return ctx.wrap_socket(conn, server_side=True, do_handshake_on_connect=False), addr
        srv.get_request = get_request

        plain_finish = srv.finish_request

        def finish_request(request, client_address):
            try:
                request.do_handshake()
            except (ssl.SSLError, OSError):
                return
            plain_finish(request, client_address)
        srv.finish_request = finish_request
    srv.daemon_threads = True
    print("PORT %d" % srv.server_address[1], flush=True)
    # Stops by itself when its parent goes away (stdin closes).
    threading.Thread(target=lambda: (sys.stdin.read(), srv.shutdown()), daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
