#!/usr/bin/env python3
"""Acceptance of kavrel-wallet-rpc against the project's own node daemon.

Starts kavrel-test-node (a regression-test chain in LMDB with full
validation, the pool and the miner at fixed difficulty 4) and the wallet
program against it with the README's arguments for them (through
scripts/run, with the test's ports and folders), then plays a payment through
JSON-RPC as a client application would:

- wallets B (with one subaddress), A and a bystander are made; A mines
  through "start_mining" with 2 threads until 80 blocks are on the chain,
  then "stop_mining"; the bystander's blocks on top unlock A's coinbases
  and give rings their decoys;
- A builds a transfer to B's main address and subaddress without relaying
  it, and a second, different transaction (a sweep of one output) spending
  an output the first spends; the first goes out through "relay_tx", the
  node relays and mines it, and the second is refused by the node's
  "/sendrawtransaction" as a double spend;
- B sees each amount at its address, A its change and a balance lower by
  the amounts and the fee;
- the node stops and starts again with --keep-fakechain: the chain and both
  balances hold.

Then the rows of acceptance.py that meet the daemon (its WALLET, PAYMENT and
MISMATCH rows) are played against the node as they are against the loopback
test daemon, on top of the chain above: a difference between the two is a
fault of one daemon. What never reaches a daemon is played against the
loopback one alone: the BASICS rows (a server without a wallet), the rows
of the restricted instance that serves carol's wallet, and the checks of
the README, install-deps, the build, the HTTP layer and curl's login.

The node's chain is of the regression-test type, whose network constants
(address prefixes, genesis block) are the main network's: the wallet runs
on the main network, since a test-network wallet's genesis block is not
the node's.

Usage: acceptance_node.py --program PATH --node PATH --source-dir PATH
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from acceptance import Client, free_port, play_scenarios, read_login, show_outputs, stop_all, wait_listening  # noqa: E402

# The mined blocks A's coinbases come from, and the bystander's on top:
# coinbases unlock 60 blocks on, and the decoy picker favours young outputs,
# so rings of 16 need about 100 unlocked blocks below the top.
MINED_BY_A = 80
TAIL_BLOCKS = 100
TO_MAIN = 1000000000
TO_SUBADDRESS = 2500000000


README_NODE_PORT = "28082"
README_NODE_FOLDER = "run/node"
README_WALLETS = "run/node-wallets"


def readme_node_example(source_dir):
    """The README's lines that start the test node and the wallet program
    against it: the node's arguments and those given to scripts/run."""
    with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    node = [l.split()[1:] for l in lines if l.startswith("    build/release/tests/kavrel-test-node ")]
    run = [l.split()[1:] for l in lines if l.startswith("    ./scripts/run ") and README_NODE_PORT in l]
    if len(node) != 1 or len(run) != 1:
        raise RuntimeError("the README has %d test-node lines and %d scripts/run lines for it, not one each" %
                           (len(node), len(run)))
    node_arguments = node[0][:-1] if node[0][-1:] == ["&"] else node[0]
    for needed in ("--port", README_NODE_PORT, "--data-dir", README_NODE_FOLDER):
        if needed not in node_arguments:
            raise RuntimeError("the README starts the node without %s: %r" % (needed, node_arguments))
    return node_arguments, run[0]


class Failed(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failed(text)


def result(client, method, params=None):
    answer = client.call(method, params)
    if "result" not in answer:
        raise Failed("%s: %s" % (method, json.dumps(answer.get("error"))))
    return answer["result"]


class Node:
    """kavrel-test-node in a folder of the test's, on one port for its whole
    life so that a restarted node keeps its wallets."""

    def __init__(self, program, work, readme_arguments):
        self.program, self.work = program, work
        self.folder = os.path.join(work, "node")
        self.port = free_port()
        # As the README starts it, with the test's port and folder.
        self.arguments = [{README_NODE_PORT: str(self.port), README_NODE_FOLDER: self.folder}.get(a, a)
                          for a in readme_arguments]
        self.process = None
        self.url = "http://127.0.0.1:%d" % self.port
        self.rpc = Client(self.port)
        self.starts = 0

    def start(self, keep):
        self.starts += 1
        argv = [self.program] + self.arguments + ["--log-file", os.path.join(self.work, "node.log")]
        if keep:
            argv.append("--keep-fakechain")
        log = open(os.path.join(self.work, "node-%d.out" % self.starts), "wb")
        self.process = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, cwd=self.work)
        wait_listening(self.port, self.process)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=60)
        check(code == 0, "the node ended with %r after SIGTERM, not 0" % code)

    def json(self, path, body):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=120) as answer:
            return json.loads(answer.read())

    def height(self):
        return result(self.rpc, "get_info")["height"]

    def mine(self, address, blocks):
        return result(self.rpc, "test_mine", {"address": address, "blocks": blocks})["height"]

    def transaction(self, txid):
        answer = self.json("/gettransactions", {"txs_hashes": [txid]})
        txs = answer.get("txs") or []
        return txs[0] if txs else None


def wait_for(predicate, what, seconds=120):
    deadline = time.time() + seconds
    while True:
        value = predicate()
        if value:
            return value
        check(time.time() < deadline, "timed out waiting for %s" % what)
        time.sleep(0.1)


def open_wallet(wallet, name, password):
    result(wallet, "open_wallet", {"filename": name, "password": password})
    result(wallet, "refresh")


def play(node, wallet, phase):
    # B, with the subaddress it is paid at, and a bystander who mines the
    # blocks that are not A's.
    result(wallet, "create_wallet", {"filename": "b", "password": "pb", "language": "English"})
    bob_main = result(wallet, "get_address", {"account_index": 0})["address"]
    made = result(wallet, "create_address", {"account_index": 0, "label": "shop"})
    bob_sub, bob_sub_index = made["address"], made["address_index"]
    result(wallet, "close_wallet", {"autosave_current": True})
    result(wallet, "create_wallet", {"filename": "bystander", "password": "px", "language": "English"})
    bystander = result(wallet, "get_address", {"account_index": 0})["address"]
    result(wallet, "close_wallet", {"autosave_current": True})

    # A mines through the wallet: the node's miner threads pay A's address,
    # which the node shows while it mines.
    result(wallet, "create_wallet", {"filename": "a", "password": "pa", "language": "English"})
    alice = result(wallet, "get_address", {"account_index": 0})["address"]
    result(wallet, "start_mining", {"threads_count": 2})
    status = node.json("/mining_status", {})
    check(status.get("active") and status.get("address") == alice and status.get("threads_count") == 2,
          "the node's mining status while A mines: %s" % json.dumps(status))
    wait_for(lambda: node.height() >= MINED_BY_A + 1, "A's %d blocks" % MINED_BY_A)
    phase("A mined")
    result(wallet, "stop_mining")
    check(not node.json("/mining_status", {}).get("active"), "the node still mines after stop_mining")
    mined = node.height() - 1
    node.mine(bystander, TAIL_BLOCKS)
    phase("tail mined")

    result(wallet, "refresh")
    balance = result(wallet, "get_balance", {"account_index": 0})
    coinbases = [t for t in result(wallet, "get_transfers", {"in": True}).get("in", []) if t["type"] == "block"]
    phase("A refreshed")
    check(len(coinbases) == mined, "A has %d coinbases of the %d blocks it mined" % (len(coinbases), mined))
    check(balance["unlocked_balance"] == balance["balance"] > TO_MAIN + TO_SUBADDRESS,
          "A's coinbases are not all unlocked: %s" % json.dumps(balance))

    # The payment, kept back, and a second transaction over one of its
    # inputs, made while the wallet still counts that input unspent.
    payment = result(wallet, "transfer", {
        "destinations": [{"address": bob_main, "amount": TO_MAIN}, {"address": bob_sub, "amount": TO_SUBADDRESS}],
        "do_not_relay": True, "get_tx_hex": True, "get_tx_metadata": True})
    spent = payment["spent_key_images"]["key_images"]
    check(spent, "the transfer names no key image it spends")
    rival = result(wallet, "sweep_single", {"address": alice, "key_image": spent[0], "do_not_relay": True,
                                            "get_tx_hex": True})
    check(rival["tx_hash"] != payment["tx_hash"] and spent[0] in rival["spent_key_images"]["key_images"],
          "the sweep is not a second transaction over the payment's input")
    phase("payment and second spend built")
    relayed = result(wallet, "relay_tx", {"hex": payment["tx_metadata"]})
    check(relayed["tx_hash"] == payment["tx_hash"], "relay_tx relayed %s" % relayed["tx_hash"])

    # The node takes it into its pool, hands it on, and mines it.
    txid = payment["tx_hash"]
    wait_for(lambda: (node.transaction(txid) or {}).get("relayed"), "the payment relayed by the node")
    node.mine(bystander, 1)
    entry = node.transaction(txid)
    check(entry and not entry.get("in_pool") and entry.get("block_height") == node.height() - 1,
          "the payment is not in the block just mined: %s" % json.dumps(entry))
    node.mine(bystander, 10)
    phase("payment mined")

    refused = node.json("/sendrawtransaction", {"tx_as_hex": rival["tx_blob"]})
    check(refused.get("status") == "Failed" and refused.get("double_spend") is True,
          "the second spend was answered %s" % json.dumps(refused))

    # A: the change back, the amounts and the fee gone.
    result(wallet, "refresh")
    after = result(wallet, "get_balance", {"account_index": 0})
    check(after["balance"] == balance["balance"] - TO_MAIN - TO_SUBADDRESS - payment["fee"],
          "A's balance %d, not %d less the payment and fee %d" % (after["balance"], balance["balance"],
                                                                    payment["fee"]))
    outgoing = [t for t in result(wallet, "get_transfers", {"out": True}).get("out", []) if t["txid"] == txid]
    check(len(outgoing) == 1 and outgoing[0]["fee"] == payment["fee"] and
          outgoing[0]["amount"] == TO_MAIN + TO_SUBADDRESS, "A's record of the payment: %s" % json.dumps(outgoing))
    owned = result(wallet, "incoming_transfers", {"transfer_type": "available"}).get("transfers", [])
    change = [t for t in owned if t["tx_hash"] == txid]
    check(len(change) == 1 and change[0]["amount"] > 0, "A's change output: %s" % json.dumps(change))
    result(wallet, "close_wallet", {"autosave_current": True})

    # B: each amount at the address it was paid to.
    open_wallet(wallet, "b", "pb")
    received = sorted((t["amount"], t["subaddr_index"]["minor"])
                      for t in result(wallet, "get_transfers", {"in": True}).get("in", []) if t["txid"] == txid)
    check(received == [(TO_MAIN, 0), (TO_SUBADDRESS, bob_sub_index)], "B received %r" % received)
    bob_balance = result(wallet, "get_balance", {"account_index": 0})
    check(bob_balance["balance"] == TO_MAIN + TO_SUBADDRESS, "B's balance %d" % bob_balance["balance"])
    result(wallet, "close_wallet", {"autosave_current": True})

    phase("both sides checked")
    # The node again on the chain it kept: nothing moves.
    height = node.height()
    node.stop()
    node.start(keep=True)
    check(node.height() == height, "the restarted node is at height %d, not %d" % (node.height(), height))
    for name, password, expected in (("a", "pa", after), ("b", "pb", bob_balance)):
        open_wallet(wallet, name, password)
        now = result(wallet, "get_balance", {"account_index": 0})
        check(now["balance"] == expected["balance"] and now["unlocked_balance"] == expected["unlocked_balance"],
              "%s's balance after the node's restart: %s, not %s" % (name, json.dumps(now), json.dumps(expected)))
        result(wallet, "close_wallet", {"autosave_current": True})
    phase("restart checked")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    program, node_program = os.path.abspath(args.program), os.path.abspath(args.node)
    node_arguments, run_arguments = readme_node_example(args.source_dir)
    run_script = os.path.join(os.path.abspath(args.source_dir), "scripts", "run")

    work = tempfile.mkdtemp(prefix="kavrel-acceptance-node-")
    processes = []
    node = None
    phases = []
    failure = None
    started = time.time()
    failures = []
    wallets = os.path.join(work, "wallets")

    def phase(name):
        phases.append((name, time.time() - started))

    # As acceptance.py starts the program, on the main network; the node's
    # blocks carry their fork version from height 1, which a refresh
    # refuses without the option. Returns a function that waits until the
    # program listens and gives its client, so that programs start side by
    # side.
    def start_wallet(name, mismatch_allowed=True):
        port = free_port()
        log = open(os.path.join(work, name + ".out"), "wb")
        # Through scripts/run with the README's arguments, the test's port,
        # folder and the program built for the tests in their place.
        arguments = [a.replace(README_NODE_PORT, str(node.port)) for a in run_arguments]
        arguments = [{README_WALLETS: wallets}.get(a, a) for a in arguments]
        arguments[arguments.index("--rpc-bind-port") + 1] = str(port)
        if not mismatch_allowed:
            arguments.remove("--allow-mismatched-daemon-version")
        process = subprocess.Popen(
            ["sh", run_script] + arguments + ["--log-file", os.path.join(work, name + ".log")],
            env=dict(os.environ, KAVREL_WALLET_RPC=program), stdout=log, stderr=subprocess.STDOUT, cwd=work)
        processes.append(process)

        def client():
            wait_listening(port, process)
            user, password = read_login(os.path.join(work, "kavrel-wallet-rpc.%d.login" % port), process)
            return Client(port, user, password)
        return client

    try:
        node = Node(node_program, work, node_arguments)
        node.start(keep=False)
        wallet_ready = start_wallet("wallet")
        # The instance of the mismatch rows, which start after the scenario.
        mismatch_ready = start_wallet("mismatch", mismatch_allowed=False)
        wallet = wallet_ready()
        play(node, wallet, phase)
        # The rows' instances as acceptance.py has them, but for the two
        # restricted ones, which never reach a daemon: the wallet-less one
        # BASICS speaks to, and the one serving carol's wallet (started
        # without the initial refresh; it refuses a spend before it asks the
        # daemon anything, and reads its address from the wallet).
        clients = {"main": wallet, "daemon": node.rpc, "mismatch": mismatch_ready()}
        failures += play_scenarios(clients, wallets, work)
        phase("rows played")
        if failures:
            failure = "%d row(s) failed" % len(failures)
    except (Failed, AssertionError, RuntimeError, OSError, subprocess.TimeoutExpired) as e:
        failure = "%s: %s" % (type(e).__name__, e)
    finally:
        if node is not None and node.process is not None:
            processes.append(node.process)
        stop_all(processes, 30)
        if failure:
            show_outputs(work)
        shutil.rmtree(work, ignore_errors=True)

    if failure:
        for line in failures:
            print("FAIL " + line)
        print("FAIL " + failure)
        return 1
    print("acceptance against the node daemon: passed in %.1f s (%s)" %
          (time.time() - started, ", ".join("%s at %.1f s" % p for p in phases)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
