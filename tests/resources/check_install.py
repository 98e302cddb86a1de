#!/usr/bin/env python3
"""Installs the desktop component into a fresh prefix and checks where the files land.

    check_install.py CMAKE BUILD_DIR PREFIX
"""

import configparser
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checklib import check, report  # noqa: E402


def main():
    cmake, build, prefix = sys.argv[1:4]
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run([cmake, "--install", build, "--prefix", prefix, "--component", "desktop"], check=True)
    share = os.path.join(prefix, "share")

    entry_path = os.path.join(share, "applications", "zra-player.desktop")
    if not check(os.path.isfile(entry_path), "no share/applications/zra-player.desktop"):
        return report("install OK")
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    with open(entry_path, encoding="utf-8") as f:
        entry.read_file(f)
    d = entry["Desktop Entry"]
    check(d.get("Type") == "Application", "Type=%r" % d.get("Type"))
    check(d.get("Name") == "ZRA Player", "Name=%r" % d.get("Name"))
    check(d.get("Exec") == "zra-player %f", "Exec=%r" % d.get("Exec"))

    # Every hicolor size the entry's icon name is looked up under, with a PNG of that size.
    icon = d.get("Icon", "")
    for size in (32, 128, 256):
        path = os.path.join(share, "icons", "hicolor", "%dx%d" % (size, size), "apps", icon + ".png")
        if check(os.path.isfile(path), "no %s" % os.path.relpath(path, prefix)):
            with open(path, "rb") as f:
                head = f.read(24)
            check(head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size),
                  "%s is not a %dpx PNG" % (os.path.relpath(path, prefix), size))

    # The MIME types the entry claims are the ones the package defines.
    mime_path = os.path.join(share, "mime", "packages", "zra-player.xml")
    if check(os.path.isfile(mime_path), "no share/mime/packages/zra-player.xml"):
        ns = "{http://www.freedesktop.org/standards/shared-mime-info}"
        types = {t.get("type"): [g.get("pattern") for g in t.findall(ns + "glob")]
                 for t in ET.parse(mime_path).getroot().findall(ns + "mime-type")}
        claimed = [t for t in d.get("MimeType", "").split(";") if t]
        check(sorted(claimed) == sorted(types), "MimeType=%r, package defines %r" % (claimed, list(types)))
        check(types == {"application/x-zra": ["*.zra"], "application/x-zrb": ["*.zrb"]},
              "globs %r" % types)
    return report("install OK")


if __name__ == "__main__":
    sys.exit(main())
