-- JSON-RPC POSTs with digest login (qop "auth"). Needs one connection per
-- wrk thread: the request counter "nc" belongs to the connection. The
-- server program of this benchmark gives every connection the same nonce,
-- so the responses for nc = 1, 2, ... are computed in advance (one per line
-- of the file given after "--"). A 401 restarts the count, as a client does
-- after a new challenge. Optional further arguments: the path the digests
-- were computed for (default "/json_rpc") and the JSON-RPC method (default
-- "get_height").
local nonce = "WlpaWlpaWlpaWlpaWlpaWg=="
local responses = {}
local count = 0
local k = 0
local refused = 0
local path = "/json_rpc"
local method = "get_height"

function init(args)
  path = args[2] or path
  method = args[3] or method
  for line in io.lines(args[1]) do
    count = count + 1
    responses[count] = line
  end
end

function request()
  k = k + 1
  if k > count then
    k = count
  end
  local auth = 'Digest username="bench",realm="kavrel-rpc",nonce="' .. nonce ..
    '",uri="' .. path .. '",response="' .. responses[k] .. '",qop=auth,nc=' .. string.format("%08x", k) .. ',cnonce="c"'
  return wrk.format("POST", path, {["Authorization"] = auth, ["Content-Type"] = "application/json"},
    '{"jsonrpc":"2.0","id":0,"method":"' .. method .. '"}')
end

function response(status, headers, body)
  if status == 401 then
    k = 0
    refused = refused + 1
  end
end
