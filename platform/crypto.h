#pragma once
// AES-256 in CBC mode with PKCS#7 padding, whole or as a stream of pieces.
#include <memory>
#include <string>
#include <string_view>

namespace plat {

// AES-256-CBC over input that arrives in pieces, so that a large file never sits in memory whole.
// Each Update appends what it can already produce; a decryption holds its last block back until
// Finish, which checks and removes the padding.
class Aes256CbcStream {
 public:
  enum class Mode { kEncrypt, kDecrypt };
  // A key of other than 32 bytes or a vector of other than 16 fails every later call.
  Aes256CbcStream(Mode mode, std::string_view key, std::string_view iv);
  ~Aes256CbcStream();
  Aes256CbcStream(const Aes256CbcStream&) = delete;
  Aes256CbcStream& operator=(const Aes256CbcStream&) = delete;

  // Appends the output of the next piece to `out`. False once anything has failed.
  bool Update(std::string_view in, std::string& out);
  // Appends the last output: the padded last block when encrypting; when decrypting, the last
  // block without its padding. False on a bad padding, on a total length that is not a multiple of
  // 16 (an empty stream too), or when anything failed before.
  bool Finish(std::string& out);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

// The plaintext without its padding; empty when the input is empty, the key is not 32 bytes, the
// vector not 16, the length not a multiple of 16 or the padding is bad.
std::string Aes256CbcDecrypt(std::string_view key, std::string_view iv, std::string_view data);
// The padded ciphertext (package makers, tests and benchmarks); empty on a bad key or vector.
std::string Aes256CbcEncrypt(std::string_view key, std::string_view iv, std::string_view data);

}  // namespace plat

namespace plat {

// HMAC-SHA-256 of data under key: the 32 raw bytes, empty when the hash fails.
std::string HmacSha256(std::string_view key, std::string_view data);

}  // namespace plat

#include <filesystem>

namespace plat {

// Whether `signature` (64 bytes) is an Ed25519 signature of the whole file under the public key
// (PEM text of an Ed25519 SubjectPublicKeyInfo). False for any other key type, a short or missing
// file, a key that does not parse, or a signature of another length.
bool Ed25519VerifyFile(std::string_view publicKeyPem, const std::filesystem::path& file, std::string_view signature);

}  // namespace plat
