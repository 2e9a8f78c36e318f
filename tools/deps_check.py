#!/usr/bin/env python3
"""Checks that scripts/install-deps installs what the tests use.

A test that runs a program or imports a Python module which only happens to
be on the developer's machine passes there and fails on a new one. This
script lists every outside program, Python module and system file the tests,
benchmarks, fuzz targets and tools reach, finds the Debian package that
provides each on this machine, and checks that the package is installed by
scripts/install-deps (named there, or pulled in by a package named there, or
essential to every Debian system). It also checks that the table of packages
in tests/support/test_dependencies.cpp, which names the package in the
message of a test whose dependency is missing, knows each of them.

Usage: deps_check.py [--root DIR] [--list] [--plant-import MODULE ...]
                     [--plant-program NAME ...] [--expect-caught]
--list prints every dependency with its package. --plant-import and
--plant-program pretend that a test also uses MODULE or NAME; with
--expect-caught the check succeeds only when each planted use is reported
(the tests use them to show that a module of another package is caught).
Exits 1 with one line per problem, 0 when everything a test uses comes from
the install script.
"""
import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys

SCANNED = ("tests", "bench", "fuzz", "tools")
SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".inc")
SKIP_DIRS = {"build", ".git", "corpus", "__pycache__"}

STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
PY_IMPORT = re.compile(r"^\s*(?:from\s+([A-Za-z_]\w*)[\w.]*\s+import\b|import\s+([\w., ]+))")
# A name in the first place of an argument vector: run_command({"x", ...}),
# std::vector<std::string>{"x", ...}, posix_spawnp(&pid, "x", ...),
# find_tool("x"), sbin_program("x").
PROGRAM_USES = [
    re.compile(r'run_command(?:_unchecked)?\(\s*\{\s*"([^"/]+)"'),
    re.compile(r'background_process>\(\s*std::vector<std::string>\s*\{\s*"([^"/]+)"'),
    re.compile(r'std::vector<std::string>\s+argv\s*\{\s*"([^"/]+)"'),
    re.compile(r'background_process\s*\w*\s*\{\s*\{\s*"([^"/]+)"'),
    re.compile(r'posix_spawnp\([^,]*,\s*"([^"/]+)"'),
    re.compile(r'find_tool\("([^"/]+)"\)'),
    re.compile(r'have_program\("([^"/]+)"\)'),
    re.compile(r'sbin_program\("([^"/]+)"\)'),
]
SYSTEM_PATH = re.compile(r'^/usr/(?:share|bin|sbin|lib)/[\w./+-]+$')
TABLE_ROW = re.compile(r'\{"([^"]+)",\s*"([^"]+)"\}')


def files_under(root, top):
    for folder, dirs, files in os.walk(os.path.join(root, top)):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
        for name in files:
            yield os.path.join(folder, name)


def unescape(literal):
    return literal.replace("\\n", "\n").replace('\\"', '"').replace("\\\\", "\\")


def install_script_packages(root):
    text = open(os.path.join(root, "scripts", "install-deps"), encoding="utf-8").read()
    block = re.search(r'PACKAGES="([^"]*)"', text)
    return set(block.group(1).split()) if block else set()


def dpkg_query(fmt, packages):
    if not packages:
        return ""
    r = subprocess.run(["dpkg-query", "-W", "-f", fmt] + sorted(packages),
                       capture_output=True, text=True)
    return r.stdout


def closure(packages):
    """The named packages, everything they depend on (installed), and the
    essential packages every Debian system has."""
    seen = set()
    todo = set(packages)
    while todo:
        seen |= todo
        out = dpkg_query("${Depends}, ${Pre-Depends}\n", todo)
        nxt = set()
        for line in out.splitlines():
            for dep in line.split(","):
                for alt in dep.split("|"):
                    name = alt.strip().split(" ")[0].split(":")[0]
                    if name and name not in seen:
                        nxt.add(name)
        # Only installed packages can be followed further.
        installed = dpkg_query("${Package} ${Status}\n", nxt)
        todo = {l.split()[0] for l in installed.splitlines() if l.endswith("installed") and "ok installed" in l}
        todo -= seen
    essential = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Essential}\n"],
                               capture_output=True, text=True).stdout
    seen |= {l.split()[0] for l in essential.splitlines() if l.endswith(" yes")}
    return seen


def owner(path):
    """The package that installed `path`, or None."""
    real = os.path.realpath(path)
    # Debian's merged /usr: dpkg may know a program by its old /bin path.
    unmerged = re.sub(r"^/usr/(s?bin|lib)/", r"/\1/", real)
    for candidate in (path, real, unmerged):
        r = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout.split(":")[0].split(",")[0].strip()
    return None


def scan(root):
    programs, modules, paths = {}, {}, {}
    local_modules = set()
    for top in SCANNED:
        for path in files_under(root, top):
            if path.endswith(".py"):
                local_modules.add(os.path.splitext(os.path.basename(path))[0])
    for top in SCANNED:
        for path in files_under(root, top):
            rel = os.path.relpath(path, root)
            if path.endswith(".py"):
                lines = open(path, encoding="utf-8", errors="replace").read().splitlines()
            elif path.endswith(SOURCE_EXT):
                text = open(path, encoding="utf-8", errors="replace").read()
                for pattern in PROGRAM_USES:
                    for m in pattern.finditer(text):
                        programs.setdefault(m.group(1), rel)
                literals = [unescape(m.group(1)) for m in STRING.finditer(text)]
                lines = [l for lit in literals for l in lit.splitlines()]
                for lit in literals:
                    if SYSTEM_PATH.match(lit) and not lit.endswith("/"):
                        paths.setdefault(lit, rel)
            else:
                continue
            for line in lines:
                m = PY_IMPORT.match(line)
                if not m:
                    continue
                names = m.group(1) or m.group(2)
                for item in names.split(","):
                    name = item.strip().split(" ")[0].split(".")[0]
                    if name and name not in local_modules and name not in sys.stdlib_module_names:
                        modules.setdefault(name, rel)
    return programs, modules, paths


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--plant-import", action="append", default=[])
    parser.add_argument("--plant-program", action="append", default=[])
    parser.add_argument("--expect-caught", action="store_true")
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    listed = install_script_packages(root)
    covered = closure(listed)
    table_text = open(os.path.join(root, "tests", "support", "test_dependencies.cpp"), encoding="utf-8").read()
    table = dict(TABLE_ROW.findall(table_text))
    programs, modules, paths = scan(root)
    for name in args.plant_import:
        modules[name] = "(planted)"
    for name in args.plant_program:
        programs[name] = "(planted)"
    problems = []
    rows = []

    def check(kind, name, where, found, in_table):
        package = owner(found) if found else None
        rows.append((kind, name, package or "?", where))
        if not found:
            problems.append(f"{where}: {kind} '{name}' is not on this machine; add its package to scripts/install-deps")
        elif package is None:
            problems.append(f"{where}: {kind} '{name}' ({found}) comes from no Debian package")
        elif package not in covered:
            problems.append(f"{where}: {kind} '{name}' comes from the package '{package}', "
                            "which scripts/install-deps does not install")
        if in_table and name not in table:
            problems.append(f"{where}: {kind} '{name}' is missing from the table in "
                            "tests/support/test_dependencies.cpp")
        elif in_table and table[name] not in covered:
            problems.append(f"tests/support/test_dependencies.cpp: '{name}' names the package '{table[name]}', "
                            "which scripts/install-deps does not install")

    for name, where in sorted(programs.items()):
        check("program", name, where, shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"),
              True)
    for name, where in sorted(modules.items()):
        spec = None
        r = subprocess.run(["/usr/bin/python3", "-c",
                            f"import importlib.util as u; s = u.find_spec({name!r}); "
                            "print(s.origin if s and s.origin else (list(s.submodule_search_locations)[0] "
                            "if s else ''))"], capture_output=True, text=True)
        spec = r.stdout.strip() or None
        check("Python module", name, where, spec, True)
    for name, where in sorted(paths.items()):
        check("file", name, where, name if os.path.exists(name) else None, False)

    if args.list:
        for kind, name, package, where in rows:
            print(f"{kind:14} {name:28} {package:28} {where}")
    for p in problems:
        print(p)
    if args.expect_caught:
        planted = args.plant_import + args.plant_program
        caught = [n for n in planted if any(f"(planted): " in p and f"'{n}'" in p for p in problems)]
        return 0 if len(caught) == len(planted) else 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
