// A transaction proof as an RPC client hands it in, checked against a fixed
// transaction that pays one address through its main key and through one
// of its three additional keys. Input: one byte of flags (bit 0: the
// address is taken as a subaddress; bit 1: the message "m" instead of the
// empty one), then the proof text. A malformed proof is refused with the
// wallet's internal error, nothing else; a proof that holds counts no more
// than the transaction pays the address.
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/crypto.h"
#include "fuzz_check.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/engine/wallet2.h"
#include "wallet/errors/wallet_errors.h"

namespace
{
  using fuzz_support::check;

  crypto::secret_key scalar_of(const std::string& name)
  {
    crypto::secret_key k;
    crypto::hash_to_scalar(name.data(), name.size(), k);
    return k;
  }

  crypto::public_key public_of(const crypto::secret_key& k)
  {
    crypto::public_key p;
    check(crypto::secret_key_to_public_key(k, p));
    return p;
  }

  constexpr std::uint64_t paid_main = 1000, paid_additional = 2000;

  struct world
  {
    tools::wallet2 wallet;
    quillstone::account_public_address address;
    quillstone::transaction tx;

    world()
    {
      address = {public_of(scalar_of("spend")), public_of(scalar_of("view"))};
      const crypto::secret_key r = scalar_of("r");
      const crypto::secret_key additional[] = {scalar_of("r1"), scalar_of("r2"), scalar_of("r3")};
      const auto output_to = [&](const crypto::secret_key& key, std::size_t index, std::uint64_t amount) {
        crypto::key_derivation derivation;
        check(crypto::generate_key_derivation(address.m_view_public_key, key, derivation));
        crypto::public_key out_key;
        check(crypto::derive_public_key(derivation, index, address.m_spend_public_key, out_key));
        tx.vout.push_back({amount, quillstone::txout_to_key{out_key}});
      };
      tx.version = 1;
      output_to(r, 0, paid_main);
      output_to(additional[1], 1, paid_additional);
      tx.vout.push_back({5000, quillstone::txout_to_key{public_of(scalar_of("elsewhere"))}});
      quillstone::add_tx_pub_key_to_extra(tx, public_of(r));
      quillstone::add_additional_tx_pub_keys_to_extra(
        tx.extra, {public_of(additional[0]), public_of(additional[1]), public_of(additional[2])});
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static world w;
  if (size == 0)
    return 0;
  const bool is_subaddress = data[0] & 1;
  const std::string message = data[0] & 2 ? "m" : "";
  const std::string proof(reinterpret_cast<const char*>(data + 1), size - 1);
  std::uint64_t received = 0;
  try
  {
    if (w.wallet.check_tx_proof(w.tx, w.address, is_subaddress, message, proof, received))
      check(received <= paid_main + paid_additional);
  }
  catch (const tools::error::wallet_internal_error&)
  {
  }
  return 0;
}
