"""A small PyBitmessage API stand-in for the message-store tests.

XML-RPC on 127.0.0.1:<port> with HTTP Basic login <login>. One shared
inbox: "sendMessage" delivers to it, addressed to the destination, and
"getAllInboxMessages" gives all of it (the wallet keeps what is addressed to
it). Chan addresses are derived from the chan name. Every request is logged
to standard output. Test-only calls: "testInbox" (the inbox as JSON),
"testSetInbox" (replace it), "testDelay" (seconds the next inbox fetch
waits).

usage: bitmessage_stub.py <port> <login>
"""
import base64
import hashlib
import json
import sys
import time
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

PORT = int(sys.argv[1])
LOGIN = sys.argv[2]
ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz'

inbox = []
state = {'next_id': 1, 'delay': 0.0}


def base58(data):
    n = int.from_bytes(data, 'big')
    out = ''
    while n:
        n, r = divmod(n, 58)
        out = ALPHABET[r] + out
    return out


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ('/',)

    def parse_request(self):
        if not super().parse_request():
            return False
        expected = 'Basic ' + base64.b64encode(LOGIN.encode()).decode()
        if self.headers.get('Authorization') != expected:
            self.send_error(401, 'Authentication failed')
            return False
        return True

    def log_message(self, fmt, *args):
        sys.stdout.write('request ' + (fmt % args) + '\n')
        sys.stdout.flush()


def getAllInboxMessages():
    if state['delay']:
        time.sleep(state['delay'])
        state['delay'] = 0.0
    return json.dumps({'inboxMessages': inbox})


def sendMessage(to_address, from_address, subject, message, encoding):
    msgid = '%064x' % state['next_id']
    state['next_id'] += 1
    inbox.append({'msgid': msgid, 'toAddress': to_address, 'fromAddress': from_address, 'subject': subject,
                  'message': message, 'encodingType': encoding, 'read': 0, 'receivedTime': str(int(time.time()))})
    return msgid


def trashMessage(msgid):
    inbox[:] = [m for m in inbox if m['msgid'] != msgid]
    return 'Trashed message (assuming message existed).'


def getDeterministicAddress(name, version, stream):
    chan = base64.b64decode(name)
    return 'BM-' + base58(hashlib.sha256(chan).digest()[:24])


def joinChan(name, address):
    return 'success'


def leaveChan(address):
    return 'success'


def testInbox():
    return json.dumps(inbox)


def testSetInbox(text):
    inbox[:] = json.loads(text)
    return 'ok'


def testDelay(seconds):
    state['delay'] = float(seconds)
    return 'ok'


server = SimpleXMLRPCServer(('127.0.0.1', PORT), requestHandler=Handler, logRequests=True, allow_none=True)
for f in (getAllInboxMessages, sendMessage, trashMessage, getDeterministicAddress, joinChan, leaveChan, testInbox,
          testSetInbox, testDelay):
    server.register_function(f)
server.serve_forever()
