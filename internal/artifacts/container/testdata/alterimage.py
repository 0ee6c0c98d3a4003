#!/usr/bin/env python3
"""Writes a broken copy of an image tarball, for tests.

alterimage.py IN.tar OUT.tar two-images|config-digest
two-images: manifest.json lists the image twice (as `docker save a b` does).
config-digest: the configuration blob's content no longer matches the
digest its name declares (the tarball must name blobs by digest).
"""
import io
import json
import sys
import tarfile


def main():
    src, out, kind = sys.argv[1:4]
    with tarfile.open(src) as t:
        members = [(m, t.extractfile(m).read() if m.isfile() else None) for m in t.getmembers()]
    manifest = json.loads(next(d for m, d in members if m.name == "manifest.json"))
    config = manifest[0]["Config"]
    with tarfile.open(out, "w") as o:
        for m, data in members:
            if m.name == "manifest.json" and kind == "two-images":
                data = json.dumps(manifest + manifest).encode()
            if m.name == config and kind == "config-digest":
                data = data.replace(b"{", b'{"author":"changed",', 1)
            if data is not None:
                m.size = len(data)
                o.addfile(m, io.BytesIO(data))
            else:
                o.addfile(m)


if __name__ == "__main__":
    main()
