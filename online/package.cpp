/*
 * Decrypts AES-256-CBC packages and reads ZIP archives whose entries are stored uncompressed. File
 * blocks go through the cipher into StoredZipReader, which hands each entry to a ZipEntrySink
 * piece by piece, so a large package need not be held whole in memory. The whole-buffer functions
 * run the same reader over an archive already in memory. The verdict comes only from Finish, after
 * the sink has received its data, so what a sink holds is provisional until then. ListZipFile
 * takes another route: it reads the central directory at the end of the file and no entry data.
 */
#include "online/package.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "base/text.h"
#include "online/https.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace {

// The key and vector are assembled from 8-byte parts at every use rather than kept whole.
constexpr uint64_t kKeyParts[4] = {0x54A7E1C9035B8F26ULL, 0x9D13C6F04A2E7B58ULL, 0x2F8B5D19E6C0734AULL,
                                   0xB16E3A0D5C97F284ULL};
constexpr uint64_t kIvParts[2] = {0x3C5E7A9B1D2F4068ULL, 0x8A6C4E2019B3D5F7ULL};

// Writes the most significant byte first on any host: 0x0102030405060708 appends 01, 02, up to 08.
void AppendPart(std::string& out, uint64_t part) {
  for (int i = 7; i >= 0; --i) out += static_cast<char>((part >> (i * 8)) & 0xFF);
}

// ZIP numbers are little-endian: bytes 34 12 give 0x1234. The uint8_t casts keep a signed char of
// 0x80 or more from spreading its sign bits. The caller makes sure that `at + 1` is inside `s`.
uint32_t Read16(std::string_view s, size_t at) {
  return static_cast<uint8_t>(s[at]) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}
uint32_t Read32(std::string_view s, size_t at) { return Read16(s, at) | (Read16(s, at + 2) << 16); }

constexpr uint32_t kLocalHeader = 0x04034B50;

}  // namespace

std::string PackageKey() {
  std::string key;
  for (uint64_t p : kKeyParts) AppendPart(key, p);
  return key;
}
std::string PackageIv() {
  std::string iv;
  for (uint64_t p : kIvParts) AppendPart(iv, p);
  return iv;
}

std::string AesDecryptCbc(std::string_view data) {
  if (data.empty()) return {};
  return plat::Aes256CbcDecrypt(PackageKey(), PackageIv(), data);
}

void StoredZipReader::Break() {
  broken_ = true;
  step_ = Step::kEnded;
}

// Input may be cut anywhere, even inside a header: `head_`, `dataLeft_` and `step_` carry the
// position from one call to the next.
void StoredZipReader::Feed(std::string_view bytes) {
  // Takes bytes into the header until it holds `size` of them; false while more are needed.
  auto fillHead = [&](size_t size) {
    // `size` is the header's total so far, not an increment: 4, then 30, then `headSize_`, with
    // the earlier bytes still in `head_`. When this returns false, `bytes` is used up and the
    // outer loop ends.
    const size_t take = std::min(size - head_.size(), bytes.size());
    head_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    return head_.size() == size;
  };
  while (!bytes.empty() && step_ != Step::kEnded) {
    switch (step_) {
      case Step::kSignature:
        if (!fillHead(4)) break;
        // Another signature ends the walk without marking it broken, because the central directory
        // follows the last entry.
        step_ = Read32(head_, 0) == kLocalHeader ? Step::kHeader : Step::kEnded;
        break;
      case Step::kHeader:
        if (!fillHead(30)) break;
        // The compression method: anything but 0 (stored) would need a decompressor, so the walk
        // breaks here.
        if (Read16(head_, 8) != 0) {
          Break();
          break;
        }
        // The name and the extra field follow the fixed 30 bytes: a 9-byte name with a 4-byte
        // extra field makes 43. The extra field is gathered only to be skipped.
        headSize_ = 30 + Read16(head_, 26) + Read16(head_, 28);
        dataLeft_ = Read32(head_, 18);
        step_ = Step::kName;
        break;
      case Step::kName: {
        if (!fillHead(headSize_)) break;
        std::wstring name = Utf8ToWide(std::string_view(head_).substr(30, Read16(head_, 26)));
        while (!name.empty() && (name.back() == L'\0' || name.back() == L' ' || name.back() == L'\t' ||
                                 name.back() == L'\r' || name.back() == L'\n'))
          name.pop_back();
        // The next signature is counted from an empty header, so this must happen before the
        // entry's data ends.
        head_.clear();
        sink_.EntryBegin(name, dataLeft_);
        step_ = Step::kData;
        break;
      }
      case Step::kData: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(dataLeft_, bytes.size()));
        if (take > 0) sink_.EntryData(bytes.substr(0, take));
        bytes.remove_prefix(take);
        dataLeft_ -= take;
        break;
      }
      case Step::kEnded:
        break;
    }
    // Checked in the same pass as the header, so an empty entry gets its EntryEnd without waiting
    // for more input. Otherwise an archive cut right after such a header would count as broken.
    if (step_ == Step::kData && dataLeft_ == 0) {
      sink_.EntryEnd();
      ++entries_;
      step_ = Step::kSignature;
    }
  }
}

// Ending inside a header, a name or an entry's data means a truncated archive. Afterwards the
// reader ignores further input, and a second call gives the same answer.
bool StoredZipReader::Finish() {
  // Fewer than four bytes after the last entry end the walk like the end of the input does.
  if (step_ != Step::kSignature && step_ != Step::kEnded) Break();
  step_ = Step::kEnded;
  return !broken_;
}

namespace {

// Keeps every entry read whole.
class EntryCollector : public ZipEntrySink {
 public:
  explicit EntryCollector(std::vector<ZipEntry>& entries) : entries_(entries) {}
  void EntryBegin(const std::wstring& name, uint64_t) override {
    current_.name = name;
    current_.data.clear();
  }
  void EntryData(std::string_view piece) override { current_.data.append(piece); }
  // Reached only when all of an entry's data has come, so a truncated entry is never added.
  // EntryBegin resets the moved-from `current_`.
  void EntryEnd() override { entries_.push_back(std::move(current_)); }

 private:
  std::vector<ZipEntry>& entries_;
  ZipEntry current_;
};

// Keeps nothing: the checking pass.
class EntryCounter : public ZipEntrySink {
 public:
  void EntryBegin(const std::wstring&, uint64_t) override {}
  void EntryData(std::string_view) override {}
  void EntryEnd() override {}
};

constexpr size_t kPackagePiece = size_t{1} << 20;

// One walk over a whole archive; the entries read whole.
bool Walk(std::string_view zip, ZipEntrySink& sink, uint64_t& entries) {
  StoredZipReader reader(sink);
  reader.Feed(zip);
  const bool ended = reader.Finish();
  entries = reader.entries();
  return ended;
}

}  // namespace

bool WalkStoredZip(std::string_view zip, ZipEntrySink& sink) {
  uint64_t entries = 0;
  return Walk(zip, sink, entries) && entries > 0;
}

bool CheckStoredZip(std::string_view zip, uint64_t& entries) {
  EntryCounter counter;
  return Walk(zip, counter, entries) && entries > 0;
}

// Appends to `entries`. An archive without entries succeeds only if the list already held some,
// and entries read before a failure stay in it.
bool ExtractStoredZip(std::string_view zip, std::vector<ZipEntry>& entries) {
  const bool hadEntries = !entries.empty();
  EntryCollector collector(entries);
  uint64_t read = 0;
  return Walk(zip, collector, read) && (hadEntries || read > 0);
}

PackageFileCheck ReadPackageFile(const std::filesystem::path& file, ZipEntrySink& sink) {
  PackageFileCheck check;
  plat::Aes256CbcStream aes(plat::Aes256CbcStream::Mode::kDecrypt, PackageKey(), PackageIv());
  StoredZipReader reader(sink);
  std::string plain;
  auto pass = [&] {
    check.plainBytes += plain.size();
    reader.Feed(plain);
    plain.clear();
  };
  const bool read = plat::ReadFileBlocks(file, kPackagePiece, kDownloadCap, [&](std::string_view block) {
    if (!aes.Update(block, plain)) return false;
    pass();
    return true;
  });
  // The cipher's end can release last bytes, so they are passed on before the reader is asked for
  // its verdict.
  check.decrypted = read && aes.Finish(plain);
  if (check.decrypted) pass();
  check.unpacked = check.decrypted && reader.Finish() && reader.entries() > 0;
  check.entries = reader.entries();
  return check;
}

PackageFileCheck CheckPackageFile(const std::filesystem::path& file) {
  EntryCounter counter;
  return ReadPackageFile(file, counter);
}

bool IsSafeEntryName(std::wstring_view name) {
  if (name.empty() || name.front() == L'/' || name.front() == L'\\') return false;
  if (name.find_first_of(L"\\:") != std::wstring_view::npos) return false;
  if (name.find(L'\0') != std::wstring_view::npos) return false;
  size_t pos = 0;
  // `<=` makes a trailing slash yield one last empty part: "a/" is refused, while "a/b" passes.
  while (pos <= name.size()) {
    size_t slash = name.find(L'/', pos);
    if (slash == std::wstring_view::npos) slash = name.size();
    std::wstring_view part = name.substr(pos, slash - pos);
    if (part.empty() || part == L"." || part == L"..") return false;
    pos = slash + 1;
  }
  return true;
}

namespace {

uint64_t Read64(std::string_view s, size_t at) { return Read32(s, at) | (uint64_t{Read32(s, at + 4)} << 32); }

// `size` bytes of the file from `at`; nothing when they are not all there.
std::optional<std::string> ReadAt(std::ifstream& in, uint64_t at, uint64_t size) {
  std::string out(static_cast<size_t>(size), '\0');
  // An earlier failed read leaves error bits that would make the seek fail too.
  in.clear();
  in.seekg(static_cast<std::streamoff>(at));
  if (!in || !in.read(out.data(), static_cast<std::streamsize>(size))) return std::nullopt;
  return out;
}

constexpr uint32_t kEndRecord = 0x06054B50;
constexpr uint32_t kEnd64Locator = 0x07064B50;
constexpr uint32_t kEnd64Record = 0x06064B50;
constexpr uint32_t kCentralHeader = 0x02014B50;
// A central directory beyond this is not read (a base package holds some ten thousand names).
constexpr uint64_t kCentralDirectoryLimit = 64ULL << 20;

}  // namespace

std::optional<std::vector<ZipListedEntry>> ListZipFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const uint64_t fileSize = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  constexpr uint64_t kEndSize = 22, kEndSearch = kEndSize + 0xFFFF;  // the record and the longest comment
  if (ec || !in || fileSize < kEndSize) return std::nullopt;
  const uint64_t tailAt = fileSize - std::min(fileSize, kEndSearch);
  const std::optional<std::string> tail = ReadAt(in, tailAt, fileSize - tailAt);
  if (!tail) return std::nullopt;
  // The end record: the last signature whose comment fits in the file.
  size_t end = std::string_view::npos;
  // Starts at the last place where 22 bytes fit and goes back to 0. For a 22-byte tail, `at`
  // starts at 1 and only 0 is tested.
  for (size_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    if (Read32(*tail, at) == kEndRecord && at + kEndSize + Read16(*tail, at + 20) <= tail->size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  uint64_t count = Read16(*tail, end + 10), size = Read32(*tail, end + 12), offset = Read32(*tail, end + 16);
  // One field at its maximum is enough to send all three to the ZIP64 record.
  if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    // ZIP64: a locator just before the end record points to the larger record.
    if (end < 20 || Read32(*tail, end - 20) != kEnd64Locator) return std::nullopt;
    const uint64_t recordAt = Read64(*tail, end - 20 + 8);
    const std::optional<std::string> record = recordAt <= fileSize - 56 ? ReadAt(in, recordAt, 56) : std::nullopt;
    if (!record || Read32(*record, 0) != kEnd64Record) return std::nullopt;
    count = Read64(*record, 32);
    size = Read64(*record, 40);
    offset = Read64(*record, 48);
  }
  // Subtracting rather than adding `offset + size` avoids overflow with 64-bit values from the
  // file.
  if (size > kCentralDirectoryLimit || offset > fileSize || size > fileSize - offset) return std::nullopt;
  const std::optional<std::string> directory = ReadAt(in, offset, size);
  if (!directory) return std::nullopt;
  std::vector<ZipListedEntry> entries;
  constexpr size_t kHeaderSize = 46;
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // `at` never passes the directory's end, so the subtraction cannot wrap. Each round uses at
    // least 46 bytes, so an inflated `count` ends here instead of looping on.
    if (directory->size() - at < kHeaderSize || Read32(*directory, at) != kCentralHeader) return std::nullopt;
    const size_t nameSize = Read16(*directory, at + 28);
    const size_t rest = nameSize + Read16(*directory, at + 30) + Read16(*directory, at + 32);
    if (directory->size() - at - kHeaderSize < rest) return std::nullopt;
    ZipListedEntry entry;
    // The name stays as raw bytes, neither converted nor trimmed as StoredZipReader does.
    entry.name = directory->substr(at + kHeaderSize, nameSize);
    // The made-by host 3 (Unix) keeps the file's mode in the upper half of the external attributes.
    const uint32_t host = Read16(*directory, at + 4) >> 8, mode = Read32(*directory, at + 38) >> 16;
    // The mask keeps the file type bits: mode 0120777 is a symbolic link, 0100644 a regular file.
    entry.link = host == 3 && (mode & 0170000) == 0120000;
    entry.folder = entry.name.ends_with('/');
    entries.push_back(std::move(entry));
    at += kHeaderSize + rest;
  }
  return entries;
}
