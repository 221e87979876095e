#!/usr/bin/env python3
"""Holds the folder edges of app/: what may include what.

- Nothing outside app/mainwindow (the program's entry, core/main.cpp, aside) includes a mainwindow header or
  names the main window's global `main_widget`: pages and workers reach the program through core/ProgramShell.
- Nothing in app/core, app/peer or app/toolkit includes a page: contacts/, messaging/, sharing/, mainwindow/,
  and the window files of storehouse/ and printing/ (those that use widgets).

Usage: check_layering.py APP_DIR      exit 1 and one line per broken edge when an edge is broken
       check_layering.py --self-test  the checker against small trees with and without a broken edge
"""

import os
import re
import sys
import tempfile

# ---------------------------------------------------------------------------------------------------------------
# Known exceptions, each (file under app/, included header); none today. A listed edge that is gone fails too,
# so that the lists never keep stale entries.
ALLOWED_ENGINE_TO_PAGE = set()
# Files outside the main window that may still reach it; none today.
ALLOWED_MAIN_WINDOW_USERS = set()
# ---------------------------------------------------------------------------------------------------------------

ENTRY = "core/main.cpp"
ENGINE_FOLDERS = ("core/", "peer/", "toolkit/")
PAGE_FOLDERS = ("contacts/", "messaging/", "sharing/", "mainwindow/")
MIXED_FOLDERS = ("storehouse/", "printing/")
WIDGET_HEADERS = re.compile(
    r'#\s*include\s*[<"](QWidget|QDialog|QLabel|QPushButton|QCheckBox|QLineEdit|QTextEdit|QGridLayout|QHBoxLayout|'
    r'QVBoxLayout|QTableView|QTreeView|QListView|QScrollArea|QMenu|QMessageBox|QFileDialog|QApplication|'
    r'toolkit/[^">]+)[">]')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
MAIN_WIDGET = re.compile(r'\bmain_widget\b')


def sources(app):
    for root, _, files in os.walk(app):
        for name in files:
            if name.endswith((".h", ".cpp")):
                path = os.path.join(root, name)
                yield os.path.relpath(path, app).replace(os.sep, "/"), path


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def is_page_file(app, header, cache):
    """Whether an included header of storehouse/ or printing/ is a window file (it or its .cpp uses widgets)."""
    if header not in cache:
        text = ""
        for candidate in (header, os.path.splitext(header)[0] + ".cpp"):
            path = os.path.join(app, candidate)
            if os.path.exists(path):
                text += read(path)
        cache[header] = WIDGET_HEADERS.search(text) is not None
    return cache[header]


def broken_edges(app):
    problems = []
    seen_engine, seen_main = set(), set()
    page_cache = {}
    for rel, path in sorted(sources(app)):
        text = read(path)
        includes = INCLUDE.findall(text)
        if not rel.startswith("mainwindow/") and rel != ENTRY:
            uses_main = [h for h in includes if h.startswith("mainwindow/")]
            if MAIN_WIDGET.search(text):
                uses_main.append("main_widget")
            if uses_main:
                if rel in ALLOWED_MAIN_WINDOW_USERS:
                    seen_main.add(rel)
                else:
                    for what in uses_main:
                        problems.append(f"{rel}: reaches the main window ({what}); use core/ProgramShell.h")
        if rel.startswith(ENGINE_FOLDERS) and rel != ENTRY:
            for header in includes:
                page = header.startswith(PAGE_FOLDERS) or (
                    header.startswith(MIXED_FOLDERS) and is_page_file(app, header, page_cache))
                if not page:
                    continue
                if (rel, header) in ALLOWED_ENGINE_TO_PAGE:
                    seen_engine.add((rel, header))
                else:
                    problems.append(f"{rel}: includes the page header {header}")
    for rel, header in sorted(ALLOWED_ENGINE_TO_PAGE - seen_engine):
        problems.append(f"allow-list entry no longer needed, remove it: {rel} -> {header}")
    for rel in sorted(ALLOWED_MAIN_WINDOW_USERS - seen_main):
        problems.append(f"allow-list entry no longer needed, remove it: {rel}")
    return problems


def self_test():
    global ALLOWED_ENGINE_TO_PAGE, ALLOWED_MAIN_WINDOW_USERS
    ALLOWED_ENGINE_TO_PAGE, ALLOWED_MAIN_WINDOW_USERS = set(), set()
    clean = {
        "core/ProgramShell.h": "class ProgramShell;\n",
        "core/main.cpp": '#include "mainwindow/MainWidget.h"\nint x = main_widget != 0;\n',
        "mainwindow/MainWidget.h": '#include "sharing/pages/Page.h"\nextern int* main_widget;\n',
        "sharing/pages/Page.h": '#include "core/ProgramShell.h"\n#include "storehouse/Model.h"\n',
        "storehouse/Model.h": "#include <QString>\n",
        "storehouse/Window.h": "#include <QWidget>\n",
        "peer/Engine.cpp": '#include "storehouse/Model.h"\n#include "core/ProgramShell.h"\n',
    }
    cases = [
        ("the clean tree", {}, 0),
        ("a page including the main window", {"contacts/List.cpp": '#include "mainwindow/MainWidget.h"\n'}, 1),
        ("a page naming main_widget", {"messaging/Chat.cpp": "void f() { main_widget->show(); }\n"}, 1),
        ("the toolkit including a page", {"toolkit/Row.h": '#include "sharing/pages/Page.h"\n'}, 1),
        ("the engine including a store-house window", {"peer/Sync.cpp": '#include "storehouse/Window.h"\n'}, 1),
        ("a page including a page", {"sharing/Other.cpp": '#include "contacts/List.h"\n'}, 0),
    ]
    failed = 0
    for name, extra, expected in cases:
        with tempfile.TemporaryDirectory() as app:
            for rel, text in {**clean, **extra}.items():
                os.makedirs(os.path.dirname(os.path.join(app, rel)), exist_ok=True)
                with open(os.path.join(app, rel), "w", encoding="utf-8") as f:
                    f.write(text)
            found = broken_edges(app)
            if len(found) != expected:
                failed += 1
                print(f"FAIL {name}: expected {expected} broken edge(s), found {found}")
            else:
                print(f"ok   {name}")
    return 1 if failed else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    problems = broken_edges(sys.argv[1])
    for line in problems:
        print(line)
    print(f"{len(problems)} broken edge(s)" if problems else "the folder edges hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
