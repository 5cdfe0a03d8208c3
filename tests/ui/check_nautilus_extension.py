#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Nautilus extension's menu, without Nautilus.

Usage: check_nautilus_extension.py EXTENSION

Loads EXTENSION (the configured zep-nautilus.py) with stand-ins for the gi
modules that Nautilus provides, and checks which entries each selection gets
and the program's arguments that each entry starts.
"""

import importlib.machinery
import sys
import types

started = []


class MenuItem:
    def __init__(self, name, label, tip, icon):
        self.name, self.label, self.tip, self.icon = name, label, tip, icon
        self.handlers = []

    def connect(self, signal, handler):
        assert signal == "activate"
        self.handlers.append(handler)

    def activate(self):
        for handler in self.handlers:
            handler(self)


class Subprocess:
    @staticmethod
    def new(argv, flags):
        started.append(list(argv))


def stand_ins():
    gi = types.ModuleType("gi")
    gi.require_version = lambda name, version: None
    repository = types.ModuleType("gi.repository")
    repository.GObject = types.SimpleNamespace(GObject=type("GObject", (), {}))
    repository.Nautilus = types.SimpleNamespace(MenuProvider=type("MenuProvider", (), {}),
                                                MenuItem=MenuItem)
    repository.Gio = types.SimpleNamespace(Subprocess=Subprocess,
                                           SubprocessFlags=types.SimpleNamespace(NONE=0))
    gi.repository = repository
    sys.modules["gi"] = gi
    sys.modules["gi.repository"] = repository


class File:
    def __init__(self, path, folder=False):
        self.path, self.folder = path, folder

    def get_location(self):
        return types.SimpleNamespace(get_path=lambda: self.path)

    def is_directory(self):
        return self.folder


def main():
    stand_ins()
    loader = importlib.machinery.SourceFileLoader("zep_extension", sys.argv[1])
    extension = types.ModuleType(loader.name)
    loader.exec_module(extension)
    provider = extension.ZepMenuProvider()
    odd = "/tmp/l'été $(touch x) -- \"a\".txt"
    rows = [
        # (name, files, labels, argv of each entry after the program)
        ("one file", [File("/d/a.txt")], ["Compresser avec ZEP"],
         [["--compress", "--", "/d/a.txt"]]),
        ("compressed files", [File("/d/a.hfm"), File("/d/b.txt.hfm")],
         ["Compresser avec ZEP", "Restaurer avec ZEP"],
         [["--compress", "--", "/d/a.hfm", "/d/b.txt.hfm"],
          ["--decompress", "--", "/d/a.hfm", "/d/b.txt.hfm"]]),
        ("mixed", [File("/d/a.hfm"), File("/d/b.txt")], ["Compresser avec ZEP"],
         [["--compress", "--", "/d/a.hfm", "/d/b.txt"]]),
        ("capitals are no .hfm", [File("/d/a.HFM")], ["Compresser avec ZEP"],
         [["--compress", "--", "/d/a.HFM"]]),
        ("a name a shell would read, and a dash", [File(odd), File("-v")],
         ["Compresser avec ZEP"], [["--compress", "--", odd, "-v"]]),
        ("a folder", [File("/d/a.txt"), File("/d/dossier", folder=True)],
         ["Compresser avec ZEP"], [["--compress", "--", "/d/a.txt", "/d/dossier"]]),
        ("a folder named .hfm", [File("/d/b.hfm", folder=True)], ["Compresser avec ZEP"],
         [["--compress", "--", "/d/b.hfm"]]),
        ("not a local file", [File(None)], [], []),
        ("nothing", [], [], []),
    ]
    failures = 0
    for name, files, labels, commands in rows:
        # Nautilus 43 passes the files alone, older ones the window first.
        for arguments in ((files,), (None, files)):
            started.clear()
            items = provider.get_file_items(*arguments)
            for item in items:
                item.activate()
            got = ([item.label for item in items], [argv[1:] for argv in started])
            if got != (labels, commands) or any(argv[0] != extension.ZEP for argv in started):
                failures += 1
                print(f"FAIL {name} ({len(arguments)} arguments): {got}")
    print("ok" if failures == 0 else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
