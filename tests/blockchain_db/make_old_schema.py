#!/usr/bin/env python3
"""Lays a chain database out in an older schema version.

Reads a database at schema version 5 (any order-agnostic walk of its tables)
and writes, to a file, the tables of the same chain as schema version N (0
to 4) stored them (options: "heavy" gives every block a weight
between 250000 and 950000; "blocks=K", at version 0 only, keeps the first K
blocks and their transactions), as a load list for a raw LMDB loader that
installs the key orders (LMDB keeps none, and this module cannot set them):

    'T' <name> <lmdb flags>      a table, created with these flags
    'R' <key> <value>            one record of the table above

each string preceded by its length, and every number, as 4 bytes
little-endian.

Usage: make_old_schema.py <version 5 dir> <version> <output file> [options]

Layouts, per schema version:
  block_info   v1/v2: height timestamp coins weight cumulative_difficulty hash
               (72 bytes); v3 adds cumulative_rct_outputs (80); v4 adds
               long_term_weight (88); v5 splits the difficulty into low and
               high words before the hash (96).
  txs          v1: key tx id (u64), value the whole blob (pruned + prunable
               parts); from v2 on the blob is split into txs_pruned and
               txs_prunable, with txs_prunable_hash.
  v0 tables    block_heights (hash -> height, plain keys), block_coins,
               block_diffs, block_hashes, block_sizes (4-byte values where
               they fit, on even heights), block_timestamps (height keys),
               hf_versions (plain keys), txs (hash -> blob), and the old
               index tables, whose content is never read.
"""
import struct
import sys

import lmdb

REVERSEKEY, DUPSORT, INTEGERKEY, DUPFIXED, INTEGERDUP = 0x02, 0x04, 0x08, 0x10, 0x20
DUP = INTEGERKEY | DUPSORT | DUPFIXED


def table_flags(db, txn):
    f = db.flags(txn)
    return ((REVERSEKEY if f['reverse_key'] else 0) | (DUPSORT if f['dupsort'] else 0) |
            (INTEGERKEY if f['integerkey'] else 0) | (DUPFIXED if f['dupfixed'] else 0) |
            (INTEGERDUP if f['integerdup'] else 0))


def u64(b, off=0):
    return struct.unpack_from('<Q', b, off)[0]


def main():
    src, version, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    options = sys.argv[4:]
    keep = None
    for o in options:
        if o.startswith('blocks='):
            keep = int(o[7:])
    if keep is not None and version != 0:
        raise SystemExit('blocks= is for version 0 only')
    env = lmdb.open(src, readonly=True, lock=False, max_dbs=32, subdir=True)
    with env.begin() as txn:
        names = [k for k, _ in txn.cursor()]
        tables = {}
        for name in names:
            db = env.open_db(name, txn=txn, create=False)
            tables[name.decode()] = (table_flags(db, txn), [(k, v) for k, v in txn.cursor(db)])

    out = []

    def text(b):
        return struct.pack('<I', len(b)) + b

    def emit(name, flags, records):
        out.append(b'T' + text(name.encode()) + struct.pack('<I', flags))
        for k, v in records:
            out.append(b'R' + text(k) + text(v))

    def copy(name):
        flags, records = tables[name]
        emit(name, flags, records)

    zero = struct.pack('<Q', 0)
    info = [v for _, v in tables['block_info'][1]]
    if keep is not None:
        info = info[:keep]
        for name in ('blocks', 'hf_versions'):
            flags, records = tables[name]
            tables[name] = (flags, [(k, v) for k, v in records if u64(k) < keep])
        flags, records = tables['tx_indices']
        # tx_indices: hash, then tx id, unlock time, block height
        tables['tx_indices'] = (flags, [(k, v) for k, v in records if u64(v, 48) < keep])
    if 'heavy' in options:
        # Weights the long-term cap acts on, the window's whole history
        # deciding each cap.
        info = [r[0:24] + struct.pack('<Q', 250000 + (u64(r, 0) * 7919) % 700000) + r[32:] for r in info]

    def v1_fields(r):
        # height timestamp coins weight difficulty-low, then the hash
        return r[0:40] + r[48:80]

    if version >= 1:
        if version == 1:
            blobs = dict(tables['txs_pruned'][1])
            prunable = dict(tables['txs_prunable'][1])
            whole = [(k, blobs[k] + prunable[k]) for k in sorted(blobs, key=u64)]
            emit('txs', INTEGERKEY, whole)
        else:
            for name in ('txs', 'txs_pruned', 'txs_prunable', 'txs_prunable_hash', 'txs_prunable_tip'):
                copy(name)
        if version in (1, 2):
            rows = [v1_fields(r) for r in info]
        elif version == 3:
            rows = [v1_fields(r) + r[80:88] for r in info]
        else:
            rows = [v1_fields(r) + r[80:96] for r in info]
        emit('block_info', DUP, [(zero, r) for r in rows])
        for name in ('blocks', 'block_heights', 'tx_indices', 'tx_outputs', 'output_txs', 'output_amounts',
                     'spent_keys', 'hf_versions', 'alt_blocks', 'txpool_meta', 'txpool_blob'):
            copy(name)
    else:
        copy('blocks')
        emit('block_heights', 0, [(r[48:80], r[0:8]) for r in info])
        emit('block_coins', INTEGERKEY, [(r[0:8], r[16:24]) for r in info])
        emit('block_diffs', INTEGERKEY, [(r[0:8], r[32:40]) for r in info])
        emit('block_hashes', INTEGERKEY, [(r[0:8], r[48:80]) for r in info])
        sizes = []
        for r in info:
            h, w = u64(r, 0), u64(r, 24)
            sizes.append((r[0:8], struct.pack('<I', w) if h % 2 == 0 and w < 1 << 32 else r[24:32]))
        emit('block_sizes', INTEGERKEY, sizes)
        emit('block_timestamps', INTEGERKEY, [(r[0:8], r[8:16]) for r in info])
        emit('hf_versions', 0, tables['hf_versions'][1])
        indices = tables['tx_indices'][1]
        pruned = dict(tables['txs_pruned'][1])
        prunable = dict(tables['txs_prunable'][1])
        txs = []
        for _, rec in indices:
            tx_hash, tx_id = rec[0:32], rec[32:40]
            txs.append((tx_hash, pruned[tx_id] + prunable[tx_id]))
        emit('txs', 0, txs)
        for name in ('tx_heights', 'output_txs', 'output_indices', 'output_keys', 'spent_keys', 'output_amounts',
                     'tx_outputs', 'tx_unlocks'):
            emit(name, 0, [(b'old index', b'never read')])
        for name in ('alt_blocks', 'txpool_meta', 'txpool_blob'):
            copy(name)

    props = [(k, v) for k, v in tables['properties'][1] if k != b'version\0']
    props.append((b'version\0', struct.pack('<I', version)))
    emit('properties', 0, props)
    with open(output, 'wb') as f:
        f.write(b''.join(out))


if __name__ == '__main__':
    main()
