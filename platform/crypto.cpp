/*
 * Wraps OpenSSL for AES-256-CBC, HMAC-SHA-256 and Ed25519 signatures over files. A cipher stream
 * is set up by its constructor, takes Update any number of times and ends with one Finish. A
 * failure at any stage sets failed_, which is not cleared again, so a caller may test only the
 * later results. The whole-buffer functions run such a stream through Run and return an empty
 * string on failure.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace plat {

// Defined here so that the header needs no OpenSSL types. The cipher context is freed together
// with the stream.
struct Aes256CbcStream::Context {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> cipher{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
};

Aes256CbcStream::Aes256CbcStream(Mode mode, std::string_view key, std::string_view iv)
    : context_(std::make_unique<Context>()) {
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  // The sizes are tested first because OpenSSL receives bare pointers and reads 32 and 16 bytes
  // from them. The short circuit keeps it from reading a shorter key or vector.
  failed_ = key.size() != 32 || iv.size() != 16 || !context_->cipher ||
            EVP_CipherInit_ex(context_->cipher.get(), EVP_aes_256_cbc(), nullptr, k, v, mode == Mode::kEncrypt ? 1 : 0) != 1;
}

// Must stay in this file: destroying the unique_ptr needs the complete Context.
Aes256CbcStream::~Aes256CbcStream() = default;

bool Aes256CbcStream::Update(std::string_view in, std::string& out) {
  // Pieces above INT_MAX are fed in slices; each slice gives at most its length plus one block.
  constexpr size_t kSlice = size_t{1} << 30;
  while (!failed_ && !in.empty()) {
    const size_t slice = std::min(in.size(), kSlice);
    const size_t at = out.size();
    // Makes room for the most this slice can give, then trims to what was written. Whatever the
    // caller already had in out stays in front.
    out.resize(at + slice + 16);
    int written = 0;
    if (EVP_CipherUpdate(context_->cipher.get(), reinterpret_cast<unsigned char*>(out.data() + at), &written,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(slice)) != 1) {
      // Ends the loop and drops this slice's output, but output of earlier slices remains in out.
      failed_ = true;
      written = 0;
    }
    out.resize(at + static_cast<size_t>(written));
    in.remove_prefix(slice);
  }
  return !failed_;
}

bool Aes256CbcStream::Finish(std::string& out) {
  if (failed_) return false;
  const size_t at = out.size();
  // The final step writes at most one block. Encrypting 16 bytes ends with a full block of padding
  // here, 32 in all.
  out.resize(at + 16);
  int written = 0;
  if (EVP_CipherFinal_ex(context_->cipher.get(), reinterpret_cast<unsigned char*>(out.data() + at), &written) != 1) {
    failed_ = true;
    written = 0;
  }
  out.resize(at + static_cast<size_t>(written));
  return !failed_;
}

namespace {

std::string Run(Aes256CbcStream::Mode mode, std::string_view key, std::string_view iv, std::string_view data) {
  // Only decryption has a length rule. Empty plaintext is valid and encrypts to one block of
  // padding.
  if (mode == Aes256CbcStream::Mode::kDecrypt && (data.empty() || data.size() % 16 != 0)) return {};
  Aes256CbcStream stream(mode, key, iv);
  std::string out;
  out.reserve(data.size() + 16);
  // Output gathered before a failure is discarded, so a caller of the whole-buffer functions never
  // receives part of a plaintext.
  if (!stream.Update(data, out) || !stream.Finish(out)) return {};
  return out;
}

}  // namespace

std::string Aes256CbcDecrypt(std::string_view key, std::string_view iv, std::string_view data) {
  return Run(Aes256CbcStream::Mode::kDecrypt, key, iv, data);
}
std::string Aes256CbcEncrypt(std::string_view key, std::string_view iv, std::string_view data) {
  return Run(Aes256CbcStream::Mode::kEncrypt, key, iv, data);
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC takes the key length as an int, so a longer key is refused before the cast could change
  // it.
  if (key.size() > 0x7fffffff) return {};
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &length))
    return {};
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace plat

namespace plat {

bool Ed25519VerifyFile(std::string_view publicKeyPem, const std::filesystem::path& file, std::string_view signature) {
  constexpr size_t kSignatureBytes = 64;
  if (signature.size() != kSignatureBytes || publicKeyPem.empty()) return false;
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(publicKeyPem.data(), static_cast<int>(publicKeyPem.size())),
                                                BIO_free);
  if (!bio) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                          EVP_PKEY_free);
  // A key that parses but is of another type would be verified under another scheme, so it is
  // refused here.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return false;
  // The file is mapped, not read: a base package may be hundreds of megabytes.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* data = nullptr;
  // mmap rejects a length of zero. An empty file therefore keeps data null and is verified as a
  // message of zero bytes through kEmpty.
  if (size > 0) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  // The mapping outlives the descriptor, so only the munmap below is still owed.
  bool good = false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  static const unsigned char kEmpty = 0;
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL takes the message in a single
  // call. That is why the whole file has to be addressable at once.
  if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1)
    good = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            data ? static_cast<const unsigned char*>(data) : &kEmpty, size) == 1;
  if (data) ::munmap(data, size);
  return good;
}

}  // namespace plat
