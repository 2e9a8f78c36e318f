#include "crypto/aes.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "crypto/aes_tables.h"
#include "crypto/random.h"
#include "memwipe.h"

namespace
{
  using crypto::aes_sbox;
  using crypto::aes_inv_sbox;
  using crypto::aes_gf::mul;

  const uint8_t header_id[4] = {'V', 'R', 'M', 'K'};
  const uint8_t header_version = 1;
  const uint8_t header_type_key = 1;
  const uint8_t header_type_message = 2;

  void random_bytes(uint8_t* out, size_t n)
  {
    crypto::generate_random_bytes_thread_safe(n, out);
  }

  void free_key(aes_key*& key)
  {
    if (!key)
      return;
    if (key->raw)
    {
      memwipe(key->raw, key->raw_length);
      delete[] key->raw;
    }
    if (key->expanded)
    {
      memwipe(key->expanded, key->expanded_length);
      delete[] key->expanded;
    }
    memwipe(key, sizeof(*key));
    delete key;
    key = nullptr;
  }

  // FIPS-197 KeyExpansion of the `nk` words at `raw` into the `words`
  // words at `w`.
  void expand_into(const uint8_t* raw, size_t nk, uint8_t* w, size_t words)
  {
    memcpy(w, raw, 4 * nk);
    uint8_t rcon = 1;
    for (size_t i = nk; i < words; ++i)
    {
      uint8_t temp[4];
      memcpy(temp, w + 4 * (i - 1), 4);
      if (i % nk == 0)
      {
        const uint8_t t0 = temp[0];
        temp[0] = static_cast<uint8_t>(aes_sbox[temp[1]] ^ rcon);
        temp[1] = aes_sbox[temp[2]];
        temp[2] = aes_sbox[temp[3]];
        temp[3] = aes_sbox[t0];
        rcon = crypto::aes_gf::xtime(rcon);
      }
      else if (nk > 6 && i % nk == 4)
      {
        for (uint8_t& b : temp)
          b = aes_sbox[b];
      }
      for (size_t b = 0; b < 4; ++b)
        w[4 * i + b] = static_cast<uint8_t>(w[4 * (i - nk) + b] ^ temp[b]);
      memwipe(temp, sizeof(temp));
    }
  }

  // The schedule into a fresh buffer of round_keys * 16 bytes.
  aes_status expand_key(aes_key& key)
  {
    const size_t words = 4 * key.round_keys;
    uint8_t* w = new (std::nothrow) uint8_t[words * 4]();
    if (!w)
      return AES_ERR_EXPAND;
    expand_into(key.raw, key.key_words, w, words);
    key.expanded = w;
    key.expanded_length = words * 4;
    return AES_OK;
  }

  // Replaces the context's key by `length` bytes taken from `source`, or by
  // random bytes when `source` is null.
  aes_status set_key(aes_context* ctx, const uint8_t* source, size_t length)
  {
    free_key(ctx->key);
    aes_key* key = new (std::nothrow) aes_key{};
    if (!key)
      return AES_ERR_NO_MEMORY;
    key->raw = new (std::nothrow) uint8_t[length];
    if (!key->raw)
    {
      delete key;
      return AES_ERR_NO_MEMORY;
    }
    key->raw_length = length;
    key->key_words = length / 4;
    key->round_keys = key->key_words + 7;
    if (source)
      memcpy(key->raw, source, length);
    else
      random_bytes(key->raw, length);
    const aes_status status = expand_key(*key);
    if (status != AES_OK)
    {
      free_key(key);
      return status;
    }
    ctx->key = key;
    return AES_OK;
  }

  bool valid_key_length(size_t n)
  {
    return n == 16 || n == 24 || n == 32;
  }

  // The block is the FIPS-197 state column by column: byte 4c + r is row r of
  // column c.
  void sub_bytes(uint8_t* s, const std::array<uint8_t, 256>& box)
  {
    for (size_t i = 0; i < 16; ++i)
      s[i] = box[s[i]];
  }

  void shift_rows(uint8_t* s)
  {
    uint8_t t[16];
    for (size_t c = 0; c < 4; ++c)
      for (size_t r = 0; r < 4; ++r)
        t[4 * c + r] = s[4 * ((c + r) % 4) + r];
    memcpy(s, t, 16);
  }

  void inv_shift_rows(uint8_t* s)
  {
    uint8_t t[16];
    for (size_t c = 0; c < 4; ++c)
      for (size_t r = 0; r < 4; ++r)
        t[4 * ((c + r) % 4) + r] = s[4 * c + r];
    memcpy(s, t, 16);
  }

  void mix_columns(uint8_t* s)
  {
    for (size_t c = 0; c < 4; ++c)
    {
      uint8_t* col = s + 4 * c;
      const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
      col[0] = static_cast<uint8_t>(mul(a0, 2) ^ mul(a1, 3) ^ a2 ^ a3);
      col[1] = static_cast<uint8_t>(a0 ^ mul(a1, 2) ^ mul(a2, 3) ^ a3);
      col[2] = static_cast<uint8_t>(a0 ^ a1 ^ mul(a2, 2) ^ mul(a3, 3));
      col[3] = static_cast<uint8_t>(mul(a0, 3) ^ a1 ^ a2 ^ mul(a3, 2));
    }
  }

  void inv_mix_columns(uint8_t* s)
  {
    for (size_t c = 0; c < 4; ++c)
    {
      uint8_t* col = s + 4 * c;
      const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
      col[0] = static_cast<uint8_t>(mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9));
      col[1] = static_cast<uint8_t>(mul(a0, 9) ^ mul(a1, 14) ^ mul(a2, 11) ^ mul(a3, 13));
      col[2] = static_cast<uint8_t>(mul(a0, 13) ^ mul(a1, 9) ^ mul(a2, 14) ^ mul(a3, 11));
      col[3] = static_cast<uint8_t>(mul(a0, 11) ^ mul(a1, 13) ^ mul(a2, 9) ^ mul(a3, 14));
    }
  }

  void add_round_key(uint8_t* s, const uint8_t* k)
  {
    for (size_t i = 0; i < 16; ++i)
      s[i] ^= k[i];
  }

  void encrypt_block(const aes_key& key, uint8_t* s)
  {
    const size_t nr = key.round_keys - 1;
    add_round_key(s, key.expanded);
    for (size_t r = 1; r < nr; ++r)
    {
      sub_bytes(s, aes_sbox);
      shift_rows(s);
      mix_columns(s);
      add_round_key(s, key.expanded + 16 * r);
    }
    sub_bytes(s, aes_sbox);
    shift_rows(s);
    add_round_key(s, key.expanded + 16 * nr);
  }

  void decrypt_block(const aes_key& key, uint8_t* s)
  {
    const size_t nr = key.round_keys - 1;
    add_round_key(s, key.expanded + 16 * nr);
    for (size_t r = nr - 1; r >= 1; --r)
    {
      inv_shift_rows(s);
      sub_bytes(s, aes_inv_sbox);
      add_round_key(s, key.expanded + 16 * r);
      inv_mix_columns(s);
    }
    inv_shift_rows(s);
    sub_bytes(s, aes_inv_sbox);
    add_round_key(s, key.expanded);
  }

  void write_header(uint8_t* h, uint8_t type, uint8_t b6, uint8_t b7, uint8_t b8)
  {
    memset(h, 0, AES_HEADER_SIZE);
    memcpy(h, header_id, 4);
    h[4] = header_version;
    h[5] = type;
    h[6] = b6;
    h[7] = b7;
    h[8] = b8;
  }

  bool header_matches(const uint8_t* h, uint8_t type)
  {
    return memcmp(h, header_id, 4) == 0 && h[4] == header_version && h[5] == type;
  }
}

aes_context* aes_context_create()
{
  aes_context* ctx = new (std::nothrow) aes_context{};
  if (!ctx)
    return nullptr;
  ctx->mode = AES_MODE_CBC;
  random_bytes(ctx->iv, sizeof(ctx->iv));
  return ctx;
}

aes_status aes_context_free(aes_context** handle)
{
  if (!handle)
    return AES_ERR_ARG1;
  if (*handle)
  {
    free_key((*handle)->key);
    memwipe(*handle, sizeof(aes_context));
    delete *handle;
    *handle = nullptr;
  }
  return AES_OK;
}

aes_status aes_set_mode(aes_context* ctx, uint16_t mode, const uint8_t* iv)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (mode == AES_MODE_CBC)
  {
    ctx->mode &= static_cast<uint16_t>(~AES_MODE_ECB);
    if (iv)
      memcpy(ctx->iv, iv, sizeof(ctx->iv));
    else
      random_bytes(ctx->iv, sizeof(ctx->iv));
  }
  else if (mode == AES_MODE_ECB)
  {
    ctx->mode &= static_cast<uint16_t>(~AES_MODE_CBC);
    memset(ctx->iv, 0, sizeof(ctx->iv));
  }
  else
  {
    return AES_ERR_ARG2;
  }
  ctx->mode |= mode;
  return AES_OK;
}

aes_status aes_generate_key(aes_context* ctx, size_t key_length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!valid_key_length(key_length))
    return AES_ERR_ARG2;
  return set_key(ctx, nullptr, key_length);
}

aes_status aes_generate_key_128(aes_context* ctx) { return aes_generate_key(ctx, 16); }
aes_status aes_generate_key_192(aes_context* ctx) { return aes_generate_key(ctx, 24); }
aes_status aes_generate_key_256(aes_context* ctx) { return aes_generate_key(ctx, 32); }

aes_status aes_import_raw_key(aes_context* ctx, const uint8_t* key, size_t length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!key)
    return AES_ERR_ARG2;
  if (!valid_key_length(length))
    return AES_ERR_ARG3;
  return set_key(ctx, key, length);
}

aes_status aes_expand_raw_key(const uint8_t* key, size_t length, uint8_t* out, size_t* out_length)
{
  if (!key)
    return AES_ERR_ARG1;
  if (!valid_key_length(length))
    return AES_ERR_ARG2;
  if (!out_length)
    return AES_ERR_ARG3;
  const size_t room = *out_length;
  const size_t words = 4 * (length / 4 + 7);
  *out_length = 4 * words;
  if (!out)
    return AES_OK;
  if (room < 4 * words)
    return AES_ERR_BUFFER;
  expand_into(key, length / 4, out, words);
  return AES_OK;
}

aes_status aes_export_raw_key(const aes_context* ctx, uint8_t* out, size_t* length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!ctx->key)
    return AES_ERR_NO_KEY;
  if (!length)
    return AES_ERR_ARG3;
  const size_t room = *length;
  const size_t need = ctx->key->raw_length;
  *length = need;
  if (!out)
    return AES_OK;
  if (room < need)
    return AES_ERR_BUFFER;
  memcpy(out, ctx->key->raw, need);
  return AES_OK;
}

aes_status aes_export_key(const aes_context* ctx, uint8_t* out, size_t* length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!ctx->key)
    return AES_ERR_NO_KEY;
  if (!length)
    return AES_ERR_ARG3;
  const size_t room = *length;
  const size_t need = AES_HEADER_SIZE + ctx->key->raw_length;
  *length = need;
  if (!out)
    return AES_OK;
  if (room < need)
    return AES_ERR_BUFFER;
  write_header(out, header_type_key, 0, static_cast<uint8_t>(ctx->key->raw_length), 0);
  memcpy(out + AES_HEADER_SIZE, ctx->key->raw, ctx->key->raw_length);
  return AES_OK;
}

aes_status aes_import_key(aes_context* ctx, const uint8_t* data, size_t length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!data)
    return AES_ERR_ARG2;
  if (length != 32 && length != 40 && length != 48)
    return AES_ERR_ARG3;
  if (!header_matches(data, header_type_key) || !valid_key_length(data[7]))
    return AES_ERR_FORMAT;
  if (AES_HEADER_SIZE + data[7] != length)
    return AES_ERR_ARG3;
  return set_key(ctx, data + AES_HEADER_SIZE, data[7]);
}

aes_status aes_encrypt_message(aes_context* ctx, const uint8_t* message, size_t length,
                               uint8_t* out, size_t* out_length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!message && length != 0)
    return AES_ERR_ARG2;
  if (!out_length)
    return AES_ERR_ARG5;
  const size_t padded = (length + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
  if (padded < length || padded > SIZE_MAX - 2 * AES_BLOCK_SIZE)
    return AES_ERR_ARG3;
  const size_t room = *out_length;
  const size_t need = padded + AES_HEADER_SIZE + AES_BLOCK_SIZE;
  *out_length = need;
  if (!out)
    return AES_OK;
  if (room < need)
    return AES_ERR_BUFFER;
  if (!ctx->key)
    return AES_ERR_NO_KEY;

  const bool filled = padded != length;
  write_header(out, header_type_message, static_cast<uint8_t>(ctx->mode & 0xFF),
               static_cast<uint8_t>(ctx->mode >> 8), filled ? 1 : 0);
  memcpy(out + AES_HEADER_SIZE, ctx->iv, AES_BLOCK_SIZE);
  uint8_t* body = out + AES_HEADER_SIZE + AES_BLOCK_SIZE;
  if (length)
    memmove(body, message, length);
  for (size_t i = length, fill = 1; i < padded; ++i, ++fill)
    body[i] = static_cast<uint8_t>(fill);

  const bool cbc = (ctx->mode & AES_MODE_CBC) != 0;
  for (size_t off = 0; off < padded; off += AES_BLOCK_SIZE)
  {
    uint8_t* block = body + off;
    if (cbc)
      for (size_t i = 0; i < AES_BLOCK_SIZE; ++i)
        block[i] ^= ctx->iv[i];
    encrypt_block(*ctx->key, block);
    if (cbc)
      memcpy(ctx->iv, block, AES_BLOCK_SIZE);
  }
  return AES_OK;
}

aes_status aes_decrypt_message(aes_context* ctx, const uint8_t* data, size_t length,
                               uint8_t* out, size_t* out_length)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!data)
    return AES_ERR_ARG2;
  if (length % AES_BLOCK_SIZE != 0)
    return AES_ERR_ARG3;
  if (!out_length)
    return AES_ERR_ARG5;
  const size_t room = *out_length;
  const size_t prefix = AES_HEADER_SIZE + AES_BLOCK_SIZE;
  const size_t need = length >= prefix ? length - prefix : 0;
  *out_length = need;
  if (!out)
    return AES_OK;
  if (length < prefix || room < need)
    return AES_ERR_BUFFER;
  if (!ctx->key)
    return AES_ERR_NO_KEY;

  const uint16_t mode = static_cast<uint16_t>(data[6] | (data[7] << 8));
  if (!header_matches(data, header_type_message) || (mode != AES_MODE_ECB && mode != AES_MODE_CBC) ||
      data[8] > 1)
    return AES_ERR_FORMAT;
  const bool filled = data[8] == 1;
  if (filled && need == 0)
    return AES_ERR_FORMAT;

  const uint8_t* chain = data + AES_HEADER_SIZE;
  const uint8_t* cipher = data + prefix;
  uint8_t block[AES_BLOCK_SIZE];
  for (size_t off = 0; off < need; off += AES_BLOCK_SIZE)
  {
    // Decrypt through a local block: `out` may overlap the input.
    memcpy(block, cipher + off, AES_BLOCK_SIZE);
    decrypt_block(*ctx->key, block);
    if (mode == AES_MODE_CBC)
      for (size_t i = 0; i < AES_BLOCK_SIZE; ++i)
        block[i] ^= chain[i];
    chain = cipher + off;
    memcpy(out + off, block, AES_BLOCK_SIZE);
  }
  memwipe(block, sizeof(block));

  if (filled)
  {
    const size_t n = out[need - 1];
    bool ok = n >= 1 && n <= 15;
    for (size_t i = 0; ok && i < n; ++i)
      ok = out[need - n + i] == i + 1;
    if (!ok)
      return AES_ERR_FORMAT;
    memset(out + need - n, 0, n);
    *out_length = need - n;
  }
  return AES_OK;
}

aes_status aes_hex_dump(char* text, size_t* text_length, const uint8_t* data, size_t data_length)
{
  if (!text_length)
    return AES_ERR_ARG2;
  const size_t room = *text_length;
  const size_t need = 3 * data_length + data_length / 16 + 1;
  *text_length = need;
  if (!text)
    return AES_OK;
  if (room < need)
    return AES_ERR_BUFFER;
  if (!data)
    return AES_ERR_ARG3;
  static const char digits[] = "0123456789abcdef";
  char* p = text;
  for (size_t i = 0; i < data_length; ++i)
  {
    *p++ = digits[data[i] >> 4];
    *p++ = digits[data[i] & 15];
    *p++ = ' ';
    if (i % 16 == 15)
      *p++ = '\n';
  }
  *p = '\0';
  return AES_OK;
}

aes_status aes_plain_round(const uint8_t* round_key, uint8_t* block)
{
  if (!round_key)
    return AES_ERR_ARG1;
  if (!block)
    return AES_ERR_ARG2;
  sub_bytes(block, aes_sbox);
  shift_rows(block);
  mix_columns(block);
  add_round_key(block, round_key);
  return AES_OK;
}

aes_status aes_context_ten_rounds(const aes_context* ctx, uint8_t* block)
{
  if (!ctx)
    return AES_ERR_ARG1;
  if (!block)
    return AES_ERR_ARG2;
  if (!ctx->key)
    return AES_ERR_NO_KEY;
  for (size_t r = 0; r < 10; ++r)
    aes_plain_round(ctx->key->expanded + 16 * r, block);
  return AES_OK;
}
