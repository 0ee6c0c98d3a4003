#!/usr/bin/env python3
"""Pushes an image index that lists images already in a registry.

pushindex.py HOST:PORT REPO TAG CHILD_TAG=OS/ARCH[/VARIANT]...
Each child is read by tag from REPO; the OCI index is stored under TAG.
"""
import hashlib
import json
import sys
import urllib.request

ACCEPT = "application/vnd.docker.distribution.manifest.v2+json, application/vnd.oci.image.manifest.v1+json"


def main():
    host, repo, tag = sys.argv[1:4]
    base = "http://%s/v2/%s/manifests/" % (host, repo)
    entries = []
    for arg in sys.argv[4:]:
        child, _, plat = arg.partition("=")
        parts = plat.split("/")
        req = urllib.request.Request(base + child, headers={"Accept": ACCEPT})
        with urllib.request.urlopen(req) as r:
            raw = r.read()
            mt = r.headers.get("Content-Type")
        p = {"os": parts[0], "architecture": parts[1]}
        if len(parts) > 2:
            p["variant"] = parts[2]
        entries.append({"mediaType": mt, "size": len(raw),
                        "digest": "sha256:" + hashlib.sha256(raw).hexdigest(), "platform": p})
    index = json.dumps({"schemaVersion": 2, "mediaType": "application/vnd.oci.image.index.v1+json",
                        "manifests": entries}).encode()
    req = urllib.request.Request(base + tag, data=index, method="PUT",
                                 headers={"Content-Type": "application/vnd.oci.image.index.v1+json"})
    with urllib.request.urlopen(req) as r:
        if r.status not in (200, 201):
            sys.exit("push failed: %d" % r.status)


if __name__ == "__main__":
    main()
