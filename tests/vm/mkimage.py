#!/usr/bin/python3
"""Builds the guest's boot files from an installed kernel.

    mkimage.py vmlinux BZIMAGE OUT
    mkimage.py initramfs MODULE_DIR INIT OUT MODULE...

"vmlinux" extracts the uncompressed ELF kernel from a bzImage: qemu boots that through
its PVH entry point, which skips the guest's own decompression (about half the boot).
"initramfs" writes a newc cpio archive holding INIT as /init and the named modules with
everything they depend on, uncompressed, in load order (listed in /modules/order).
"""
import lzma
import os
import struct
import subprocess
import sys
import zlib


def fail(msg):
    sys.exit(f"mkimage: {msg}")


def extract_vmlinux(bzimage, out):
    data = open(bzimage, "rb").read()
    if len(data) < 0x250 or data[0x202:0x206] != b"HdrS":
        fail(f"{bzimage} is no bzImage")
    version = struct.unpack_from("<H", data, 0x206)[0]
    if version < 0x208:
        fail(f"{bzimage}: boot protocol {version:#x} has no payload fields")
    setup_sects = data[0x1F1] or 4
    offset, length = struct.unpack_from("<II", data, 0x248)
    start = (setup_sects + 1) * 512 + offset
    if start + length > len(data):
        fail(f"{bzimage}: payload runs past the end of the file")
    payload = data[start : start + length]
    if payload.startswith(b"\xfd7zXZ\x00"):
        kernel = lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(payload)
    elif payload.startswith(b"\x1f\x8b"):
        kernel = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(payload)
    elif payload.startswith(b"\x28\xb5\x2f\xfd"):
        kernel = subprocess.run(["zstd", "-dcq"], input=payload, stdout=subprocess.PIPE, check=True).stdout
    elif payload.startswith(b"\x5d\x00\x00"):
        kernel = lzma.LZMADecompressor(lzma.FORMAT_ALONE).decompress(payload)
    else:
        fail(f"{bzimage}: unknown payload compression {payload[:4].hex()}")
    if not kernel.startswith(b"\x7fELF"):
        fail(f"{bzimage}: payload is no ELF image")
    write_atomically(out, kernel)


def module_name(path):
    base = os.path.basename(path)
    return base.split(".ko")[0].replace("-", "_")


def read_module(path):
    data = open(path, "rb").read()
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if path.endswith(".zst"):
        return subprocess.run(["zstd", "-dcq", path], stdout=subprocess.PIPE, check=True).stdout
    if path.endswith(".gz"):
        return zlib.decompress(data, 16 + zlib.MAX_WBITS)
    return data


def load_order(moddir, wanted):
    deps = {}
    paths = {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            target, _, rest = line.partition(":")
            name = module_name(target)
            paths[name] = target
            deps[name] = [module_name(d) for d in rest.split()]
    builtin = set()
    try:
        with open(os.path.join(moddir, "modules.builtin")) as f:
            builtin = {module_name(l.strip()) for l in f if l.strip()}
    except FileNotFoundError:
        pass

    order = []
    seen = set()

    def visit(name, chain):
        if name in seen or name in builtin:
            return
        if name not in paths:
            fail(f"module {name} (needed by {' <- '.join(chain) or 'the guest'}) not in {moddir}")
        seen.add(name)
        for d in deps[name]:
            visit(d, [name] + chain)
        order.append(name)

    for w in wanted:
        visit(module_name(w), [])
    return [(n, os.path.join(moddir, paths[n])) for n in order]


class Cpio:
    def __init__(self):
        self.parts = []
        self.ino = 1

    def add(self, name, mode, data=b"", rdev=(0, 0)):
        name_b = name.encode() + b"\0"
        hdr = "070701" + "".join(
            f"{v:08x}"
            for v in (self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_b), 0)
        )
        self.ino += 1
        self.parts.append(hdr.encode() + name_b)
        self.pad()
        self.parts.append(data)
        self.pad()

    def pad(self):
        size = sum(len(p) for p in self.parts)
        self.parts.append(b"\0" * (-size % 4))

    def finish(self):
        self.add("TRAILER!!!", 0)
        return b"".join(self.parts)


def build_initramfs(moddir, init, out, wanted):
    archive = Cpio()
    for d in ("dev", "proc", "sys", "lower", "upper", "newroot", "modules"):
        archive.add(d, 0o040755)
    archive.add("dev/console", 0o020600, rdev=(5, 1))
    archive.add("init", 0o100755, open(init, "rb").read())
    names = []
    for name, path in load_order(moddir, wanted):
        archive.add(f"modules/{name}.ko", 0o100644, read_module(path))
        names.append(f"{name}.ko")
    archive.add("modules/order", 0o100644, ("\n".join(names) + "\n").encode())
    write_atomically(out, archive.finish())


def write_atomically(path, data):
    tmp = f"{path}.tmp{os.getpid()}"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


def main(argv):
    if len(argv) == 3 and argv[0] == "vmlinux":
        extract_vmlinux(argv[1], argv[2])
    elif len(argv) >= 4 and argv[0] == "initramfs":
        build_initramfs(argv[1], argv[2], argv[3], argv[4:])
    else:
        fail("usage: mkimage.py vmlinux BZIMAGE OUT | initramfs MODULE_DIR INIT OUT MODULE...")


if __name__ == "__main__":
    main(sys.argv[1:])
