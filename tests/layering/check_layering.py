#!/usr/bin/env python3
"""Holds the layering of the source tree: what may include what.

Inside app/ the folders stack, per target (the engine library, the program with its windows):
    core (records, facade, identity, core/network, ...) < peer < the models (the engine files of storehouse/,
    printing/ and the page folders) < program < toolkit < the pages (contacts, messaging, sharing, and the window
    files of storehouse/ and printing/) < mainwindow
A file's target is the one whose sources list it in app/'s CMakeLists (a header goes with its .cpp; a header of
its own is a window file when it includes widgets). The rules:
- order:      no file includes a header of a higher step;
- engine:     no file of the engine target includes a file of the program target (the engine links no widgets);
- cycle:      no cycle between the folders (a folder that holds files of both targets counts as two, its models
              and its pages);
- mainwindow: nothing outside app/mainwindow (the program's entry, core/main.cpp, aside) includes a mainwindow
              header or names `MainWidget` or the global `main_widget`: pages and workers reach the program through
              core/ProgramShell;
- owner:      no file of app/mainwindow makes a `Program`, starts or stops the peer engine, finds the network,
              takes the quit signals or sets the library the sign-in goes through: the entry makes the program
              first and the window second, starts the program, and the program ends after the window;
- router:     no file of app/mainwindow fills the program's router targets for the friends, the share rooms or
              the server's sign-out, or calls a half of the sign-out: the program answers them, and the windows
              ask for the whole sign-out (ProgramControl::sign_out) and follow its signals;
- windows:    no file of app/mainwindow and no page names `Program` or includes program/Program.h: windows hold
              the program as program/ProgramControl.h, what a window may ask of it;
- tools:      tools/ include only common/, platform/ and libs/: no header from app/, no app/ source or library in
              their CMakeLists.

Usage: check_layering.py ROOT           exit 1 and one line per broken edge when an edge is broken
       check_layering.py --strict ROOT  the same with the allow-lists empty, the broken edges listed by rule
       check_layering.py --self-test    the checker against small trees with and without a broken edge
"""

import os
import re
import sys
import tempfile

# ---------------------------------------------------------------------------------------------------------------
# Known exceptions, while the moves that mend them land. A listed edge that is gone fails too, so that the lists
# never keep stale entries.
# (file under app/, included file under app/)
ALLOWED_UPWARD = set()
ALLOWED_ENGINE_TO_PROGRAM = set()
# Each cycle by the folders it joins.
ALLOWED_CYCLES = set()
# Files under app/ that reach the main window.
ALLOWED_MAIN_WINDOW_USERS = set()
# Files of app/mainwindow that make the program or start or stop the peer engine.
ALLOWED_PROGRAM_OWNERS = set()
# Files of app/mainwindow that fill the program's router targets or call a half of the sign-out.
ALLOWED_ROUTER_FILLERS = set()
# Files of app/mainwindow and pages that name the program's class instead of its windows' interface.
ALLOWED_PROGRAM_NAMERS = set()
# (file under tools/, what it takes from app/)
ALLOWED_TOOLS_INTO_APP = set()
# ---------------------------------------------------------------------------------------------------------------

ENTRY = "core/main.cpp"
STEPS = ("core", "peer", "models", "program", "toolkit", "pages", "mainwindow")
# Folders whose every file sits on one step; the others split by target into models and pages.
FOLDER_STEP = {"core": "core", "peer": "peer", "program": "program", "toolkit": "toolkit",
               "mainwindow": "mainwindow"}
PROGRAM_TARGETS = ("varbolinte_app", "Varbolinte")
WIDGET_HEADERS = re.compile(
    r'#\s*include\s*[<"](QWidget|QDialog|QLabel|QPushButton|QCheckBox|QLineEdit|QTextEdit|QGridLayout|QHBoxLayout|'
    r'QVBoxLayout|QTableView|QTreeView|QListView|QScrollArea|QMenu|QMessageBox|QFileDialog|QApplication|'
    r'toolkit/[^">]+)[">]')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
MAIN_WINDOW_NAMES = re.compile(r'\b(MainWidget|main_widget)\b')
# Making a Program (by make_unique/make_shared, new, or as an object) or the peer engine, and the program's calls
# that start it (finding the network, taking the quit signals, the sign-in's library) or start or stop the engine.
PROGRAM_OWNING = re.compile(
    r'\bmake_(?:unique|shared)\s*<\s*(?:Program|ClientAction)\s*>|\bnew\s+(?:Program|ClientAction)\b|'
    r'\bProgram\s+[A-Za-z_]\w*\s*[({;]|\b(?:start|stop)_peer_engine\s*\(|'
    r'\bprogram\w*\s*(?:\(\s*\))?\s*(?:\.|->)\s*start\s*\(\s*\)|'
    r'\b(?:find_network|quit_on_signals)\s*\(|\bQuitSignals\b|(?:\.|->)\s*library\s*=(?!=)')
# The router targets the program fills itself, and the halves of its sign-out.
ROUTER_OR_HALVES = re.compile(
    r'(?:\.|->)\s*(?:friend_login|friend_worker|enter_room|discussion_flag|sign_out_offline)\s*=(?!=)|'
    r'\b(?:stop_sync_clients|forget_account|stop_account_work)\s*\(|(?:\.|->)\s*signed_out\s*\(')
# The program's class by its name, and its header; the windows' interface is ProgramControl.
PROGRAM_NAME = re.compile(r'\bProgram\b')
PROGRAM_HEADER = "program/Program.h"
# Comments, string and character literals, so that only code names the main window.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
CMAKE_LIST = re.compile(r'\b(target_sources|add_library|add_executable)\s*\(\s*([\w.-]+)([^)]*)\)', re.S)
CMAKE_LINK = re.compile(r'\btarget_link_libraries\s*\(\s*[\w.-]+([^)]*)\)', re.S)
CMAKE_APP_PATH = re.compile(r'\$\{(?:PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}/app\b[^\s)]*')
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def files_under(top, suffixes=SOURCE_SUFFIXES):
    for folder, _, names in os.walk(top):
        for name in names:
            if name.endswith(suffixes):
                path = os.path.join(folder, name)
                yield os.path.relpath(path, top).replace(os.sep, "/"), path


def cmake_words(text):
    return re.sub(r'#[^\n]*', '', text)


class AppTree:
    """The files of app/, each with its target and its step."""

    def __init__(self, app):
        self.app = app
        self.files = dict(files_under(app))
        self.target_of = {}
        self.libraries = set()
        for rel, path in files_under(app, ("CMakeLists.txt",)):
            folder = os.path.dirname(path)
            for kind, target, rest in CMAKE_LIST.findall(cmake_words(read(path))):
                if kind == "add_library":
                    self.libraries.add(target)
                for word in rest.split():
                    if word.endswith(SOURCE_SUFFIXES):
                        word = word.replace("${CMAKE_CURRENT_SOURCE_DIR}", folder)
                        source = os.path.relpath(os.path.normpath(os.path.join(folder, word)), app)
                        self.target_of[source.replace(os.sep, "/")] = (
                            "program" if target in PROGRAM_TARGETS else "engine")
        self.cache = {}

    def target(self, rel):
        """'engine' or 'program'."""
        if rel not in self.cache:
            stem = os.path.splitext(rel)[0]
            for candidate in (rel, stem + ".cpp", stem + ".c"):
                if candidate in self.target_of:
                    self.cache[rel] = self.target_of[candidate]
                    break
            else:
                # Not built on its own: the toolkit and the main window are the program's; elsewhere a file
                # that uses widgets (or whose header or source does) is.
                text = "".join(read(self.files[c]) for c in (rel, stem + ".h", stem + ".cpp") if c in self.files)
                windows = rel.split("/")[0] in ("toolkit", "mainwindow") or WIDGET_HEADERS.search(text)
                self.cache[rel] = "program" if windows else "engine"
        return self.cache[rel]

    def step(self, rel):
        folder = rel.split("/")[0]
        if folder in FOLDER_STEP:
            return FOLDER_STEP[folder]
        return "pages" if self.target(rel) == "program" else "models"

    def node(self, rel):
        """The folder as the cycle rule sees it."""
        folder = rel.split("/")[0]
        return folder if folder in FOLDER_STEP else f"{folder} ({self.step(rel)})"

    def resolve(self, rel, header):
        """The app/ file an include names, or None when it names none (common/, platform/, Qt...)."""
        for candidate in (os.path.join(os.path.dirname(rel), header), header):
            candidate = os.path.normpath(candidate).replace(os.sep, "/")
            if candidate in self.files:
                return candidate
        return None

    def includes(self, rel):
        for header in INCLUDE.findall(read(self.files[rel])):
            target = self.resolve(rel, header)
            if target is not None and target != rel:
                yield target


def find_cycles(edges):
    """The strongly connected parts (more than one node) of a graph {node: {node: [witness, ...]}}, each as a
    sorted tuple of its nodes."""
    index, low, on_stack, stack, parts = {}, {}, set(), [], []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, {})):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            part = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                part.append(other)
                if other == node:
                    break
            if len(part) > 1:
                parts.append(tuple(sorted(part)))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return sorted(parts)


class Report:
    """Broken edges by rule, each checked against its allow-list."""

    def __init__(self, strict):
        self.strict = strict
        self.by_rule = {}
        self.seen = {}

    def edge(self, rule, allowed, key, text):
        if not self.strict and key in allowed:
            self.seen.setdefault(rule, set()).add(key)
        else:
            self.by_rule.setdefault(rule, []).append(text)

    def stale(self, rule, allowed, show):
        if self.strict:
            return
        for key in sorted(allowed - self.seen.get(rule, set()), key=show):
            self.by_rule.setdefault(rule, []).append(f"allow-list entry no longer needed, remove it: {show(key)}")

    def lines(self):
        return [line for rule in sorted(self.by_rule) for line in self.by_rule[rule]]


def check_app(app, report):
    tree = AppTree(app)
    graph = {}
    for rel in sorted(tree.files):
        text = read(tree.files[rel])
        outside_main = not rel.startswith("mainwindow/") and rel != ENTRY
        if outside_main:
            uses = sorted({h for h in tree.includes(rel) if h.startswith("mainwindow/")}
                          | set(MAIN_WINDOW_NAMES.findall(NOT_CODE.sub(" ", text))))
            if uses:
                report.edge("mainwindow", ALLOWED_MAIN_WINDOW_USERS, rel,
                            f"mainwindow: {rel} reaches the main window ({', '.join(uses)}); use core/ProgramShell.h")
        if rel.startswith("mainwindow/"):
            owning = sorted({" ".join(m.split()).rstrip("({;").strip() for m in PROGRAM_OWNING.findall(NOT_CODE.sub(" ", text))})
            if owning:
                report.edge("owner", ALLOWED_PROGRAM_OWNERS, rel,
                            f"owner: {rel} makes or starts the program or starts or stops the peer engine "
                            f"({', '.join(owning)}); the entry owns the program")
        if rel.startswith("mainwindow/"):
            filled = sorted({" ".join(m.split()) for m in ROUTER_OR_HALVES.findall(NOT_CODE.sub(" ", text))})
            if filled:
                report.edge("router", ALLOWED_ROUTER_FILLERS, rel,
                            f"router: {rel} fills the program's router targets or calls a half of the sign-out "
                            f"({', '.join(filled)}); the program answers them, windows call "
                            "ProgramControl::sign_out")
        if rel.startswith("mainwindow/") or tree.step(rel) == "pages":
            named = PROGRAM_NAME.search(NOT_CODE.sub(" ", text)) is not None
            if named or PROGRAM_HEADER in tree.includes(rel):
                report.edge("windows", ALLOWED_PROGRAM_NAMERS, rel,
                            f"windows: {rel} names the program's class or includes {PROGRAM_HEADER}; "
                            "windows hold the program as program/ProgramControl.h")
        if rel == ENTRY:
            continue
        for header in sorted(set(tree.includes(rel))):
            if header == ENTRY:
                continue
            below, above = tree.step(rel), tree.step(header)
            if above == "mainwindow" and outside_main:
                pass  # the main window's own rule above says it
            elif STEPS.index(above) > STEPS.index(below):
                report.edge("order", ALLOWED_UPWARD, (rel, header),
                            f"order: {rel} ({below}) includes {header} ({above})")
            elif tree.target(rel) == "engine" and tree.target(header) == "program":
                report.edge("engine", ALLOWED_ENGINE_TO_PROGRAM, (rel, header),
                            f"engine: {rel} (engine) includes {header}, a file of the program with its windows")
            source, destination = tree.node(rel), tree.node(header)
            if source != destination:
                graph.setdefault(source, {}).setdefault(destination, []).append(f"{rel} -> {header}")
    for part in find_cycles(graph):
        witnesses = [w for a in part for b in part if b in graph.get(a, {}) for w in graph[a][b][:1]]
        report.edge("cycle", ALLOWED_CYCLES, frozenset(part),
                    f"cycle: between {', '.join(part)}: {'; '.join(witnesses)}")
    report.stale("order", ALLOWED_UPWARD, lambda key: f"{key[0]} -> {key[1]}")
    report.stale("engine", ALLOWED_ENGINE_TO_PROGRAM, lambda key: f"{key[0]} -> {key[1]}")
    report.stale("cycle", ALLOWED_CYCLES, lambda key: ", ".join(sorted(key)))
    report.stale("mainwindow", ALLOWED_MAIN_WINDOW_USERS, lambda key: key)
    report.stale("owner", ALLOWED_PROGRAM_OWNERS, lambda key: key)
    report.stale("router", ALLOWED_ROUTER_FILLERS, lambda key: key)
    report.stale("windows", ALLOWED_PROGRAM_NAMERS, lambda key: key)
    return tree


def check_tools(root, tree, report):
    tools = os.path.join(root, "tools")
    if not os.path.isdir(tools):
        return
    # Where a tool may find a header: its own folder, common/, platform/ and libs/ (and their sub-folders).
    allowed_files = set()
    for top in ("common", "platform", "libs", "tools"):
        if os.path.isdir(os.path.join(root, top)):
            allowed_files.update(f"{top}/{rel}" for rel, _ in files_under(os.path.join(root, top)))
    app_libraries = tree.libraries | {"varbolinte_engine", "varbolinte_app"}
    for rel, path in sorted(files_under(tools, SOURCE_SUFFIXES + ("CMakeLists.txt",))):
        rel = "tools/" + rel
        text = read(path)
        if rel.endswith("CMakeLists.txt"):
            words = cmake_words(text)
            taken = set(CMAKE_APP_PATH.findall(words))
            for libraries in CMAKE_LINK.findall(words):
                taken.update(word for word in libraries.split() if word in app_libraries)
            for what in sorted(taken):
                report.edge("tools", ALLOWED_TOOLS_INTO_APP, (rel, what),
                            f"tools: {rel} takes {what} from app/")
            continue
        for header in INCLUDE.findall(text):
            relative = os.path.normpath(os.path.join(os.path.dirname(rel), header)).replace(os.sep, "/")
            # "app/..." is app/ itself wherever the include path has the source root.
            if relative.startswith("app/") or header.startswith("app/"):
                into_app = True
            elif os.path.exists(os.path.join(root, relative)):
                into_app = False
            else:
                into_app = header in tree.files and not any(
                    f.endswith("/" + header) for f in allowed_files)
            if into_app:
                report.edge("tools", ALLOWED_TOOLS_INTO_APP, (rel, header),
                            f"tools: {rel} includes {header} from app/")
    report.stale("tools", ALLOWED_TOOLS_INTO_APP, lambda key: f"{key[0]} -> {key[1]}")


def broken_edges(root, strict=False):
    report = Report(strict)
    tree = check_app(os.path.join(root, "app"), report)
    check_tools(root, tree, report)
    return report


# ---------------------------------------------------------------------------------------------------------------
# Self-test: a small clean tree, then one broken edge of each kind.

CLEAN = {
    "app/CMakeLists.txt": "add_library(varbolinte_engine STATIC)\nadd_library(varbolinte_app STATIC)\n"
                          "add_executable(Varbolinte core/main.cpp)\n",
    "app/core/CMakeLists.txt": "target_sources(varbolinte_engine PRIVATE ProgramShell.cpp)\n"
                               "# the message boxes stay with the program\n"
                               "target_sources(varbolinte_app PRIVATE Prompts.cpp)\n",
    "app/core/ProgramShell.h": "class ProgramShell;\n",
    "app/core/ProgramShell.cpp": '#include "ProgramShell.h"\n',
    "app/core/Prompts.h": "void prompt();\n",
    "app/core/Prompts.cpp": '#include "Prompts.h"\n#include <QMessageBox>\n',
    "app/core/network/Net.h": '#include "core/ProgramShell.h"\n',
    "app/core/main.cpp": '#include "mainwindow/MainWidget.h"\nint x = main_widget != 0;\nMainWidget* w;\n',
    "app/peer/CMakeLists.txt": "target_sources(varbolinte_engine PRIVATE Engine.cpp)\n"
                               "add_library(vl_peerbits STATIC Bits.cpp)\n",
    "app/peer/Engine.cpp": '#include "Engine.h"\n#include "core/network/Net.h"\n',
    "app/peer/Engine.h": "// The engine never names the MainWidget class.\nconst char* t = \"MainWidget\";\n",
    "app/peer/Bits.cpp": "int bits;\n",
    "app/storehouse/CMakeLists.txt": "target_sources(varbolinte_engine PRIVATE Model.cpp)\n"
                                     "target_sources(varbolinte_app PRIVATE\n  Window.cpp\n)\n",
    "app/storehouse/Model.h": "#include <QString>\n",
    "app/storehouse/Model.cpp": '#include "Model.h"\n#include "peer/Engine.h"\n',
    "app/storehouse/Window.h": '#include "Model.h"\n',
    "app/storehouse/Window.cpp": '#include "Window.h"\n#include "toolkit/Row.h"\n',
    "app/program/Program.h": '#include "peer/Engine.h"\n#include "storehouse/Model.h"\n',
    "app/toolkit/Row.h": "#include <QWidget>\n",
    "app/sharing/pages/Page.h": '#include "core/ProgramShell.h"\n#include "storehouse/Window.h"\n'
                                '#include "toolkit/Row.h"\n#include "messaging/Chat.h"\n',
    "app/program/ProgramControl.h": "class ProgramControl;\n",
    "app/messaging/Chat.h": '#include "program/ProgramControl.h"\n#include <QWidget>\n',
    "app/mainwindow/MainWidget.h": '#include "sharing/pages/Page.h"\nclass MainWidget;\nextern int* main_widget;\n',
    "common/qt/Settings.h": "class Settings;\n",
    "platform/Printing.h": "class Printing;\n",
    "tools/Watch/CMakeLists.txt": "add_library(vl_watch STATIC Watch.cpp)\n"
                                  "target_link_libraries(vl_watch PUBLIC vl_common_qt vl_platform)\n",
    "tools/Watch/Watch.h": "class Watch;\n",
    "tools/Watch/Watch.cpp": '#include "Watch.h"\n#include "qt/Settings.h"\n#include "Printing.h"\n',
}

CASES = [
    ("the clean tree", {}, {}),
    ("a page including the main window",
     {"app/contacts/List.cpp": '#include "mainwindow/MainWidget.h"\n#include <QWidget>\n'},
     {"mainwindow": 1}),
    ("the main window making the program",
     {"app/mainwindow/Window.cpp": "void f() { auto p = std::make_unique<Program>(services); }\n"},
     {"owner": 1, "windows": 1}),
    ("the main window holding a program object",
     {"app/mainwindow/Window.h": "class Window { Program program_{services}; };\n"}, {"owner": 1, "windows": 1}),
    ("the main window starting the program's engine",
     {"app/mainwindow/Window.cpp": "void f() { program_->start(); }\n"}, {"owner": 1}),
    ("the main window stopping the peer engine",
     {"app/mainwindow/Window.cpp": "void f(ProgramControl& program) { program.stop_peer_engine(); }\n"},
     {"owner": 1}),
    ("the main window finding the network or taking the quit signals",
     {"app/mainwindow/Window.cpp": "void f(bool& failed) { program_.find_network(failed); }\n",
      "app/mainwindow/Signals.cpp": "void g() { auto* s = new QuitSignals(this); }\n",
      "app/mainwindow/Login.cpp": "void h(SignIn::Services s) { s.library = library_; }\n"}, {"owner": 3}),
    ("the main window making a peer engine",
     {"app/mainwindow/Window.cpp": "void f() { engine = new ClientAction(net, nullptr, lan); }\n"}, {"owner": 1}),
    ("the main window using the program it was given",
     {"app/mainwindow/Window.cpp": "// never makes a Program here: new Program(x) is the entry's\n"
                                   "Window::Window(ProgramControl& program) : program_(program) {}\n"
                                   "void f(ProgramControl* p) { p->quit(); program().shell(); }\n"}, {}),
    ("the main window naming the program's class",
     {"app/mainwindow/Window.cpp": "Window::Window(Program& program) : program_(program) {}\n"}, {"windows": 1}),
    ("a page including the program's header",
     {"app/sharing/pages/Other.cpp": '#include "program/Program.h"\n#include <QWidget>\n'}, {"windows": 1}),
    ("a page following the program's signals",
     {"app/sharing/pages/Other.cpp": '#include "program/ProgramControl.h"\n#include <QWidget>\n'
                                     "void f() { connect(&c, &ProgramControl::signed_out, this, g); }\n"}, {}),
    ("the main window filling the program's friend target",
     {"app/mainwindow/Router.cpp": "void f(Targets& t) { t.friend_login = [](int, A a, B b) {}; }\n"},
     {"router": 1}),
    ("the main window taking the server's sign-out",
     {"app/mainwindow/Router.cpp": "void f(Targets* t) { t->sign_out_offline = g; }\n"}, {"router": 1}),
    ("the main window calling a half of the sign-out",
     {"app/mainwindow/Bar.cpp": "void f(ProgramControl& p) { p.forget_account(true); }\n"}, {"router": 1}),
    ("the main window asking for the sign-out and following it",
     {"app/mainwindow/Bar.cpp": "// not t.friend_login = g, nor p.signed_out()\n"
                                "void f() { connect(&p, &ProgramControl::signed_out, this, g); p.sign_out(false);\n"
                                "  if (t.friend_login == nullptr) {} }\n"}, {}),
    ("the entry making the program",
     {"app/core/main.cpp": '#include "mainwindow/MainWidget.h"\nProgram program(services);\nprogram.start();\n'},
     {}),
    ("a page naming main_widget", {"app/messaging/Talk.cpp": "void f() { main_widget->show(); }\n"},
     {"mainwindow": 1}),
    ("the engine naming MainWidget", {"app/peer/Action.h": "class MainWidget;\nvoid f(MainWidget*);\n"},
     {"mainwindow": 1}),
    ("the toolkit including a page", {"app/toolkit/Cell.h": '#include "sharing/pages/Page.h"\n'},
     {"order": 1, "cycle": 1}),
    ("the engine including a store-house window", {"app/peer/Sync.cpp": '#include "storehouse/Window.h"\n'},
     {"order": 1, "cycle": 1}),
    ("core including the engine", {"app/core/network/Lists.h": '#include "peer/Engine.h"\n'},
     {"order": 1, "cycle": 1}),
    ("the peer engine including a model", {"app/peer/Spool.cpp": '#include "storehouse/Model.h"\n'},
     {"order": 1, "cycle": 1}),
    ("a model including the program", {"app/storehouse/Model.h": '#include "program/Program.h"\n'},
     {"order": 1, "cycle": 1}),
    ("the program including the toolkit", {"app/program/Tray.cpp": '#include "toolkit/Row.h"\n'},
     {"order": 1}),
    ("core's message boxes including the toolkit", {"app/core/Prompts.h": '#include "toolkit/Row.h"\n'},
     {"order": 1}),
    ("core and the toolkit including each other",
     {"app/core/Prompts.cpp": '#include "Prompts.h"\n#include "toolkit/Row.h"\n',
      "app/toolkit/Row.h": '#include <QWidget>\n#include "core/Prompts.h"\n'},
     {"order": 1, "cycle": 1}),
    ("the engine including the program's part of core", {"app/peer/Ask.cpp": '#include "core/Prompts.h"\n'},
     {"engine": 1}),
    ("two pages including each other", {"app/messaging/Chat.cpp": '#include "sharing/pages/Page.h"\n'},
     {"cycle": 1}),
    ("a page including a page", {"app/sharing/Other.cpp": '#include "contacts/List.h"\n#include <QWidget>\n',
                                 "app/contacts/List.h": '#include "toolkit/Row.h"\n'}, {}),
    ("three pages in a ring",
     {"app/contacts/List.h": '#include <QWidget>\n#include "sharing/Picker.h"\n',
      "app/sharing/Picker.h": '#include <QWidget>\n#include "printing/Notices.h"\n',
      "app/printing/Notices.h": '#include <QWidget>\n#include "contacts/List.h"\n'},
     {"cycle": 1}),
    ("a tool including an app header", {"tools/Watch/Report.cpp": '#include "peer/Engine.h"\n'}, {"tools": 1}),
    ("a tool including app/ by its path", {"tools/Watch/Path.cpp": '#include "../../app/core/ProgramShell.h"\n'},
     {"tools": 1}),
    ("a tool including app/ from the source root", {"tools/Watch/Root.cpp": '#include "app/core/ProgramShell.h"\n'},
     {"tools": 1}),
    ("a tool compiling an app source",
     {"tools/Print/CMakeLists.txt": "add_library(p STATIC P.cpp ${PROJECT_SOURCE_DIR}/app/storehouse/Model.cpp)\n",
      "tools/Print/P.cpp": "int p;\n"}, {"tools": 1}),
    ("a tool linking an app library",
     {"tools/Print/CMakeLists.txt": "add_executable(p P.cpp)\ntarget_link_libraries(p PRIVATE vl_peerbits)\n",
      "tools/Print/P.cpp": "int p;\n"}, {"tools": 1}),
]

# Each allow-list with an entry that matches the clean tree's nothing: a stale entry fails.
STALE = [
    ("ALLOWED_UPWARD", ("peer/Gone.cpp", "program/Program.h")),
    ("ALLOWED_ENGINE_TO_PROGRAM", ("peer/Gone.cpp", "core/Prompts.h")),
    ("ALLOWED_CYCLES", frozenset({"messaging (pages)", "sharing (pages)"})),
    ("ALLOWED_MAIN_WINDOW_USERS", "contacts/Gone.cpp"),
    ("ALLOWED_PROGRAM_OWNERS", "mainwindow/Gone.cpp"),
    ("ALLOWED_ROUTER_FILLERS", "mainwindow/Gone.cpp"),
    ("ALLOWED_PROGRAM_NAMERS", "mainwindow/Gone.cpp"),
    ("ALLOWED_TOOLS_INTO_APP", ("tools/Watch/Gone.cpp", "peer/Engine.h")),
]


def write_tree(root, files):
    for rel, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
            f.write(text)


def self_test():
    lists = {name: globals()[name] for name, _ in STALE}
    for name in lists:
        globals()[name] = set()
    failed = 0
    for name, extra, expected in CASES:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, **extra})
            found = broken_edges(root).by_rule
            counts = {rule: len(lines) for rule, lines in found.items()}
            if counts != expected:
                failed += 1
                print(f"FAIL {name}: expected {expected}, found {found}")
            else:
                print(f"ok   {name}")
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, CLEAN)
        for name, entry in STALE:
            globals()[name] = {entry}
            found = broken_edges(root).lines()
            strict = broken_edges(root, strict=True).lines()
            globals()[name] = set()
            if len(found) != 1 or "no longer needed" not in found[0] or strict:
                failed += 1
                print(f"FAIL a stale entry in {name}: found {found}, strictly {strict}")
            else:
                print(f"ok   a stale entry in {name}")
    for name, value in lists.items():
        globals()[name] = value
    return 1 if failed else 0


def main():
    args = sys.argv[1:]
    if args == ["--self-test"]:
        return self_test()
    strict = args[:1] == ["--strict"]
    if strict:
        args = args[1:]
    if len(args) != 1 or not os.path.isdir(os.path.join(args[0], "app")):
        print(__doc__)
        return 2
    report = broken_edges(args[0], strict)
    for rule in sorted(report.by_rule):
        if strict:
            print(f"{rule}: {len(report.by_rule[rule])}")
        for line in report.by_rule[rule]:
            print(("  " if strict else "") + line)
    problems = report.lines()
    print(f"{len(problems)} broken edge(s)" if problems else "the layering holds")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
