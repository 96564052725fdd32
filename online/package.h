#pragma once
// Song packages: an AES-256-CBC encrypted ZIP archive of stored (uncompressed) entries. Nothing
// here writes to the disk; a package file is read piece by piece, never whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ZipEntry {
  std::wstring name;
  std::string data;
};

// The decrypted package without its padding; empty when the input is empty or anything fails.
std::string AesDecryptCbc(std::string_view data);
// The package key and vector (package makers: tests and benchmarks encrypt with them).
std::string PackageKey();
std::string PackageIv();

// Receives the entries of an archive as they are read: each entry's name and size, its data in
// pieces, and its end (an entry whose data is cut short gets no end).
class ZipEntrySink {
 public:
  virtual ~ZipEntrySink() = default;
  virtual void EntryBegin(const std::wstring& name, uint64_t size) = 0;
  virtual void EntryData(std::string_view piece) = 0;
  virtual void EntryEnd() = 0;
};

// Walks a stored ZIP archive that arrives in pieces, as ExtractStoredZip walks a whole one: local
// headers one after the other, until the input or the headers end. Holds at most one header.
class StoredZipReader {
 public:
  explicit StoredZipReader(ZipEntrySink& sink) : sink_(sink) {}
  // The next bytes of the archive; bytes after the walk has ended are not looked at.
  void Feed(std::string_view bytes);
  // The input has ended. False when the archive broke off (a compressed entry, a header or data
  // that does not fit); true when the walk ended at the end of the input or at bytes that begin
  // no entry (normally the central directory).
  bool Finish();
  // Entries read whole.
  uint64_t entries() const { return entries_; }

 private:
  enum class Step { kSignature, kHeader, kName, kData, kEnded };
  void Break();
  ZipEntrySink& sink_;
  Step step_ = Step::kSignature;
  std::string head_;       // the header read so far: signature, fixed fields, name and extra field
  size_t headSize_ = 0;    // how long the header of the current entry is
  uint64_t dataLeft_ = 0;  // bytes of the current entry's data still to come
  uint64_t entries_ = 0;
  bool broken_ = false;
};

// What a pass over a package file found.
struct PackageFileCheck {
  bool decrypted = false;   // read whole and its padding is right
  uint64_t plainBytes = 0;  // the decrypted archive's size
  bool unpacked = false;    // the archive walked to its end (StoredZipReader::Finish)
  uint64_t entries = 0;
};
// Decrypts the package file piece by piece and walks the archive into `sink`: memory stays a few
// pieces whatever the file's size. The padding, the package's only check, is known at the end:
// a caller writes nothing before a pass with a sink that keeps nothing has come out whole.
PackageFileCheck ReadPackageFile(const std::filesystem::path& file, ZipEntrySink& sink);
// That first pass.
PackageFileCheck CheckPackageFile(const std::filesystem::path& file);

// Walks a whole archive into `sink`: true as ExtractStoredZip is for a fresh list.
bool WalkStoredZip(std::string_view zip, ZipEntrySink& sink);
// The same walk keeping nothing; `entries` the entries read whole.
bool CheckStoredZip(std::string_view zip, uint64_t& entries);

// Walks the archive's local headers, appending each stored entry. False on a compressed entry, a
// header or data that does not fit, or input that holds no entry; entries read before stay.
bool ExtractStoredZip(std::string_view zip, std::vector<ZipEntry>& entries);

// True when an entry name may be written below the system folder: not empty, no leading "/" or
// "\", no backslash, no drive colon, no "." or ".." part, no NUL.
bool IsSafeEntryName(std::wstring_view name);

// One entry as the central directory of a ZIP file names it (what unpacking tools go by).
struct ZipListedEntry {
  std::string name;  // the name's bytes as stored
  bool link = false;    // a symbolic link (a Unix entry of link type)
  bool folder = false;  // the name ends with "/"
};
// The entries that the central directory of the ZIP file names, in order (ZIP64 too). Nothing
// when the file holds no central directory that reads whole within its bounds.
std::optional<std::vector<ZipListedEntry>> ListZipFile(const std::filesystem::path& file);
