#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into fuzz/corpus/<target>/.

The seeds are checked in; run this again only to change them. Each seed is a
typical or a borderline input, so the fuzzers start from every road the code
takes. The good packages are made the way the real one is, with cmake -E tar;
the hostile ones with Python's tarfile, since no packing tool writes them.
"""
import io
import pathlib
import shutil
import subprocess
import tarfile
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
SAMPLE_PACKAGE = HERE.parent / "sample" / "package"
MTIME = 777000000  # A fixed time keeps the seeds the same from run to run.
tarfile.RECORDSIZE = 512  # No padding to 10 KiB: short seeds fuzz faster.


def seed(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(bytes(data))


def release_record(version=0x30, modification=0, csd=b"XRBR000", name=b"Kelo Sorn for Palvane Base Operating System",
                   ident=b"470815293", sublevel=0, size=200):
    record = bytearray(200)
    record[40] = version
    record[41] = modification
    record[44:44 + len(csd)] = csd
    record[60:60 + len(name)] = name
    record[140:140 + len(ident)] = ident
    record[149] = sublevel
    return bytes(record[:size])


def drive(letter):
    return ord(letter) - ord("A")


def release_record_seeds():
    # flags (1 named, 2 second file, 4 second file matches), named, record drive, second drive
    seed("release_record", "named-c-brasil", bytes([1, drive("C"), drive("C"), 0]) + release_record())
    seed("release_record", "named-e-not-brasil", bytes([1, drive("E"), drive("E"), 0]) + release_record(csd=b"XRUS000"))
    seed("release_record", "named-a-wrong-sublevel",
         bytes([1, drive("A"), drive("A"), 0]) + release_record(sublevel=1))
    seed("release_record", "named-c-wrong-version",
         bytes([1, drive("C"), drive("C"), 0]) + release_record(version=0x21, modification=1))
    seed("release_record", "named-c-name-fills-field",
         bytes([1, drive("C"), drive("C"), 0]) + release_record(version=0x20, name=b"N" * 80, csd=b"CSDLEVEL"))
    seed("release_record", "named-d-missing", bytes([1, drive("D"), drive("C"), 0]) + release_record())
    seed("release_record", "scan-wrong-d-then-good-f",
         bytes([2 | 4, 0, drive("D"), drive("F")]) + release_record(ident=b"470815290"))
    seed("release_record", "scan-short-d-before-good-f", bytes([2 | 4, 0, drive("D"), drive("F")]) + release_record(size=100))
    seed("release_record", "scan-only-on-a", bytes([0, 0, drive("A"), 0]) + release_record())
    seed("release_record", "scan-exactly-150", bytes([0, 0, drive("Z"), 0]) + release_record(size=150))


def command_line_seeds():
    # key, setup (bits 0-2 record drive: none C D A Z E C-not-Brasil D-short; 8 no PATH;
    # 16 unpack fails; 32 protected files; 64 backups; 128 first file held), argv
    def line(key, setup, *argv):
        return bytes([key, setup]) + b"\0".join(argv)

    seed("command_line", "install-from-a", line(ord("s"), 1 | 32, b"A:\\TECLINS", b"C:"))
    seed("command_line", "install-held-file", line(ord("S"), 1 | 32 | 128, b"A:\\TECLINS.EXE"))
    seed("command_line", "install-unpack-fails", line(ord("s"), 2 | 32 | 16, b"TECLINS", b"d:"))
    seed("command_line", "remove", line(ord("S"), 1 | 32 | 64, b"a:\\teclins", b"-r"))
    seed("command_line", "help-after-remove", line(ord("s"), 1, b"TECLINS", b"C:", b"/R", b"-h", b"D:"))
    seed("command_line", "help-question-mark", line(ord("n"), 0, b"B:TECLINS", b"/?"))
    seed("command_line", "long-help-left-to-the-host", line(ord("s"), 1 | 32, b"A:\\TECLINS", b"-r", b"--help", b"C:"))
    seed("command_line", "long-options-ignored", line(ord("s"), 1 | 32, b"A:\\TECLINS", b"--HELP", b"--h", b"--remove"))
    seed("command_line", "declined", line(ord("n"), 1 | 32, b"TECLINS"))
    seed("command_line", "cursor-key", line(0xE0, 1 | 32, b"TECLINS"))
    seed("command_line", "no-keyboard", line(0xFF, 1 | 32, b"TECLINS"))
    seed("command_line", "two-drives-last-wins", line(ord("s"), 2 | 32, b"C:\\X", b"c:", b"d:xyz", b"-x", b"-", b"word"))
    seed("command_line", "drive-a-named", line(ord("s"), 3 | 32, b"TECLINS", b"A:"))
    seed("command_line", "no-path", line(ord("s"), 1 | 8, b"TECLINS"))
    seed("command_line", "not-brasil", line(ord("s"), 6 | 32, b"TECLINS", b"C:"))
    seed("command_line", "short-record", line(ord("s"), 7, b"TECLINS"))
    seed("command_line", "no-argv", bytes([ord("s"), 1]))


def search_path_seeds():
    # bits 0-4 drive, 32 refused, 64 unset; then the value
    seed("search_path", "typical", bytes([drive("C")]) + b"A:\\;C:\\KLO;C:\\KLO\\BIN")
    seed("search_path", "empty", bytes([drive("E")]))
    seed("search_path", "unset", bytes([64 | drive("C")]))
    seed("search_path", "refused", bytes([32 | drive("D")]) + b"C:\\KLO")
    seed("search_path", "longer-than-243", bytes([drive("Z")]) + b"C:\\" + b"DIRECTORY;" * 40)
    seed("search_path", "percent-signs", bytes([drive("C")]) + b"%s%n%c;C:\\%d")


def member_name_seeds():
    # size of the normal form's buffer (255: 4096), 1 no name, then the name
    def name(text, size=255, no_name=0):
        return bytes([size, no_name]) + text

    seed("member_name", "plain", name(b"KLO/DLL/BASELIB.DLL"))
    seed("member_name", "dots-and-slashes", name(b"./KLO//DLL/"))
    seed("member_name", "backslashes", name(b"KLO\\KEYBOARD\\BR274.KBD"))
    seed("member_name", "root", name(b"./"))
    seed("member_name", "climbs", name(b"KLO/../../outside"))
    seed("member_name", "absolute", name(b"/etc/passwd"))
    seed("member_name", "drive", name(b"c:KLO"))
    seed("member_name", "bad-char", name(b"KLO/A*B.TXT"))
    seed("member_name", "not-ascii", name(b"KLO/caf\xe9"))
    seed("member_name", "no-name", name(b"", no_name=1))
    seed("member_name", "empty", name(b""))
    seed("member_name", "just-fits", name(b"KLO/TCLD.COM", size=13))
    seed("member_name", "too-long", name(b"KLO/TCLD.COM", size=12))
    seed("member_name", "long-extension", name(b"KLO/CONFIG.SYSTEM"))
    seed("member_name", "long-name", name(b"KLO/KEYBOARDS/US.KBD"))
    seed("member_name", "trailing-dot", name(b"KLO/KEYBOARD/BR274.KBD."))
    seed("member_name", "second-dot", name(b"KLO/A.B.C"))
    seed("member_name", "leading-dot", name(b"KLO/.PROFILE"))


def tar_of(members):
    """members: (name, kind, data); kind 'f' file, 'd' directory, 'l' symlink, 'h' hard link."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            info.mtime = MTIME
            info.mode = 0o755 if kind == "d" else 0o644
            if kind == "d":
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            elif kind == "l" or kind == "h":
                info.type = tarfile.SYMTYPE if kind == "l" else tarfile.LNKTYPE
                info.linkname = data.decode()
                tar.addfile(info)
            else:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def cmake_tar(mode, members, format_option):
    with tempfile.TemporaryDirectory() as work:
        out = pathlib.Path(work) / "package"
        subprocess.run(["cmake", "-E", "tar", *mode, str(out), format_option, "--mtime=1994-08-15 12:00:00 UTC", "--",
                        *members], cwd=SAMPLE_PACKAGE, check=True)
        return out.read_bytes()


def package_seeds():
    members = ["KLO/DLL/BASELIB.DLL", "KLO/LAYTABLE.KTB", "KLO/TCLD.COM", "KLO/INSTALL/SETUPGM.EXE",
               "KLO/KEYBOARD/BR274.KBD"]
    seed("package", "teclins-paxr.tar", cmake_tar(["cf"], members, "--format=paxr"))
    seed("package", "teclins-gnutar.tar.gz", cmake_tar(["cfz"], members[:2], "--format=gnutar"))
    seed("package", "teclins.zip", cmake_tar(["cf"], members[2:4], "--format=zip"))
    seed("package", "teclins.7z", cmake_tar(["cf"], members[4:], "--format=7zip"))
    seed("package", "directories-and-root.tar",
         tar_of([("./", "d", b""), ("KLO/", "d", b""), ("KLO/NEW/", "d", b""), ("klo/new/file.txt", "f", b"x")]))
    seed("package", "replaces-file-link.tar", tar_of([("KLO/KEEP.LNK", "f", b"new"), ("klo/tcld.com", "f", b"new")]))
    seed("package", "climbs-out.tar", tar_of([("KLO/X", "f", b"x"), ("../outside/KEEP", "f", b"changed")]))
    seed("package", "absolute.tar", tar_of([("/outside/KEEP", "f", b"changed")]))
    seed("package", "through-drive-link.tar", tar_of([("KLO/OUT/KEEP", "f", b"changed")]))
    seed("package", "through-absolute-link.tar", tar_of([("OUT/NEW", "f", b"new")]))
    seed("package", "symlink-member.tar", tar_of([("KLO/L", "l", b"../../../outside/KEEP"), ("KLO/L", "f", b"x")]))
    seed("package", "hard-link-member.tar", tar_of([("KLO/A", "f", b"a"), ("KLO/B", "h", b"KLO/A")]))
    seed("package", "same-name-twice.tar", tar_of([("KLO/A.TXT", "f", b"a"), ("klo/a.txt", "f", b"b")]))
    seed("package", "file-then-directory.tar", tar_of([("KLO/A", "f", b"a"), ("KLO/A/B", "f", b"b")]))
    seed("package", "directory-over-file.tar", tar_of([("KLO/TCLD.COM/", "d", b"")]))
    seed("package", "empty.tar", tar_of([]))
    seed("package", "cut-short.tar", tar_of([("KLO/TCLD.COM", "f", b"y" * 700)])[:900])


def main():
    shutil.rmtree(HERE / "corpus", ignore_errors=True)
    release_record_seeds()
    command_line_seeds()
    search_path_seeds()
    member_name_seeds()
    package_seeds()


if __name__ == "__main__":
    main()
