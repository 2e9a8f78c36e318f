-- JSON-RPC POSTs with digest login (qop "auth"), one connection per wrk
-- thread. The first request of a connection brings a challenge; its nonce
-- is then used with the count "nc" rising by one per request, as a client
-- does, and a 401 starts over with the nonce it carries. The digests are
-- computed here: MD5 on LuaJIT's bit operations.
local bit = require("bit")
local band, bor, bxor, bnot, rol, rshift, lshift, tobit = bit.band, bit.bor, bit.bxor, bit.bnot, bit.rol,
  bit.rshift, bit.lshift, bit.tobit

local K = {}
for i = 0, 63 do
  K[i] = tobit(math.floor(math.abs(math.sin(i + 1)) * 4294967296))
end
local S = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
           5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
           4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
           6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21}

local function le_hex(x)
  return string.format("%02x%02x%02x%02x", band(x, 255), band(rshift(x, 8), 255), band(rshift(x, 16), 255),
    band(rshift(x, 24), 255))
end

local function md5(text)
  local bits = #text * 8
  text = text .. "\128" .. string.rep("\0", (55 - #text) % 64) ..
    string.char(band(bits, 255), band(rshift(bits, 8), 255), band(rshift(bits, 16), 255), band(rshift(bits, 24), 255),
      0, 0, 0, 0)
  local a0, b0, c0, d0 = tobit(0x67452301), tobit(0xefcdab89), tobit(0x98badcfe), tobit(0x10325476)
  local M = {}
  for chunk = 1, #text, 64 do
    for i = 0, 15 do
      local b1, b2, b3, b4 = string.byte(text, chunk + i * 4, chunk + i * 4 + 3)
      M[i] = bor(b1, lshift(b2, 8), lshift(b3, 16), lshift(b4, 24))
    end
    local A, B, C, D = a0, b0, c0, d0
    for i = 0, 63 do
      local F, g
      if i < 16 then
        F, g = bor(band(B, C), band(bnot(B), D)), i
      elseif i < 32 then
        F, g = bor(band(D, B), band(bnot(D), C)), (5 * i + 1) % 16
      elseif i < 48 then
        F, g = bxor(B, C, D), (3 * i + 5) % 16
      else
        F, g = bxor(C, bor(B, bnot(D))), (7 * i) % 16
      end
      F = tobit(F + A + K[i] + M[g])
      A, D, C = D, C, B
      B = tobit(B + rol(F, S[i + 1]))
    end
    a0, b0, c0, d0 = tobit(a0 + A), tobit(b0 + B), tobit(c0 + C), tobit(d0 + D)
  end
  return le_hex(a0) .. le_hex(b0) .. le_hex(c0) .. le_hex(d0)
end

local a = md5("bench:kavrel-rpc:bench-pass")
local path = "/json_rpc"
local b = md5("POST:" .. path)
local nonce = nil
local nc = 0
local body = '{"jsonrpc":"2.0","id":0,"method":"get_height"}'
local headers = {["Content-Type"] = "application/json"}

-- Optional arguments after "--": the path to post to (default "/json_rpc"),
-- the JSON-RPC method (default "get_height") and its params.
function init(args)
  path = args[1] or path
  b = md5("POST:" .. path)
  if args[2] then
    local params = args[3] and (',"params":' .. args[3]) or ""
    body = '{"jsonrpc":"2.0","id":0,"method":"' .. args[2] .. '"' .. params .. '}'
  end
  -- The digest of RFC 1321's "abc" test: a wrong MD5 would only show as
  -- refusals.
  assert(md5("abc") == "900150983cd24fb0d6963f7d28e17f72", "MD5 is wrong")
end

function request()
  if nonce then
    nc = nc + 1
    local count = string.format("%08x", nc)
    headers["Authorization"] = 'Digest username="bench",realm="kavrel-rpc",nonce="' .. nonce ..
      '",uri="' .. path .. '",response="' .. md5(a .. ":" .. nonce .. ":" .. count .. ":c:auth:" .. b) ..
      '",qop=auth,nc=' .. count .. ',cnonce="c"'
  end
  return wrk.format("POST", path, headers, body)
end

function response(status, response_headers, response_body)
  if status == 401 then
    for name, value in pairs(response_headers) do
      if string.lower(name) == "www-authenticate" then
        nonce = string.match(value, 'nonce="([^"]+)"')
      end
    end
    nc = 0
  end
end
