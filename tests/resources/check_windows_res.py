#!/usr/bin/env python3
"""Checks the Windows executable's resources: the icon group 32512 with the six icon.ico images
in order, the version record and the manifest.

    check_windows_res.py ICO --version X.Y.Z --rc RC --include DIR --workdir DIR --windres PATH
                         [--ld PATH] [--wrestool PATH]
    check_windows_res.py ICO --version X.Y.Z --exe EXE --wrestool PATH

The first compiles the resource script with windres and checks what an executable would carry;
it exits 77 (skipped) when windres is missing; DIR holds the build's zra_version.h. The second
reads them back from a built executable with wrestool. X.Y.Z is the project's version.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from checklib import check, report  # noqa: E402

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [32, 16, 24, 48, 64, 256]
VOS_NT_WINDOWS32, VFT_APP = 0x40004, 1


def version_strings(version):
    return {
        "CompanyName": "zra",
        "FileDescription": "ZRA Player",
        "FileVersion": version,
        "ProductName": "ZRA Player",
        "ProductVersion": version,
    }


def align4(n):
    return (n + 3) & ~3


def read_id(data, pos):
    """A resource type or name: a number (0xFFFF, id) or a NUL-terminated UTF-16 text."""
    first, = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    """{(type, name): (language, bytes)} from a .res file."""
    out = {}
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        kind, p = read_id(data, pos + 8)
        name, p = read_id(data, p)
        p = align4(p)
        _, _, language = struct.unpack_from("<IHH", data, p)
        body = data[pos + header:pos + header + size]
        if size or kind != 0:  # the leading empty entry marks a 32-bit .res
            check((kind, name) not in out, "resource %r/%r appears twice" % (kind, name))
            out[(kind, name)] = (language, body)
        pos = align4(pos + header + size)
    return out


def read_version_node(data, pos):
    """(key, value, children, end) of one node of a VS_VERSIONINFO tree."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    p = pos + 6
    key_end = p
    while struct.unpack_from("<H", data, key_end)[0] != 0:
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = align4(key_end + 2)
    if kind == 1:  # text, length counted in UTF-16 units with the NUL
        value = data[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = data[p:p + value_length]
        p += value_length
    children = []
    p = align4(p)
    while p < end:
        child = read_version_node(data, p)
        children.append(child[:3])
        p = align4(child[3])
    return key, value, children, end


def check_icons(res, ico):
    group = res.get((RT_GROUP_ICON, 32512))
    if not check(group is not None, "no icon group 32512; groups: %r"
                 % [n for (t, n) in res if t == RT_GROUP_ICON]):
        return
    check([n for (t, n) in res if t == RT_GROUP_ICON] == [32512], "more than one icon group")
    body = group[1]
    reserved, kind, count = struct.unpack_from("<HHH", body, 0)
    check((reserved, kind) == (0, 1), "icon group header %r" % ((reserved, kind),))
    # The images as icon.ico holds them, to compare byte for byte.
    _, _, ico_count = struct.unpack_from("<HHH", ico, 0)
    ico_images = []
    for i in range(ico_count):
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        ico_images.append(ico[offset:offset + size])
    sizes = []
    for i in range(count):
        w, h, colours, _, planes, bits, nbytes, icon_id = struct.unpack_from("<BBBBHHIH", body, 6 + 14 * i)
        w, h = w or 256, h or 256
        sizes.append(w)
        check(bits == 32 and planes == 1, "%dpx entry: %d planes, %d bits" % (w, planes, bits))
        image = res.get((RT_ICON, icon_id))
        if not check(image is not None, "%dpx entry names missing icon %d" % (w, icon_id)):
            continue
        data = image[1]
        check(len(data) == nbytes, "%dpx entry says %d bytes, icon holds %d" % (w, nbytes, len(data)))
        if check(data[:8] == b"\x89PNG\r\n\x1a\n", "%dpx image is not PNG" % w):
            pw, ph, depth, colour = struct.unpack_from(">IIBB", data, 16)
            check((pw, ph, depth, colour) == (w, h, 8, 6),
                  "%dpx entry holds a %dx%d PNG of depth %d, colour type %d" % (w, pw, ph, depth, colour))
        check(i < len(ico_images) and data == ico_images[i], "%dpx image is not icon.ico's image %d" % (w, i))
    check(sizes == ICON_SIZES, "icon group sizes %r, want %r" % (sizes, ICON_SIZES))


def check_version(res, version):
    entry = res.get((RT_VERSION, 1))
    if not check(entry is not None, "no version record"):
        return
    key, fixed, children, _ = read_version_node(entry[1], 0)
    check(key == "VS_VERSION_INFO", "version root key %r" % key)
    if check(len(fixed) == 52, "fixed file info is %d bytes" % len(fixed)):
        (signature, _, file_ms, file_ls, product_ms, product_ls, _, flags, os_, kind, _, _, _) = \
            struct.unpack("<13I", fixed)
        check(signature == 0xFEEF04BD, "fixed file info signature %#x" % signature)
        major, minor, patch = (int(n) for n in version.split("."))
        want_ms, want_ls = major << 16 | minor, patch << 16
        check((file_ms, file_ls) == (want_ms, want_ls), "file version %#x.%#x" % (file_ms, file_ls))
        check((product_ms, product_ls) == (want_ms, want_ls),
              "product version %#x.%#x" % (product_ms, product_ls))
        check(flags == 0, "file flags %#x" % flags)
        check(os_ == VOS_NT_WINDOWS32, "file OS %#x" % os_)
        check(kind == VFT_APP, "file type %#x" % kind)
    blocks = {k: c for k, _, c in children}
    string_tables = blocks.get("StringFileInfo", [])
    check([k for k, _, _ in string_tables] == ["000004b0"],
          "string blocks %r" % [k for k, _, _ in string_tables])
    if string_tables:
        values = {k: v for k, v, _ in string_tables[0][2]}
        check(values == version_strings(version), "strings %r" % values)
    var = {k: v for k, v, _ in blocks.get("VarFileInfo", [])}
    check(var.get("Translation") == struct.pack("<HH", 0x0000, 1200), "translation %r" % var.get("Translation"))


def check_manifest(res):
    entry = res.get((RT_MANIFEST, 1))
    if not check(entry is not None, "no manifest 1"):
        return
    ns = {"asm": "urn:schemas-microsoft-com:asm.v1"}
    root = ET.fromstring(entry[1])
    found = [a.attrib for a in root.findall("asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", ns)]
    want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "publicKeyToken": "6595b64144ccf1df"}
    check(any(all(a.get(k) == v for k, v in want.items()) for a in found),
          "manifest does not ask for common controls 6: %r" % found)


def read_exe(wrestool, exe):
    """{(type, name): (language, bytes)} from an executable, as wrestool lists and extracts them."""
    listing = subprocess.run([wrestool, "-l", exe], check=True, capture_output=True, text=True).stdout
    out = {}
    for kind, name, language in re.findall(r"--type=(\S+) --name=(\S+) --language=(\S+)", listing):
        body = subprocess.run([wrestool, "-x", "--raw", "--type=" + kind, "--name=" + name,
                               "--language=" + language, exe], check=True, capture_output=True).stdout
        key = tuple(int(v) if v.isdigit() else v.strip("'") for v in (kind, name))
        check(key not in out, "resource %r/%r appears twice" % key)
        out[key] = (int(language), body)
    check(out, "wrestool lists no resources in %s:\n%s" % (exe, listing))
    return out


def compile_rc(args):
    """The resources windres makes of the script, after checking that it links into a PE."""
    os.makedirs(args.workdir, exist_ok=True)
    windres = [args.windres, "--include-dir", args.include]
    # windres preprocesses with the MinGW gcc; without it the build machine's cpp does as well.
    if not shutil.which("x86_64-w64-mingw32-gcc", path=os.path.dirname(args.windres) + os.pathsep
                        + os.environ.get("PATH", "")):
        windres += ["--preprocessor=cpp", "--preprocessor-arg=-DRC_INVOKED"]
    res_path = os.path.join(args.workdir, "zra-player.res")
    obj_path = os.path.join(args.workdir, "zra-player.o")
    subprocess.run(windres + ["-O", "res", args.rc, "-o", res_path], check=True)
    subprocess.run(windres + ["-O", "coff", args.rc, "-o", obj_path], check=True)

    # The object as CI links it: a PE whose resource table lists the same three kinds.
    if args.ld and args.wrestool:
        exe = os.path.join(args.workdir, "stub.exe")
        subprocess.run([args.ld, "--subsystem", "windows", "-e", "0", "-o", exe, obj_path], check=True)
        listing = subprocess.run([args.wrestool, "-l", exe], check=True, capture_output=True,
                                 text=True).stdout
        for wanted in ("--type=14 --name=32512 ", "--type=16 --name=1 ", "--type=24 --name=1 "):
            check(wanted in listing, "wrestool does not list %s in the linked stub:\n%s" % (wanted, listing))
        check(listing.count("--type=3 ") == 6, "wrestool lists %d icons" % listing.count("--type=3 "))

    with open(res_path, "rb") as f:
        return read_res(f.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ico")
    parser.add_argument("--version", required=True)
    parser.add_argument("--include")
    parser.add_argument("--rc")
    parser.add_argument("--workdir")
    parser.add_argument("--windres")
    parser.add_argument("--ld")
    parser.add_argument("--exe")
    parser.add_argument("--wrestool")
    args = parser.parse_args()
    if args.exe:
        res = read_exe(args.wrestool, args.exe)
    elif not args.windres or not shutil.which(args.windres):
        print("x86_64-w64-mingw32-windres not found (binutils-mingw-w64-x86-64)")
        return 77
    else:
        res = compile_rc(args)

    with open(args.ico, "rb") as f:
        ico = f.read()
    check_icons(res, ico)
    check_version(res, args.version)
    check_manifest(res)
    return report("Windows resources OK")


if __name__ == "__main__":
    sys.exit(main())
