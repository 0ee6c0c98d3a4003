#!/usr/bin/env python3
"""gen_tree.py DIR [FILES]: makes a tree of about FILES empty files (default
300000) in 30 x 10 directories of 1000 files, with a few nested levels."""
import os
import sys

root = sys.argv[1]
total = int(sys.argv[2]) if len(sys.argv) > 2 else 300000
per_dir = 1000
dirs = max(1, total // per_dir)
made = 0
for d in range(dirs):
    sub = os.path.join(root, "top%02d" % (d // 10), "mid%d" % (d % 10), "leaf")
    os.makedirs(sub, exist_ok=True)
    for f in range(per_dir):
        fd = os.open(os.path.join(sub, "file%04d.txt" % f), os.O_CREAT | os.O_WRONLY, 0o644)
        os.close(fd)
        made += 1
print("created %d files under %s" % (made, root))
