#!/usr/bin/env python3
"""Writes an image tarball in the `docker save` layout from layer folders.

mkimage.py OUT.tar [--layer DIR | --layer-gzip DIR | --layer-zstd DIR | --layer-tar FILE]...
           [--config FILE.json] [--drop-diff-id] [--wrong-diff-id N]
           [--layer-name-digests] [--zero-layer SIZE]

Layers are given base first; --layer-tar takes a tar file as it is. FILE.json is merged into the generated
configuration (architecture, config.Entrypoint, ...); rootfs is filled in.
--layer-name-digests names every blob blobs/sha256/<digest>, as newer
engines do. --zero-layer adds a top layer, zstd-compressed, holding big.bin
of SIZE zero bytes: a large image that stays small on disk.
"""
import argparse
import hashlib
import io
import json
import os
import subprocess
import sys
import tarfile


def layer_tar(folder):
    """A tar of the folder's content, names relative to it, sorted."""
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(dirs + files):
                full = os.path.join(root, name)
                rel = os.path.relpath(full, folder)
                info = tar.gettarinfo(full, arcname=rel)
                info.uid = info.gid = 0
                info.uname = info.gname = "root"
                info.mtime = 0
                if info.isreg():
                    with open(full, "rb") as f:
                        tar.addfile(info, f)
                else:
                    tar.addfile(info)
    return buf.getvalue()


def compress(data, kind):
    if kind == "gzip":
        import gzip
        return gzip.compress(data, mtime=0)
    if kind == "zstd":
        return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    return data


def zstd_zeros(size):
    """A zstd frame of size zero bytes, written directly as run-length blocks."""
    import struct
    out = bytearray(b"\x28\xb5\x2f\xfd")
    out.append(0x00)  # no content size, no checksum, no dictionary
    out.append(0x38)  # a 128 KiB window, the size of one block
    block = 128 << 10
    left = size
    while left > 0:
        n = min(left, block)
        left -= n
        header = (n << 3) | (1 << 1) | (1 if left == 0 else 0)
        out += struct.pack("<I", header)[:3] + b"\x00"
    return bytes(out)


def zero_layer(size):
    """A zstd layer with one file of size zero bytes, and its diff ID.

    zstd frames may follow each other, so the header, the zeros and the
    trailer are compressed apart; the zeros come straight from /dev/zero.
    """
    info = tarfile.TarInfo("big.bin")
    info.size = size
    info.mtime = 0
    head = info.tobuf(format=tarfile.GNU_FORMAT)
    tail = bytes((512 - size % 512) % 512) + bytes(1024)
    h = hashlib.sha256(head)
    zeros = memoryview(bytes(8 << 20))
    left = size
    while left > 0:
        n = min(left, len(zeros))
        h.update(zeros[:n])
        left -= n
    h.update(tail)
    body = zstd_zeros(size)
    blob = compress(head, "zstd") + body + compress(tail, "zstd")
    return blob, "sha256:" + h.hexdigest()


def add_bytes(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mtime = 0
    tar.addfile(info, io.BytesIO(data))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--layer", action="append", default=[], type=lambda d: ("plain", d))
    p.add_argument("--layer-gzip", dest="layer", action="append", type=lambda d: ("gzip", d))
    p.add_argument("--layer-zstd", dest="layer", action="append", type=lambda d: ("zstd", d))
    p.add_argument("--layer-tar", dest="layer", action="append", type=lambda f: ("tar", f))
    p.add_argument("--config")
    p.add_argument("--drop-diff-id", action="store_true")
    p.add_argument("--wrong-diff-id", type=int, default=-1)
    p.add_argument("--layer-name-digests", action="store_true")
    p.add_argument("--zero-layer", type=int, default=0)
    a = p.parse_args()

    blobs, diff_ids = [], []
    for kind, folder in a.layer:
        if kind == "tar":
            with open(folder, "rb") as f:
                plain = f.read()
        else:
            plain = layer_tar(folder)
        diff_ids.append("sha256:" + hashlib.sha256(plain).hexdigest())
        blobs.append(compress(plain, kind))
    if a.zero_layer > 0:
        blob, diff_id = zero_layer(a.zero_layer)
        blobs.append(blob)
        diff_ids.append(diff_id)
    if a.wrong_diff_id >= 0:
        diff_ids[a.wrong_diff_id] = "sha256:" + "0" * 64
    cfg = {"architecture": "amd64", "os": "linux", "config": {}, "history": []}
    if a.config:
        with open(a.config) as f:
            extra = json.load(f)
        for k, v in extra.items():
            if isinstance(v, dict) and isinstance(cfg.get(k), dict):
                cfg[k].update(v)
            else:
                cfg[k] = v
    ids = diff_ids[:-1] if a.drop_diff_id else diff_ids
    cfg["rootfs"] = {"type": "layers", "diff_ids": ids}
    raw = json.dumps(cfg, sort_keys=True).encode()
    cfg_digest = hashlib.sha256(raw).hexdigest()

    names = []
    with tarfile.open(a.out, "w", format=tarfile.USTAR_FORMAT) as tar:
        for i, blob in enumerate(blobs):
            if a.layer_name_digests:
                name = "blobs/sha256/" + hashlib.sha256(blob).hexdigest()
            else:
                name = "%064x/layer.tar" % (i + 1)
            names.append(name)
            add_bytes(tar, name, blob)
        cfg_name = ("blobs/sha256/" + cfg_digest) if a.layer_name_digests else cfg_digest + ".json"
        add_bytes(tar, cfg_name, raw)
        manifest = [{"Config": cfg_name, "RepoTags": ["test/image:latest"], "Layers": names}]
        add_bytes(tar, "manifest.json", json.dumps(manifest).encode())
    print(cfg_digest)


if __name__ == "__main__":
    sys.exit(main())
