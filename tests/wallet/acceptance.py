#!/usr/bin/env python3
"""Acceptance of kavrel-wallet-rpc as a new user and a client application meet it.

Starts the test daemon (a test-network chain on loopback) and the program
against it as the README's example says, through scripts/run with the
README's own arguments (only the ports, the folder and the program built
for the tests differ), then plays the rows below in order through a
JSON-RPC client (urllib with the digest login read from the login file),
checks the login with curl, what the dispatcher makes of bodies that are no
single call, restricted instances (one without a wallet, one serving a
wallet), an instance started without the README's daemon option (its
refresh names the option), the README's walkthrough line by line (a
wallet made, mined to, refreshed and paying, then served by a restricted
server started as the README says), and a normal stop on SIGTERM. It also checks
that scripts/install-deps asks dpkg-query once for all its packages, and
that scripts/run builds the program it starts and nothing else.
acceptance_node.py plays the rows that reach the daemon (play_scenarios)
against the project's node daemon as well.

Each row is one call: the instance it goes to, the method, its params
(strings may name values saved by earlier rows as {name}), and the expected
result (a dict of keys that must hold these values, or a callable of the
result and the values saved so far) or error code.

Usage: acceptance.py --program PATH --daemon PATH --source-dir PATH --build-dir PATH
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, seconds=60):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the process ended with %d before it listened" % process.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listened on %d" % port)


def read_login(path, process, seconds=60):
    """The user and password of a server's generated login file, waited for
    as a client does: the server writes it once its port takes calls."""
    deadline = time.time() + seconds
    while not os.path.exists(path):
        if process.poll() is not None:
            raise RuntimeError("the process ended with %d before it wrote %s" % (process.returncode, path))
        if time.time() > deadline:
            raise RuntimeError("no login file %s" % path)
        time.sleep(0.05)
    with open(path) as f:
        return f.read().split(":", 1)


def stop_all(processes, seconds):
    """Ends the processes still running: SIGTERM, then SIGKILL after the given seconds."""
    for process in processes:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def show_outputs(work):
    """Writes the last 4000 characters of each *.out file in work to stderr."""
    for name in sorted(os.listdir(work)):
        if name.endswith(".out"):
            sys.stderr.write("---- %s\n" % name)
            with open(os.path.join(work, name), errors="replace") as f:
                sys.stderr.write(f.read()[-4000:])


class Client:
    """JSON-RPC 2.0 over HTTP with the digest login."""

    def __init__(self, port, user=None, password=None):
        self.url = "http://127.0.0.1:%d/json_rpc" % port
        handlers = []
        if user is not None:
            manager = urllib.request.HTTPPasswordMgrWithDefaultRealm()
            manager.add_password(None, "http://127.0.0.1:%d/" % port, user, password)
            handlers.append(urllib.request.HTTPDigestAuthHandler(manager))
        # Never through a proxy from the environment: everything is loopback.
        handlers.append(urllib.request.ProxyHandler({}))
        self.opener = urllib.request.build_opener(*handlers)
        self.next_id = 0

    def raw(self, body, path="/json_rpc"):
        url = self.url.replace("/json_rpc", path)
        request = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
        try:
            with self.opener.open(request, timeout=120) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def call(self, method, params=None):
        self.next_id += 1
        envelope = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            envelope["params"] = params
        status, body = self.raw(json.dumps(envelope).encode())
        if status != 200:
            raise AssertionError("%s: HTTP %d" % (method, status))
        answer = json.loads(body)
        if answer.get("id") != self.next_id:
            raise AssertionError("%s: id %r echoed as %r" % (method, self.next_id, answer.get("id")))
        return answer


class Row:
    def __init__(self, method, params=None, result=None, error=None, instance="main", save=None, scenario=None):
        self.method, self.params, self.result, self.error = method, params, result, error
        self.instance, self.save, self.scenario = instance, save or {}, scenario


# What works without the engine's wallet operations: the interface version,
# the dispatcher's errors and the guards of the wallet-less server.
BASICS = [
    Row("get_version", result={"version": 65565, "release": True}),
    Row("no_such_method", error=-32601),
    Row("get_balance", error=-13),
    Row("get_transfers", {"in": True}, error=-13),
    Row("close_wallet", error=-13),
    Row("stop_wallet", error=-13),
    Row("store", error=-13),
    Row("open_wallet", {"filename": "../outside", "password": ""}, error=-1),
    Row("create_wallet", {"filename": "x", "language": "English"}, instance="restricted", error=-7),
    Row("auto_refresh", {"enable": True}, instance="restricted", error=-7),
    Row("get_version", instance="restricted", result={"version": 65565}),
]

# A wallet's life without the chain: made, read while empty, stored,
# closed and opened again with its password only.
WALLET = [
    # A language name in any case of its letters.
    Row("create_wallet", {"filename": "carol", "password": "pc", "language": "english"}),
    Row("get_address", {"account_index": 0}, save={"carol_address": "address"}),
    # Refusals a client tells from success by a non-zero code.
    Row("query_key", {"key_type": "VIEW_KEY"}, error=-1,
        result=lambda error, saved: error["message"] == "key_type VIEW_KEY not found"),
    Row("finalize_multisig", error=-1,
        result=lambda error, saved: "finalize_multisig is no longer needed" in error["message"]),
    Row("get_balance", result={"balance": 0, "unlocked_balance": 0}),
    Row("get_transfers", {"in": True, "out": True}, result=lambda r, saved: not r.get("in") and not r.get("out")),
    Row("store"),
    Row("close_wallet", {"autosave_current": False}),
    Row("get_balance", error=-13),
    Row("open_wallet", {"filename": "carol", "password": "wrong"}, error=-1),
    Row("open_wallet", {"filename": "carol", "password": "pc"}),
    Row("get_address", {"account_index": 0}, result={"address": "{carol_address}"}),
    Row("close_wallet"),
]

# The payment scenario: two wallets, mining, a transfer, both sides' views.
PAYMENT = [
    Row("create_wallet", {"filename": "alice", "password": "pa", "language": "English"}),
    Row("get_address", {"account_index": 0}, save={"alice_address": "address"}),
    Row("close_wallet", {"autosave_current": True}),
    Row("create_wallet", {"filename": "bob", "password": "pb", "language": "English"}),
    Row("get_address", {"account_index": 0}, save={"bob_address": "address"}),
    Row("close_wallet", {"autosave_current": True}),
    # Enough blocks on top of the spendable ones for rings of 16 to find
    # unlocked decoys (coinbase outputs stay locked for 60 blocks).
    Row("test_mine", {"address": "{alice_address}", "blocks": 200}, instance="daemon"),
    Row("open_wallet", {"filename": "alice", "password": "pa"}),
    Row("refresh"),
    # The history in chain order, the same after the wallet was stored,
    # closed and opened again.
    Row("get_transfers", {"in": True}, save={"alice_in": "in"},
        result=lambda r, saved: len(r.get("in", [])) >= 200 and
        [t["height"] for t in r["in"]] == sorted(t["height"] for t in r["in"])),
    Row("store"),
    Row("close_wallet", {"autosave_current": False}),
    Row("open_wallet", {"filename": "alice", "password": "pa"}),
    Row("get_transfers", {"in": True}, result=lambda r, saved: r.get("in") == saved["alice_in"]),
    # A priority outside the table would pay some tier the client never
    # named.
    Row("transfer", {"destinations": [{"address": "{bob_address}", "amount": 1000000000}], "priority": 99},
        error=-1),
    Row("transfer", {"destinations": [{"address": "{bob_address}", "amount": 1000000000}]},
        save={"tx_hash": "tx_hash"}),
    # The restricted instance serves carol's wallet: the wallet is there, the
    # spend is refused.
    Row("transfer", {"destinations": [{"address": "{bob_address}", "amount": 1}]}, instance="restricted_wallet",
        error=-7),
    Row("get_address", {"account_index": 0}, instance="restricted_wallet", result={"address": "{carol_address}"}),
    Row("test_mine", {"address": "{alice_address}", "blocks": 12}, instance="daemon"),
    Row("close_wallet", {"autosave_current": True}),
    Row("open_wallet", {"filename": "bob", "password": "pb"}),
    Row("refresh"),
    Row("get_balance", result={"balance": 1000000000}),
    Row("get_transfers", {"in": True},
        result=lambda r, saved: any(t["amount"] == 1000000000 and t["txid"] == saved["tx_hash"]
                                    for t in r.get("in", []))),
    Row("close_wallet", {"autosave_current": True}),
]


# The README's example without its daemon option: the test daemon's blocks
# are refused, and the refusal says how to follow such a daemon.
MISMATCH = [
    Row("create_wallet", {"filename": "dave", "password": "pd", "language": "English"}, instance="mismatch"),
    Row("refresh", instance="mismatch", error=-1,
        result=lambda error, saved: "--allow-mismatched-daemon-version" in error["message"]),
    Row("close_wallet", {"autosave_current": False}, instance="mismatch"),
]


def fill(value, saved):
    if isinstance(value, str):
        for name, text in saved.items():
            value = value.replace("{%s}" % name, str(text))
        return value
    if isinstance(value, dict):
        return {k: fill(v, saved) for k, v in value.items()}
    if isinstance(value, list):
        return [fill(v, saved) for v in value]
    return value


def play(rows, clients, saved, name, left_out=()):
    """Plays `rows` but those to the instances named in `left_out`; returns
    the failures."""
    failures = []
    for index, row in enumerate(rows):
        if row.instance in left_out:
            continue
        params = fill(row.params, saved)
        answer = clients[row.instance].call(row.method, params)
        where = "%s row %d (%s on %s)" % (name, index, row.method, row.instance)
        if row.error is not None:
            code = (answer.get("error") or {}).get("code")
            if code != row.error:
                failures.append("%s: expected error %d, got %s" % (where, row.error, json.dumps(answer)))
            elif callable(row.result) and not row.result(answer["error"], saved):
                failures.append("%s: error %s fails its check" % (where, json.dumps(answer["error"])))
            continue
        if "result" not in answer:
            failures.append("%s: expected a result, got %s" % (where, json.dumps(answer)))
            continue
        result = answer["result"]
        if callable(row.result):
            if not row.result(result, saved):
                failures.append("%s: result %s fails its check" % (where, json.dumps(result)))
        elif row.result is not None:
            for key, value in fill(row.result, saved).items():
                if result.get(key) != value:
                    failures.append("%s: %s is %r, expected %r" % (where, key, result.get(key), value))
        for save_as, key in row.save.items():
            saved[save_as] = result.get(key)
    return failures


def play_scenarios(clients, wallet_dir, work, start_restricted_wallet=None):
    """Plays the rows that meet the daemon: WALLET, PAYMENT and MISMATCH,
    in order, with one store of saved values. Between the first two, carol's
    wallet (in wallet_dir, closed by the wallet rows) is given to a second
    restricted instance, which start_restricted_wallet(arguments) starts and
    returns a client of; its password comes from a file in work. Without
    start_restricted_wallet, the rows of that instance are left out.
    Returns the failures."""
    saved = {}
    failures = play(WALLET, clients, saved, "wallet")
    left_out = ()
    if start_restricted_wallet is None:
        left_out = ("restricted_wallet",)
    else:
        password_file = os.path.join(work, "carol.password")
        with open(os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write("pc")
        clients["restricted_wallet"] = start_restricted_wallet(
            ["--restricted-rpc", "--disable-rpc-login", "--rpc-ssl=disabled", "--no-initial-sync",
             "--wallet-file", os.path.join(wallet_dir, "carol"), "--password-file", password_file])
    failures += play(PAYMENT, clients, saved, "payment", left_out)
    failures += play(MISMATCH, clients, saved, "mismatch")
    return failures


class DaemonClient:
    def __init__(self, port):
        self.client = Client(port)

    def call(self, method, params=None):
        return self.client.call(method, params)


def curl_status(port, user_password, body):
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*", "--max-time", "30",
            "-H", "Content-Type: application/json", "-d", body]
    if user_password is not None:
        argv += ["--digest", "-u", user_password]
    argv.append("http://127.0.0.1:%d/json_rpc" % port)
    return subprocess.run(argv, capture_output=True, text=True, check=False).stdout


README_DAEMON_PORT = "28081"


def readme_example(source_dir):
    """The README's test-daemon example: the daemon's arguments and those
    given to scripts/run, each from the one line that starts them."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    daemon = [l for l in lines if re.match(r"^    build/release/tests/kavrel-test-daemon ", l)]
    run = [l for l in lines if re.match(r"^    \./scripts/run --daemon-address=", l)]
    if len(daemon) != 1 or len(run) != 1:
        raise RuntimeError("the README has %d test-daemon lines and %d daemon lines of scripts/run, not one each" %
                           (len(daemon), len(run)))
    daemon_args = daemon[0].split()[1:]
    if daemon_args[-1:] == ["&"]:
        daemon_args.pop()
    return daemon_args, run[0].split()[1:]


def with_port(arguments, port):
    return [a.replace(README_DAEMON_PORT, str(port)) for a in arguments]


README_WALLET_PORT = "28090"
README_RESTRICTED_PORT = "28091"


def readme_walkthrough(source_dir):
    """The README's command lines after the test daemon's scripts/run line
    up to the end of the restricted-mode section, in order: the client's
    shell lines and the restricted server's start."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n    ./scripts/run --daemon-address=")
    end = text.index("\nA restricted server answers")
    lines = [l[4:] for l in text[start:end].split("\n")[2:] if l.startswith("    ")]
    if not any(l.startswith("./scripts/run ") for l in lines) or len(lines) < 8:
        raise RuntimeError("the README's walkthrough has no restricted start or too few lines: %r" % lines)
    return lines


def play_readme_walkthrough(lines, folder, program, run_script, daemon_port, wallet_port, processes):
    """Runs the README's walkthrough lines as a newcomer would, in `folder`
    (the README's source folder: its run/ holds the wallet server started by
    the README's scripts/run line), with the test's own ports and the
    address each get_address answer gives in place of ADDRESS. Every curl
    line must answer a result; the restricted server then serves the wallet
    for reading and refuses a transfer. Returns the failures."""
    failures = []
    restricted_port = free_port()
    ports = {README_WALLET_PORT: str(wallet_port), README_DAEMON_PORT: str(daemon_port),
             README_RESTRICTED_PORT: str(restricted_port)}

    def substituted(line, address):
        for readme_port, port in ports.items():
            line = line.replace(readme_port, port)
        return line.replace("ADDRESS", address) if address else line

    environment = dict(os.environ)
    address = None
    restricted = None
    for line in lines:
        line = substituted(line, address)
        if re.match(r"^(.*; *)?L=", line):
            # The server may still be starting: the README's line waits for
            # the login file itself.
            try:
                environment["L"] = subprocess.run(["sh", "-c", line + ' && printf %s "$L"'], cwd=folder,
                                                  capture_output=True, text=True, timeout=120, check=False).stdout
            except subprocess.TimeoutExpired:
                environment["L"] = ""
            if not environment["L"]:
                failures.append("README line %r read no login" % line)
            continue
        if line.startswith("./scripts/run "):
            log = open(os.path.join(folder, "readme-restricted.out"), "wb")
            # Its log goes to the run folder, the README folder's own.
            restricted = subprocess.Popen(["sh", run_script] + line.split()[1:], cwd=folder,
                                          env=dict(environment, KAVREL_WALLET_RPC=program,
                                                   KAVREL_RUN_DIR=os.path.join(folder, "run")),
                                          stdout=log, stderr=subprocess.STDOUT)
            processes.append(restricted)
            continue
        run = subprocess.run(["sh", "-c", line], cwd=folder, env=environment, capture_output=True, text=True,
                             timeout=600, check=False)
        if not line.startswith("curl "):
            if run.returncode != 0:
                failures.append("README line %r failed: %s" % (line, run.stderr))
            continue
        try:
            answer = json.loads(run.stdout)
        except ValueError:
            answer = {}
        if "result" not in answer:
            failures.append("README line %r answered %r %s" % (line, run.stdout, run.stderr))
            continue
        if answer["result"].get("address"):
            address = answer["result"]["address"]
        if '"method":"get_balance"' in line and not answer["result"].get("unlocked_balance"):
            failures.append("README line %r: nothing unlocked to pay with: %r" % (line, run.stdout))
    if restricted is None or address is None:
        return failures + ["the README's walkthrough started no restricted server or read no address"]
    wait_listening(restricted_port, restricted, seconds=120)
    client = Client(restricted_port, *read_login(os.path.join(folder, "kavrel-wallet-rpc.%d.login" % restricted_port),
                                                 restricted))
    answer = client.call("get_address", {"account_index": 0})
    if (answer.get("result") or {}).get("address") != address:
        failures.append("the README's restricted server serves %r, not the README's wallet" % answer)
    answer = client.call("get_balance")
    if not (answer.get("result") or {}).get("balance"):
        failures.append("the README's restricted server answered get_balance with %r" % answer)
    answer = client.call("transfer", {"destinations": [{"address": address, "amount": 1}]})
    if (answer.get("error") or {}).get("code") != -7:
        failures.append("the README's restricted server answered a transfer with %r" % answer)
    return failures


def write_scripts(folder, scripts):
    """Writes each script (its path under the folder, and its text), executable."""
    for name, text in scripts.items():
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)


def run_tree(source_dir, tree, stand_ins):
    """A copy of scripts/run in the folder `tree`, beside the stand-in
    scripts it calls."""
    os.makedirs(os.path.join(tree, "scripts"))
    shutil.copy(os.path.join(source_dir, "scripts", "run"), os.path.join(tree, "scripts", "run"))
    write_scripts(tree, stand_ins)


def check_install_deps(source_dir, work):
    """scripts/install-deps asks dpkg-query once for every package, and
    hands apt-get exactly the ones it does not report installed. Both are
    stood in for by scripts that log their calls; the stand-in dpkg-query
    reports every package but one as installed."""
    failures = []
    bin_dir = os.path.join(work, "fake-bin")
    os.makedirs(bin_dir)
    calls = os.path.join(work, "fake-calls")
    fakes = {
        "dpkg-query": """#!/bin/sh
printf 'dpkg-query %%s\\n' "$*" >> "%s"
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  [ "$p" = wrk ] || printf '%%s install ok installed\\n' "$p"
done
exit 1
""" % calls,
        "apt-get": """#!/bin/sh
printf 'apt-get %%s\\n' "$*" >> "%s"
""" % calls,
        "sudo": """#!/bin/sh
exec "$@"
""",
    }
    write_scripts(bin_dir, fakes)
    environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    run = subprocess.run([os.path.join(source_dir, "scripts", "install-deps")], env=environment,
                         capture_output=True, text=True, timeout=60, check=False)
    with open(calls) as f:
        logged = f.read().split("\n")
    queries = [l for l in logged if l.startswith("dpkg-query ")]
    installs = [l for l in logged if l.startswith("apt-get install")]
    if run.returncode != 0:
        failures.append("install-deps failed: %s%s" % (run.stdout, run.stderr))
    if len(queries) != 1 or len(queries[0].split()) < 20:
        failures.append("install-deps asked dpkg-query %d times, not once for all packages: %r" %
                        (len(queries), queries))
    if len(installs) != 1 or [a for a in installs[0].split()[2:] if not a.startswith("-")] != ["wrk"]:
        failures.append("install-deps installed %r, not the one missing package" % installs)
    return failures


# What the program's build may not reach: the tests, benchmarks and fuzz
# targets, and the node beside the wallet (the consensus rules stand on the
# trunk below both: the wallet's fee rules call their formulas).
NOT_THE_PROGRAM = re.compile(r"^(tests|bench|fuzz|src/(blockchain|blockchain_db|tx_pool|miner|node_core))/")


def check_run_builds_the_program_alone(source_dir, build_dir, work):
    """scripts/run builds the release program by its one target and starts
    that program, and the target's build makes nothing but the program and
    the libraries under it. The run is played in a copy of the scripts with
    install-deps, build and the program stood in for by scripts that log
    their calls; the target's commands are read from the test build's own
    graph."""
    failures = []
    tree = os.path.join(work, "run-tree")
    calls = os.path.join(work, "run-calls")
    run_tree(source_dir, tree, {
        "scripts/install-deps": "#!/bin/sh\necho install-deps >> '%s'\n" % calls,
        "scripts/build": """#!/bin/sh
echo "build $*" >> '%s'
mkdir -p build/release/src/wallet
cat > build/release/src/wallet/kavrel-wallet-rpc <<'PROGRAM'
#!/bin/sh
echo "program $(pwd) $*" >> '%s'
PROGRAM
chmod +x build/release/src/wallet/kavrel-wallet-rpc
""" % (calls, calls),
    })
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KAVREL_")}
    run = subprocess.run(["sh", os.path.join(tree, "scripts", "run")], env=environment, cwd=work,
                         capture_output=True, text=True, timeout=60, check=False)
    with open(calls) as f:
        logged = [l for l in f.read().split("\n") if l]
    expected = ["install-deps", "build release kavrel-wallet-rpc",
                "program %s --testnet --wallet-dir wallets --rpc-bind-port 28090 --log-file kavrel-wallet-rpc.log "
                "--offline" % os.path.join(tree, "run")]
    if run.returncode != 0 or logged != expected:
        failures.append("scripts/run made the calls %r (exit %d: %s%s), not %r" %
                        (logged, run.returncode, run.stdout, run.stderr, expected))
    # Arguments of the caller's own run from the caller's folder, and log
    # into the run folder unless they name a log (or a file that may).
    log = os.path.join(tree, "run", "kavrel-wallet-rpc.%s.log")
    for arguments, added in ((["--testnet", "--rpc-bind-port", "28091"], ["--log-file", log % "28091"]),
                             (["--rpc-bind-port=28092", "--offline"], ["--log-file", log % "28092"]),
                             (["--rpc-bind-port", "028093"], ["--log-file", log % "28093"]),
                             (["--rpc-bind-port=../x", "--offline"],
                              ["--log-file", os.path.join(tree, "run", "kavrel-wallet-rpc.log")]),
                             (["--log-file", "mine.log"], []), (["--config-file=conf"], [])):
        run = subprocess.run(["sh", os.path.join(tree, "scripts", "run")] + arguments, env=environment, cwd=work,
                             capture_output=True, text=True, timeout=60, check=False)
        with open(calls) as f:
            last = [l for l in f.read().split("\n") if l][-1]
        expected = " ".join(["program", work] + added + arguments)
        if run.returncode != 0 or last != expected:
            failures.append("scripts/run %s started %r (exit %d: %s), not %r" %
                            (" ".join(arguments), last, run.returncode, run.stderr, expected))

    graph = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", "kavrel-wallet-rpc"],
                           capture_output=True, text=True, timeout=60, check=False)
    made = set()
    for line in graph.stdout.split("\n"):
        made.update(t for t in line.split() if not t.startswith(("/", "-")) and t.endswith((".o", ".a")))
    beyond = sorted(t for t in made if NOT_THE_PROGRAM.match(t))
    if graph.returncode != 0 or not made or beyond:
        failures.append("building kavrel-wallet-rpc makes more than the program (exit %d): %r" %
                        (graph.returncode, beyond[:10] or graph.stderr))
    return failures


def check_run_removes_a_dead_login_first(source_dir, work):
    """Before anything else, scripts/run removes the login file of its port
    that a killed server left in the folder the program starts in (the run
    folder for the default start, the caller's otherwise), judged as the
    program judges it: this user's plain file with one name that no server
    holds locked, of that port however the port is written. The stand-in
    install-deps lists the folder's login files when it is called."""
    failures = []
    tree = os.path.join(work, "login-tree")
    run_tree(source_dir, tree, {
        "scripts/install-deps": "#!/bin/sh\ncd \"$WATCH\" && ls -A | grep '[.]login$' > listed || true\n",
        "scripts/build": """#!/bin/sh
mkdir -p build/release/src/wallet
printf '#!/bin/sh\\n' > build/release/src/wallet/kavrel-wallet-rpc
chmod +x build/release/src/wallet/kavrel-wallet-rpc
""",
    })

    def login(port):
        return "kavrel-wallet-rpc.%s.login" % port

    # The arguments, the run port, whether the files are in the run folder,
    # the files there (name and kind) and those still there when the
    # packages are checked.
    rows = [
        ([], None, True, {login(28090): "dead"}, []),
        ([], "028097", True, {login(28097): "dead", login(28090): "dead"}, [login(28090)]),
        (["--rpc-bind-port", "039406", "--offline"], None, False, {login(39406): "dead", login(39407): "dead"},
         [login(39407)]),
        (["--rpc-bind-port=28093", "--offline"], None, False, {login(28093): "live"}, [login(28093)]),
        (["--rpc-bind-port=28094", "--offline"], None, False, {login(28094): "link"}, [login(28094)]),
        (["--rpc-bind-port=28095", "--offline"], None, False, {login(28095): "second name"}, [login(28095)]),
    ]
    if os.geteuid() == 0:
        rows.append((["--rpc-bind-port=28098", "--offline"], None, False, {login(28098): "another user's"},
                     [login(28098)]))
    environment = {k: v for k, v in os.environ.items() if not k.startswith("KAVREL_")}
    for number, (arguments, run_port, in_run, files, kept) in enumerate(rows):
        caller = os.path.join(work, "login-%d" % number)
        folder = os.path.join(caller, "run") if in_run else caller
        os.makedirs(folder)
        held = []
        for name, kind in files.items():
            path = os.path.join(folder, name)
            if kind == "link":
                os.symlink(os.path.join(folder, "target"), path)
                continue
            with open(path, "w") as f:
                f.write("kavrel:dead")
            if kind == "live":
                held.append(open(path))
                fcntl.flock(held[-1], fcntl.LOCK_EX)
            elif kind == "second name":
                os.link(path, os.path.join(folder, "second"))
            elif kind == "another user's":
                os.chown(path, 1, -1)
        row_environment = dict(environment, KAVREL_RUN_DIR=os.path.join(caller, "run"), WATCH=folder)
        if run_port is not None:
            row_environment["KAVREL_RUN_PORT"] = run_port
        run = subprocess.run(["sh", os.path.join(tree, "scripts", "run")] + arguments, env=row_environment,
                             cwd=caller, capture_output=True, text=True, timeout=60, check=False)
        for f in held:
            f.close()
        listed = os.path.join(folder, "listed")
        with open(listed) if os.path.exists(listed) else open(os.devnull) as f:
            seen = sorted(f.read().split())
        if run.returncode != 0 or seen != sorted(kept) or os.path.lexists(os.path.join(folder, "target")):
            failures.append("scripts/run %r (run port %s) left %r of %r when it checked the packages, not %r "
                            "(exit %d: %s%s)" % (arguments, run_port, seen, files, sorted(kept), run.returncode,
                                                 run.stdout, run.stderr))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    # The processes start in a folder of their own.
    for name in ("program", "daemon", "source_dir", "build_dir"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    daemon_args, run_args = readme_example(args.source_dir)
    run_script = os.path.join(args.source_dir, "scripts", "run")

    work = tempfile.mkdtemp(prefix="kavrel-acceptance-")
    processes = []
    failures = []
    try:
        failures += check_install_deps(args.source_dir, work)
        failures += check_run_builds_the_program_alone(args.source_dir, args.build_dir, work)
        failures += check_run_removes_a_dead_login_first(args.source_dir, work)

        # The daemon as the README starts it, on a free port.
        daemon_port = free_port()
        daemon = subprocess.Popen([args.daemon] + with_port(daemon_args, daemon_port) +
                                  ["--log-file", os.path.join(work, "daemon.log")], stdout=subprocess.DEVNULL, cwd=work)
        processes.append(daemon)
        wait_listening(daemon_port, daemon)

        # The server as the README starts it: scripts/run with the README's
        # arguments, in a folder and on a port of the test's own, starting
        # the program built for the tests.
        def start_as_readme(name, arguments, folder, wait=True):
            port = free_port()
            log = open(os.path.join(work, name + ".out"), "wb")
            environment = dict(os.environ, KAVREL_WALLET_RPC=args.program, KAVREL_RUN_DIR=folder,
                               KAVREL_RUN_PORT=str(port))
            process = subprocess.Popen(["sh", run_script] + with_port(arguments, daemon_port), env=environment,
                                       stdout=log, stderr=subprocess.STDOUT, cwd=work)
            processes.append(process)
            if wait:
                wait_listening(port, process)
            return port, process

        # The test daemon's blocks carry their fork version from height 1, far
        # ahead of the network's schedule, which a refresh otherwise refuses.
        def start(name, extra, wallet_dir=True):
            port = free_port()
            log = open(os.path.join(work, name + ".out"), "wb")
            process = subprocess.Popen(
                [args.program, "--testnet", "--rpc-bind-port", str(port)] +
                (["--wallet-dir", os.path.join(work, "wallets")] if wallet_dir else []) +
                ["--daemon-address", "127.0.0.1:%d" % daemon_port, "--allow-mismatched-daemon-version",
                 "--log-file", os.path.join(work, name + ".log")] + extra,
                stdout=log, stderr=subprocess.STDOUT, cwd=work)
            processes.append(process)
            wait_listening(port, process)
            return port, process

        main_port, main_process = start_as_readme("main", run_args, work)
        login_file = os.path.join(work, "kavrel-wallet-rpc.%d.login" % main_port)
        user, password = read_login(login_file, main_process)
        if (os.stat(login_file).st_mode & 0o077) != 0:
            failures.append("the login file is readable by others")
        restricted_port, _ = start("restricted", ["--restricted-rpc", "--disable-rpc-login", "--rpc-ssl=disabled"])
        mismatch_dir = os.path.join(work, "mismatch")
        mismatch_port, mismatch_process = start_as_readme(
            "mismatch", [a for a in run_args if a != "--allow-mismatched-daemon-version"], mismatch_dir)
        mismatch_user, mismatch_password = read_login(
            os.path.join(mismatch_dir, "kavrel-wallet-rpc.%d.login" % mismatch_port), mismatch_process)

        clients = {"main": Client(main_port, user, password), "restricted": Client(restricted_port),
                   "mismatch": Client(mismatch_port, mismatch_user, mismatch_password),
                   "daemon": DaemonClient(daemon_port)}
        # The daemon's JSON-RPC is on /json_rpc as well.
        clients["daemon"].client.url = "http://127.0.0.1:%d/json_rpc" % daemon_port

        def start_restricted_wallet(extra):
            port, _ = start("restricted_wallet", extra, wallet_dir=False)
            return Client(port)

        failures += play(BASICS, clients, {}, "basics")
        failures += play_scenarios(clients, os.path.join(work, "wallets"), work, start_restricted_wallet)

        # The README's walkthrough, line by line, against a server of its
        # own started as the README starts it, in a folder that stands for
        # the source folder. Its lines follow the start at once, as from a
        # user who pastes both blocks together: they wait for the server
        # themselves.
        readme_folder = os.path.join(work, "readme")
        os.makedirs(readme_folder)
        readme_port, _ = start_as_readme("readme", run_args, os.path.join(readme_folder, "run"), wait=False)
        failures += play_readme_walkthrough(readme_walkthrough(args.source_dir), readme_folder, args.program,
                                            run_script, daemon_port, readme_port, processes)

        # The HTTP layer: other paths, bodies that are no requests, the login.
        status, _ = clients["main"].raw(b"{}", path="/other")
        if status != 404:
            failures.append("another path answered %d, not 404" % status)
        status, body = clients["main"].raw(b"not json")
        if status != 200 or json.loads(body)["error"]["code"] != -32700:
            failures.append("a body that is not JSON answered %d %r" % (status, body))
        # What is no single call still gets a JSON-RPC answer: batches are
        # refused and say so, as are text after the call and a method given
        # twice; a method that is no text is no request; the id comes back
        # as sent, null when none can be read.
        for request, code, words, answer_id in (
                (b'[{"jsonrpc":"2.0","id":1,"method":"get_version"}]', -32600, "batches are not served", None),
                (b"[]", -32600, "batches are not served", None),
                (b'{"jsonrpc":"2.0","id":1,"method":"get_version"} {}', -32700, "Parse error", None),
                (b'{"jsonrpc":"2.0","id":2,"method":"get_version","method":"stop_wallet"}', -32600,
                 '"method" is given more than once', 2),
                (b'{"jsonrpc":"2.0","id":1,"method":5}', -32600, "Invalid Request", 1),
                (b'{"jsonrpc":"2.0","id":null,"method":"no_such_method"}', -32601, "Method not found", None),
                (b'{"jsonrpc":"2.0","id":null,"method":"get_version"}', None, "", None),
                (b'{"jsonrpc":"2.0","id":1.5,"method":"get_version"}', None, "", 1.5)):
            status, body = clients["main"].raw(request)
            try:
                answer = json.loads(body)
            except ValueError:
                answer = None
            error = (answer or {}).get("error") or {}
            if (status != 200 or answer is None or "id" not in answer or answer["id"] != answer_id or
                    error.get("code") != code or words not in error.get("message", "")):
                failures.append("%s answered %d %r" % (request.decode(), status, body))
        balance = '{"jsonrpc":"2.0","id":0,"method":"get_balance"}'
        for who, expected in (("%s:%s" % (user, password), "200"), ("%s:wrong" % user, "401"), (None, "401")):
            got = curl_status(main_port, who, balance)
            if got != expected:
                failures.append("curl with %s got %s, not %s" % ("no login" if who is None else
                                                                 "the right login" if expected == "200" else
                                                                 "a wrong password", got, expected))

        main_process.send_signal(signal.SIGTERM)
        try:
            code = main_process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            code = None
        if code != 0:
            failures.append("the server ended with %r after SIGTERM, not 0" % code)
        if os.path.exists(login_file):
            failures.append("the login file outlived the server")
    finally:
        stop_all(processes, 10)
        if failures:
            show_outputs(work)
        shutil.rmtree(work, ignore_errors=True)

    for line in failures:
        print("FAIL " + line)
    print("acceptance: %d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
