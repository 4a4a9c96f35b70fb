// The Noise XX handshake and transport against the public test vector, in both
// roles, and the refusals a hostile peer meets.
#include <gtest/gtest.h>

#include <string>

#include "mobile/noise.h"
#include "mobile/pairing_code.h"

namespace lark::mobile {
namespace {

// Turns a hex string into bytes two characters at a time, so "0aff" gives {0x0a, 0xff}. A trailing
// odd character is dropped by the i + 1 < size bound, and a non-hex pair makes std::stoi throw.
Bytes unhex(std::string_view s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  return out;
}

// Noise_XX_25519_ChaChaPoly_BLAKE2s, from the public Noise test vectors.
struct Vector {
  // Fixed static and ephemeral private keys make each handshake message deterministic, so every
  // ciphertext below can be compared byte for byte. Both sides must use the same prologue, or
  // their handshake hashes differ.
  Bytes prologue = unhex("4a6f686e2047616c74");
  Bytes i_static = unhex("e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1");
  Bytes i_eph = unhex("893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a");
  Bytes r_static = unhex("4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893");
  Bytes r_eph = unhex("bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b");
  Bytes hash = unhex("6c4c56cf71612f72d05ceb96c0155e6f4ea54a26b504c93de632a2db4a49d200");
  Bytes m0_p = unhex("4c756477696720766f6e204d69736573");
  // The first message goes out before any key exists, so its payload travels unencrypted after the
  // 32-byte ephemeral key, which is why m0_c ends with m0_p's bytes.
  Bytes m0_c = unhex("ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c79444c756477696720766f6e204d69736573");
  Bytes m1_p = unhex("4d757272617920526f746862617264");
  Bytes m1_c = unhex(
      "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f1448088437c365eb362a1c991b0557fe8a7fb187d99346765d93ec6"
      "3db6c1b01504ebeec55a2298d2dbff80eff034d20595153f63a196a6cead1e11b2bb13e336fa13616dd3e8b0a070c882ed3f1a78c7c06c"
      "93");
  Bytes m2_p = unhex("462e20412e20486179656b");
  Bytes m2_c = unhex(
      "46c3307de83b014258717d97781c1f50936d8b7d50c0722a1739654d10392d415b670c114f79b9a4f80541570f77ce88802efa4220cff7"
      "33e7b5668ba38059ec904b4b8eef9448085faf51");
  // Transport: m3 and m5 responder to initiator, m4 initiator to responder.
  Bytes m3_p = unhex("4361726c204d656e676572");
  Bytes m3_c = unhex("d5e83adfaac5dc324a68f1862df54549e56d209fba707205f328b2");
  Bytes m4_p = unhex("4a65616e2d426170746973746520536179");
  Bytes m4_c = unhex("d102c9029b1f55c788f561ba7737afbccef9c9f1bf2f238167fd40ba9c1c134867");
  Bytes m5_p = unhex("457567656e2042f6686d20766f6e2042617765726b");
  Bytes m5_c = unhex("cb1ce80960382c6d5d5e740ffb724d1432f0310b200fb6f8424120f506092744baa415e155");

  HandshakeState initiator() const {
    return HandshakeState(Role::Initiator, Keypair::from_private(i_static), prologue, Keypair::from_private(i_eph));
  }
  HandshakeState responder() const {
    return HandshakeState(Role::Responder, Keypair::from_private(r_static), prologue, Keypair::from_private(r_eph));
  }
};

// Copies a 32-byte hash or key into Bytes so that it compares and prints like the vector's fields.
Bytes to_bytes(const std::array<std::uint8_t, 32>& h) { return Bytes(h.begin(), h.end()); }

// The initiator writes messages one and three and reads message two. is_finished holds only after
// the third, and both roles must derive the same pairing code from the shared handshake hash.
TEST(NoiseVector, InitiatorRoleMatchesEveryMessage) {
  Vector v;
  HandshakeState hs = v.initiator();
  EXPECT_EQ(hs.write_message(v.m0_p), v.m0_c);
  EXPECT_EQ(hs.read_message(v.m1_c), v.m1_p);
  EXPECT_EQ(hs.write_message(v.m2_p), v.m2_c);
  ASSERT_TRUE(hs.is_finished());
  EXPECT_EQ(to_bytes(hs.handshake_hash()), v.hash);
  ASSERT_TRUE(hs.remote_static().has_value());
  EXPECT_EQ(to_bytes(*hs.remote_static()), to_bytes(Keypair::from_private(v.r_static).public_key));
  EXPECT_EQ(derive_pairing_code(hs.handshake_hash()), "539372");

  // After the handshake the responder speaks first, so the initiator's transport decrypts m3 and
  // m5 and encrypts m4, each at the next nonce of its direction.
  TransportState t = hs.into_transport();
  EXPECT_EQ(t.decrypt(v.m3_c), v.m3_p);
  EXPECT_EQ(t.encrypt(v.m4_p), v.m4_c);
  EXPECT_EQ(t.decrypt(v.m5_c), v.m5_p);
}

TEST(NoiseVector, ResponderRoleMatchesEveryMessage) {
  Vector v;
  HandshakeState hs = v.responder();
  EXPECT_EQ(hs.read_message(v.m0_c), v.m0_p);
  EXPECT_EQ(hs.write_message(v.m1_p), v.m1_c);
  EXPECT_EQ(hs.read_message(v.m2_c), v.m2_p);
  ASSERT_TRUE(hs.is_finished());
  EXPECT_EQ(to_bytes(hs.handshake_hash()), v.hash);
  EXPECT_EQ(to_bytes(*hs.remote_static()), to_bytes(Keypair::from_private(v.i_static).public_key));
  EXPECT_EQ(derive_pairing_code(hs.handshake_hash()), "539372");

  TransportState t = hs.into_transport();
  EXPECT_EQ(t.encrypt(v.m3_p), v.m3_c);
  EXPECT_EQ(t.decrypt(v.m4_c), v.m4_p);
  EXPECT_EQ(t.encrypt(v.m5_p), v.m5_c);
}

TEST(NoiseVector, TamperedHandshakeMessagesAreRefused) {
  Vector v;
  // Message 2 carries the responder's encrypted static key and payload; message 3
  // the initiator's. A flipped bit anywhere in the authenticated part is refused.
  for (std::size_t at : {32u, 40u, 80u, 95u}) {
    // With 32-byte keys and 16-byte tags, message two holds the ephemeral key at 0..31, the
    // encrypted static key at 32..79 and the encrypted payload from 80, so these offsets reach
    // both encrypted parts.
    HandshakeState hs = v.initiator();
    hs.write_message(v.m0_p);
    Bytes bad = v.m1_c;
    bad[at] ^= 0x01;
    EXPECT_THROW(hs.read_message(bad), NoiseError) << "byte " << at;
    EXPECT_THROW(hs.write_message({}), NoiseError) << "a failed state stays failed";
  }
  // In message three the encrypted static key and its tag fill 0..47 and the payload follows, so 0
  // and 47 are that part's first and last bytes, and 60 lies in the payload.
  for (std::size_t at : {0u, 47u, 60u}) {
    HandshakeState hs = v.responder();
    hs.read_message(v.m0_c);
    hs.write_message(v.m1_p);
    Bytes bad = v.m2_c;
    bad[at] ^= 0x80;
    EXPECT_THROW(hs.read_message(bad), NoiseError) << "byte " << at;
    EXPECT_FALSE(hs.is_finished());
  }
  {
    // Message 1 is not authenticated by itself: a changed ephemeral key makes the
    // two sides' hashes differ, so the initiator refuses the responder's answer.
    HandshakeState init = v.initiator();
    HandshakeState resp = v.responder();
    Bytes m0 = init.write_message({});
    // Byte 5 lies inside the 32-byte ephemeral key. The responder accepts the altered key and
    // answers, and the failure surfaces only when the initiator decrypts that answer.
    m0[5] ^= 0x04;
    resp.read_message(m0);
    EXPECT_THROW(init.read_message(resp.write_message({})), NoiseError);
  }
  {
    HandshakeState hs = v.responder();
    EXPECT_THROW(hs.read_message(Bytes(31, 1)), NoiseError) << "shorter than a key";
  }
}

TEST(NoiseVector, TamperedTransportMessageIsRefusedAndCounterStays) {
  Vector v;
  HandshakeState hs = v.responder();
  hs.read_message(v.m0_c);
  hs.write_message(v.m1_p);
  hs.read_message(v.m2_c);
  TransportState t = hs.into_transport();
  // m4 is the first initiator-to-responder transport message, so the responder reads it at nonce
  // 0. If either refused decrypt below advanced the nonce, the genuine message would fail at the
  // end. Flipping the last byte corrupts its 16-byte tag, and fifteen bytes cannot hold a tag at
  // all.
  Bytes bad = v.m4_c;
  bad.back() ^= 1;
  EXPECT_THROW(t.decrypt(bad), NoiseError);
  EXPECT_THROW(t.decrypt(Bytes(15, 0)), NoiseError);
  EXPECT_EQ(t.decrypt(v.m4_c), v.m4_p) << "the genuine message still decrypts at nonce 0";
}

// Public keys whose X25519 result is all zeros, for every private key.
const char* kLowOrderPoints[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
    "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(NoiseLowOrder, ResponderRefusesLowOrderEphemeral) {
  Vector v;
  for (const char* point : kLowOrderPoints) {
    HandshakeState resp = v.responder();
    // Each entry is exactly 32 bytes, so read_message takes it as a whole first message. The
    // refusal has to come from the reply's DH step and must carry exactly this error text.
    resp.read_message(unhex(point));  // "e" alone: nothing to compute yet
    try {
      resp.write_message({});  // "ee" needs the peer's key
      ADD_FAILURE() << point;
    } catch (const NoiseError& e) {
      EXPECT_STREQ(e.what(), "low-order public key") << point;
    }
  }
}

TEST(NoiseLowOrder, InitiatorRefusesLowOrderEphemeral) {
  Vector v;
  HandshakeState init = v.initiator();
  init.write_message({});
  // 96 bytes is the size of message two with an empty payload: 32 for e, 48 for the encrypted
  // static key and its tag, and 16 for the payload's tag. The all-zero e is refused at "ee".
  Bytes m1(96, 0);  // e = 0, then whatever
  EXPECT_THROW(init.read_message(m1), NoiseError);
}

// Without fixed ephemeral keys and with an empty prologue, a full three-message exchange still
// yields equal handshake hashes, and the two transports decrypt each other's output in both
// directions.
TEST(NoiseRandom, FreshKeysAgreeAndDiffer) {
  Keypair a = Keypair::generate(), b = Keypair::generate();
  EXPECT_NE(to_bytes(a.public_key), to_bytes(b.public_key));
  HandshakeState init(Role::Initiator, Keypair::generate(), {});
  HandshakeState resp(Role::Responder, Keypair::generate(), {});
  resp.read_message(init.write_message({}));
  init.read_message(resp.write_message({}));
  resp.read_message(init.write_message({}));
  EXPECT_EQ(init.handshake_hash(), resp.handshake_hash());
  TransportState ti = init.into_transport(), tr = resp.into_transport();
  const Bytes hello = {'h', 'i'};
  EXPECT_EQ(tr.decrypt(ti.encrypt(hello)), hello);
  EXPECT_EQ(ti.decrypt(tr.encrypt(hello)), hello);
}

TEST(NoiseCipher, LastNonceIsReserved) {
  CipherState c(SecretKey(Bytes(32, 7)));
  // Nonce 2^64 - 2 is the last usable one, so encrypting with it succeeds. The next call would
  // need 2^64 - 1, which Noise reserves, so that call throws.
  c.set_nonce_for_testing(~std::uint64_t{0} - 1);
  EXPECT_NO_THROW(c.encrypt_with_ad({}, Bytes{1}));
  EXPECT_THROW(c.encrypt_with_ad({}, Bytes{1}), NoiseError);
}

TEST(PairingCode, FirstFourBytesLittleEndianModuloAMillion) {
  struct Case {
    Bytes hash;
    const char* code;
  } cases[] = {
      {{0x40, 0x42, 0x0f, 0x00}, "000000"},
      {{0xff, 0xff, 0xff, 0xff}, "967295"},
      {{0x07, 0x00, 0x00, 0x00, 0x99}, "000007"},
  };
  // The first four bytes are read little-endian. 0x000f4240 is 1000000, giving 000000. 0xffffffff
  // is 4294967295, giving 967295. The third case shows that bytes past the fourth are ignored and
  // that the code is zero-padded to six digits.
  for (const auto& c : cases) EXPECT_EQ(derive_pairing_code(c.hash), c.code);
  // Fewer than four bytes is refused with std::invalid_argument, not with NoiseError.
  EXPECT_THROW(derive_pairing_code(Bytes{1, 2, 3}), std::invalid_argument);
}

}  // namespace
}  // namespace lark::mobile
