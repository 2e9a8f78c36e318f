-- One JSON-RPC POST per request, as a wallet client sends.
wrk.method = "POST"
wrk.path = "/json_rpc"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"jsonrpc":"2.0","id":0,"method":"get_height"}'
