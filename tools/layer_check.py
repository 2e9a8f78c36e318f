#!/usr/bin/env python3
"""Checks that the build's layers hold.

Reads every CMakeLists.txt and *.cmake list of the tree, learns each target's
sources and the project libraries it links, and then checks:
  1. every library links only libraries of lower layers (LAYERS below);
  2. every file includes only headers of its own target or of a library its
     target links directly;
  3. every header of a library folder has exactly one owner;
  4. a library that sees a lower one through a narrow view (NARROW_VIEWS)
     includes none of the headers behind it.

Usage: layer_check.py [--root DIR] [--plant FILE=HEADER ...]
                      [--plant-link LIB=OTHER ...] [--expect-caught]
--plant pretends that FILE (relative to the root) also includes "HEADER", and
--plant-link that library LIB also links OTHER; with --expect-caught the check
succeeds only when every planted fault is reported. The tests use them to show
that planted upward includes and links are caught.
Exits 1 with one line per violation, 0 when the layers hold.
"""
import argparse
import os
import re
import sys

# The project's libraries, bottom first. A library may link only libraries
# listed before it.
LAYERS = [
    "logging",
    # Build constants (version and release name), needed by the wallet
    # server and the node core alike; they stand on nothing.
    "kavrel_version",
    "quex",
    "quex_serialization",
    "quex_net",
    "crypto",
    "serialization",
    "mnemonics",
    "common",
    "daemonizer",
    "net",
    "ringct",
    "quillstone_basic",
    "device",
    "rct_sigs",
    "quillstone_account",
    "quillstone_core",
    "checkpoints",
    "multisig",
    "rpc",
    # The pure consensus rules: the node applies them, the wallet's rules
    # call the same formulas (fees), so they stand on the trunk.
    "consensus_rules",
    # The node's branch: beside the wallet's, on the same trunk.
    "blockchain_db",
    "blockchain_db_lmdb",
    "blockchain",
    "tx_pool",
    "miner",
    "node_core",
    "wallet_errors",
    "wallet_node_proxy",
    "wallet_files",
    "wallet_rules",
    "wallet_ringdb",
    "wallet_mms",
    "wallet_engine",
    "wallet_rpc_records",
    "wallet_rpc_server",
    "wallet_program",
]

# The two branches above the trunk: no library of one links or includes a
# library of the other, whatever their places in LAYERS.
NODE_LIBS = {"blockchain_db", "blockchain_db_lmdb", "blockchain", "tx_pool", "miner", "node_core"}


def branch(lib):
    if lib in NODE_LIBS:
        return "node"
    if lib.startswith("wallet_"):
        return "wallet"
    return None


def crosses_branches(a, b):
    ba, bb = branch(a), branch(b)
    return ba is not None and bb is not None and ba != bb


# Libraries that link a lower library for a narrow view of it, and the
# headers of that library they may not include: the pool sees the chain
# manager only through the interfaces the chain declares for it
# (pool_chain_view.h, chain_pool_link.h, pool_table.h), never through the
# chain's class or its private state headers, so the pool table stays its
# one road to the database.
NARROW_VIEWS = {
    "tx_pool": (re.compile(r"^src/blockchain/blockchain[^/]*\.h$"), "pool_chain_view.h"),
}


# Header-only folders and the library that owns them.
HEADER_DIRS = {
    "contrib/quex/include": "quex",
    "contrib/quex/include/storages": "quex_serialization",
    "contrib/quex/include/serialization": "quex_serialization",
    "contrib/quex/include/net": "quex_net",
    "external/logging/include/el": "logging",
}

# Where quoted includes are looked for, after the including file's folder.
INCLUDE_ROOTS = ["src", "contrib/quex/include", "external/logging/include", "tests/support"]

SOURCE_EXT = (".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".inc")
SKIP_DIRS = {"build", ".git", "corpus", "wordlists", "__pycache__"}


def tokenize(text):
    """CMake arguments: strips comments, keeps quoted strings whole."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c.isspace():
            i += 1
        elif c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            out.append(text[i + 1:j])
            i = j + 1
        elif c in "()":
            out.append(c)
            i += 1
        else:
            j = i
            while j < n and not text[j].isspace() and text[j] not in '()"#':
                j += 1
            out.append(text[i:j])
            i = j
    return out


def commands(text):
    """(name, [args]) for each command call; nested parentheses kept flat."""
    toks = tokenize(text)
    i = 0
    while i < len(toks):
        if i + 1 < len(toks) and toks[i + 1] == "(" and re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", toks[i]):
            name = toks[i].lower()
            depth, j, args = 1, i + 2, []
            while j < len(toks) and depth:
                if toks[j] == "(":
                    depth += 1
                elif toks[j] == ")":
                    depth -= 1
                    if not depth:
                        break
                else:
                    args.append(toks[j])
                j += 1
            yield name, args
            i = j + 1
        else:
            i += 1


class Target:
    def __init__(self, name, kind, where):
        self.name = name
        self.kind = kind  # library, executable, test, fuzz, bench
        self.where = where
        self.sources = set()
        self.links = set()


def expand(arg, cdir, root, variables=None):
    for k, v in (variables or {}).items():
        arg = arg.replace("${%s}" % k, v)
    arg = arg.replace("${CMAKE_CURRENT_SOURCE_DIR}", cdir)
    arg = arg.replace("${PROJECT_SOURCE_DIR}", root).replace("${CMAKE_SOURCE_DIR}", root)
    if "${" in arg or "$<" in arg:
        return None
    return os.path.normpath(arg if os.path.isabs(arg) else os.path.join(cdir, arg))


def keyword_lists(args, keywords):
    lists, current = {}, None
    for a in args:
        if a in keywords:
            current = a
            lists.setdefault(a, [])
        elif current:
            lists[current].append(a)
    return lists


problems_glob = []


def read_targets(root):
    targets = {}
    lists = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build")]
        if rel(root, dirpath).split(os.sep)[0] == "cmake":
            continue  # the helper functions themselves
        for f in filenames:
            if f == "CMakeLists.txt" or f.endswith(".cmake"):
                lists.append(os.path.join(dirpath, f))
    lists = sorted(set(lists))
    for path in lists:
        cdir = os.path.dirname(path)
        # *.cmake lists under fuzz/ and bench/ are included from their folder.
        with open(path, encoding="utf-8") as fh:
            text = fh.read()
        variables = {}
        for name, args in commands(text):
            if name == "set" and len(args) == 2:
                variables[args[0]] = args[1].replace("${PROJECT_SOURCE_DIR}", root)
            elif name in ("add_library", "add_executable") and args:
                kind = "library" if name == "add_library" else "executable"
                if kind == "library" and rel(root, path).split(os.sep)[0] in ("tests", "fuzz", "bench"):
                    kind = "testlib"  # test helpers: above every layer
                t = targets.setdefault(args[0], Target(args[0], kind, path))
                for a in args[1:]:
                    if a in ("STATIC", "SHARED", "OBJECT", "INTERFACE", "IMPORTED", "GLOBAL", "ALIAS"):
                        continue
                    p = expand(a, cdir, root, variables)
                    if p and p.endswith(SOURCE_EXT):
                        t.sources.add(p)
            elif name in ("kavrel_add_test", "kavrel_add_fuzz", "kavrel_add_bench"):
                kw = keyword_lists(args, {"NAME", "SOURCES", "SEPARATE", "TOGETHER", "LIBS", "LABELS", "TIMEOUT"})
                tname = kw.get("NAME", ["?"])[0]
                kind = {"kavrel_add_test": "test", "kavrel_add_fuzz": "fuzz", "kavrel_add_bench": "bench"}[name]
                key = tname if kind == "test" else kind + ":" + tname
                t = targets.setdefault(key, Target(key, kind, path))
                for a in kw.get("SOURCES", []) + kw.get("SEPARATE", []) + kw.get("TOGETHER", []):
                    p = expand(a, cdir, root)
                    if p:
                        t.sources.add(p)
                t.links.update(kw.get("LIBS", []))
                t.links.add("kavrel_test_support")
            elif name == "target_link_libraries" and args:
                t = targets.get(args[0])
                if t is None:
                    t = targets.setdefault(args[0], Target(args[0], "library", path))
                t.links.update(a for a in args[1:] if a not in ("PUBLIC", "PRIVATE", "INTERFACE"))
            elif name == "file" and args and args[0] in ("GLOB", "GLOB_RECURSE"):
                problems_glob.append("%s lists files with file(%s)" % (rel(root, path), args[0]))
    return targets


def header_owners(root, targets, problems):
    owner = {}
    dir_owners = {}
    for t in targets.values():
        if t.kind != "library":
            continue
        for s in t.sources:
            d = os.path.dirname(s)
            dir_owners.setdefault(d, set()).add(t.name)
            if s.endswith((".h", ".hpp", ".inl", ".inc")):
                if s in owner and owner[s] != t.name:
                    problems.append("%s is listed by both %s and %s" % (rel(root, s), owner[s], t.name))
                owner[s] = t.name
    for d, lib in HEADER_DIRS.items():
        dir_owners.setdefault(os.path.join(root, d), set()).add(lib)
    return owner, dir_owners


def rel(root, p):
    return os.path.relpath(p, root)


def owner_of(path, owner, dir_owners, root, problems):
    if path in owner:
        return owner[path]
    libs = dir_owners.get(os.path.dirname(path))
    if not libs:
        return None
    if len(libs) > 1:
        problems.append("%s lies in a folder of several libraries (%s) and none lists it"
                        % (rel(root, path), ", ".join(sorted(libs))))
        return None
    return next(iter(libs))


INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def resolve(root, including, name):
    cand = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if os.path.isfile(cand):
        return cand
    for r in INCLUDE_ROOTS:
        cand = os.path.normpath(os.path.join(root, r, name))
        if os.path.isfile(cand):
            return cand
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ap.add_argument("--plant", action="append", default=[])
    ap.add_argument("--plant-link", action="append", default=[])
    ap.add_argument("--expect-caught", action="store_true")
    opts = ap.parse_args()
    root = os.path.abspath(opts.root)
    problems = []
    targets = read_targets(root)
    problems.extend(problems_glob)
    for p in opts.plant_link:
        lib, _, other = p.partition("=")
        targets[lib].links.add(other)
    project_libs = {n for n, t in targets.items() if t.kind == "library"}
    rank = {n: i for i, n in enumerate(LAYERS)}

    planted = {}
    for p in opts.plant:
        f, _, h = p.partition("=")
        planted.setdefault(os.path.normpath(os.path.join(root, f)), []).append(h)

    # 1. Links point down.
    for t in targets.values():
        if t.kind != "library":
            continue
        if t.name not in rank:
            problems.append("library %s has no place in the layer list" % t.name)
            continue
        for l in sorted(t.links & project_libs):
            if l in rank and rank[l] >= rank[t.name]:
                problems.append("library %s links %s, which is not below it" % (t.name, l))
            elif crosses_branches(t.name, l):
                problems.append("library %s links %s, which is on the other branch" % (t.name, l))

    owner, dir_owners = header_owners(root, targets, problems)

    # What a target reaches through the test helper libraries it links.
    def reach(t, seen):
        out = set(t.links)
        for l in t.links:
            lt = targets.get(l)
            if lt is not None and lt.kind == "testlib" and l not in seen:
                seen.add(l)
                out |= reach(lt, seen)
        return out

    reachable = {n: reach(t, {n}) for n, t in targets.items()}

    # A test library that compiles a library's own sources again (with other
    # settings) stands in for that library.
    for n, t in targets.items():
        if t.kind != "testlib":
            continue
        stands_for = set()
        for s in t.sources:
            libs = dir_owners.get(os.path.dirname(s), set())
            if len(libs) == 1:
                stands_for |= libs
        for m, mt in targets.items():
            if m == n or n in reachable[m]:
                reachable[m] |= stands_for

    # Headers a library owns are checked as members of that library.
    members = {}
    for t in targets.values():
        for s in t.sources:
            members.setdefault(s, set()).add(t.name)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build")]
        for f in filenames:
            p = os.path.join(dirpath, f)
            if f.endswith((".h", ".hpp", ".inl", ".inc")) and not rel(root, p).startswith("tests"):
                o = owner_of(p, owner, dir_owners, root, problems)
                if o:
                    members.setdefault(p, set()).add(o)

    # 2. Includes stay within what a target links.
    for path, tnames in sorted(members.items()):
        if not os.path.isfile(path):
            problems.append("%s is listed by %s but does not exist" % (rel(root, path), ", ".join(sorted(tnames))))
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            names = INCLUDE_RE.findall(fh.read())
        names += planted.get(path, [])
        for name in names:
            h = resolve(root, path, name)
            if h is None:
                continue
            hr = rel(root, h)
            if hr.startswith("tests" + os.sep) and rel(root, path).startswith("tests" + os.sep):
                continue  # test fixtures shared within the tests
            for tn in sorted(tnames):
                narrow = NARROW_VIEWS.get(tn)
                if narrow and narrow[0].match(hr.replace(os.sep, "/")):
                    problems.append("%s (%s) includes \"%s\", which %s sees only through %s"
                                    % (rel(root, path), tn, name, tn, narrow[1]))
            o = owner_of(h, owner, dir_owners, root, problems)
            if o is None:
                continue
            for tn in sorted(tnames):
                t = targets[tn]
                if o == tn or (o in reachable[tn] and not (t.kind == "library" and crosses_branches(tn, o))):
                    continue
                problems.append("%s (%s) includes \"%s\" of %s, which %s does not link"
                                % (rel(root, path), tn, name, o, tn))

    if opts.expect_caught:
        missed = [p for p in opts.plant if not any(
            rel(root, os.path.normpath(os.path.join(root, p.partition("=")[0]))) + " " in q
            and '"%s"' % p.partition("=")[2] in q for q in problems)]
        missed += [p for p in opts.plant_link if not any(
            q.startswith("library %s links %s," % tuple(p.split("=", 1))) for q in problems)]
        for m in missed:
            print("planted fault not caught: " + m)
        print("layer check: %d planted fault(s), %d caught" % (len(opts.plant) + len(opts.plant_link),
                                                               len(opts.plant) + len(opts.plant_link) - len(missed)))
        return 1 if missed or not (opts.plant or opts.plant_link) else 0

    for p in sorted(set(problems)):
        print(p)
    if problems:
        print("layer check: %d problem(s)" % len(set(problems)))
        return 1
    print("layer check: %d targets, layers hold" % len(targets))
    return 0


if __name__ == "__main__":
    sys.exit(main())
