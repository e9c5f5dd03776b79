"""Every PE file that quillet ships loads on a clean Windows 10: the DLLs it
imports (directly or delay-loaded) are all part of the system. A run-time DLL
that nothing installs (VCRUNTIME140.dll, a library's own DLL) makes Windows
refuse the program before any of its code runs."""

import struct

import pytest

from conftest import BUILD

BIN = BUILD / "bin"

# DLLs present on every Windows 10 (System32), lower case.
SYSTEM_DLLS = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "winhttp.dll", "bcrypt.dll",
    "shlwapi.dll", "uxtheme.dll", "dwmapi.dll", "version.dll", "ws2_32.dll", "msvcrt.dll",
    "credui.dll", "shcore.dll", "ntdll.dll", "rpcrt4.dll", "secur32.dll", "userenv.dll",
    "shfolder.dll", "wintrust.dll", "imm32.dll", "winmm.dll", "psapi.dll", "iphlpapi.dll",
    "setupapi.dll", "wtsapi32.dll", "ucrtbase.dll",
}


def is_system_dll(name):
    name = name.lower()
    # The Universal CRT's API sets ship with Windows 10.
    return name in SYSTEM_DLLS or name.startswith(("api-ms-win-crt-", "api-ms-win-core-"))


def imported_dlls(data):
    """The names in a PE file's import and delay-load import tables."""
    assert data[:2] == b"MZ", "not a PE file"
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0", "not a PE file"
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    sections = []
    for i in range(sections_count):
        entry = optional + optional_size + 40 * i
        size, address, raw_size, raw_pointer = struct.unpack_from("<IIII", data, entry + 8)
        sections.append((address, max(size, raw_size), raw_pointer))

    def offset(rva):
        for address, size, raw in sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise AssertionError(f"address {rva:#x} is in no section")

    def name_at(rva):
        start = offset(rva)
        return data[start:data.index(b"\0", start)].decode("ascii")

    names = []
    for index, width, name_field in ((1, 20, 12), (13, 32, 4)):
        rva, _ = struct.unpack_from("<II", data, directories + 8 * index)
        if rva == 0:
            continue
        entry = offset(rva)
        while any(data[entry:entry + width]):
            names.append(name_at(struct.unpack_from("<I", data, entry + name_field)[0]))
            entry += width
    return names


def shipped_files():
    files = [BIN / "quillet.exe", BIN / "WebView2Loader.dll"]
    if not all(f.exists() for f in files):
        pytest.skip(f"no Windows build at {BUILD} (scripts/build-windows.sh makes it)")
    # The installer itself and the folder it packs (its BINDIR).
    files += sorted(BIN.glob("quillet-*-setup.exe"))
    files += sorted(p for p in (BUILD / "installer-files").glob("*")
                    if p.suffix.lower() in (".exe", ".dll"))
    return files


def test_every_shipped_pe_file_imports_only_what_windows_has():
    foreign = {}
    for path in shipped_files():
        names = imported_dlls(path.read_bytes())
        assert names, f"{path.name}: no import read"
        missing = sorted(n for n in names if not is_system_dll(n))
        if missing:
            foreign[path.name] = missing
    assert foreign == {}
