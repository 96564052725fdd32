/*
 * Checks the path a package takes from encrypted bytes to named files: AES-256-CBC decryption,
 * then a walk over the stored entries of the ZIP inside, and separately a listing by the ZIP's
 * central directory. The openssl command line is the outside reference for the cipher. Calls on a
 * whole buffer then serve as the reference for the streaming classes, which must give the same
 * bytes and events however the input is cut. CheckPackageFile covers decryption and unpacking
 * together on one file. Tests that need files work in a randomly named folder and remove it
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "base/text.h"
#include "online/package.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "python_zip.h"
#include "stand_in_board.h"

namespace {

// Two digits for each byte, high half first, so 0xAB gives ab. The loop variable is unsigned
// because a negative char would index before the table.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The plaintext encrypted by the openssl command line with the package key and vector.
std::string OpensslEncrypt(const std::string& plain, const std::string& key) {
  fs::path dir = fs::temp_directory_path() / ("tavelo_aes_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl opens it.
  std::ofstream(dir / "in", std::ios::binary) << plain;
  // With -K openssl takes the key itself in hex, so the output is bare ciphertext without the salt
  // header that a password would add.
  std::string cmd = "openssl enc -aes-256-cbc -K " + Hex(key) + " -iv " + Hex(PackageIv()) + " -in '" +
                    (dir / "in").string() + "' -out '" + (dir / "out").string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "out", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  fs::remove_all(dir);
  return s.str();
}

std::vector<std::wstring> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::wstring> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

}  // namespace

// The empty string is the failure result. CBC carries no checksum, so a wrong key can show only as
// a last block without valid padding. The one-block case fails the same way: the block decrypts
// correctly, but its last byte is the t of "bytes", 116, and a padding length lies between 1 and
// 16.
TEST(AesDecryptCbc, DecryptsWhatOpensslEncryptedAndRefusesTheRest) {
  std::string plain = "PK\3\4 package bytes 한글 " + std::string(1000, 'q');
  std::string good = OpensslEncrypt(plain, PackageKey());
  std::string wrongKey = OpensslEncrypt(plain, std::string(32, 'k'));
  struct Case {
    std::string name;
    std::string input;
    std::string want;
  } cases[] = {
      {"good", good, plain},
      {"wrong key", wrongKey, ""},
      {"length not a multiple of 16", good.substr(0, good.size() - 3), ""},
      {"empty", "", ""},
      {"one block", good.substr(0, 16), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(AesDecryptCbc(c.input), c.want) << c.name;
  EXPECT_EQ(plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), plain), good);
  EXPECT_EQ(plat::Aes256CbcDecrypt("short", PackageIv(), good), "");
}

TEST(ExtractStoredZip, WalksStoredEntries) {
  // The second name is 16 bytes long, with two spaces and a NUL after the extension. The explicit
  // length keeps the NUL, and the expected name shows that the walk trims all three.
  std::string twoStored = MakeZip({{"P0012.MID", "MThd..."}, {std::string("sub/P0012.txt  \0", 16), std::string("text")}});
  std::string secondDeflated = MakeZip({{"a.mid", "1"}, {"b.mid", "2", 8}});
  // A streamed entry: size 0 in the local header, its data after it, then a data descriptor.
  std::string streamed = twoStored.substr(0, 0);
  PutLe(streamed, 0x04034B50, 4);
  // Leaves the method at 0 (stored) and both sizes at 0. With the two length fields below, the
  // header comes to 4 + 22 + 2 + 2 = 30 bytes.
  streamed += std::string(22, '\0');
  PutLe(streamed, 5, 2);
  PutLe(streamed, 0, 2);
  streamed += "x.mid" + std::string("DATA!") + std::string(16, '\0');
  struct Case {
    std::string name;
    std::string zip;
    bool ok;
    std::vector<std::wstring> names;
  } cases[] = {
      {"two stored", twoStored, true, {L"P0012.MID", L"sub/P0012.txt"}},
      {"second deflated", secondDeflated, false, {L"a.mid"}},
      {"streamed", streamed, true, {L"x.mid"}},
      {"not a zip", "hello world", false, {}},
      {"short", "PK", false, {}},
  };
  // Entries read before a failure stay in the list: a deflated second entry makes the result
  // false, yet a.mid is kept. Input that yields no entry at all counts as a failure.
  for (const auto& c : cases) {
    std::vector<ZipEntry> entries;
    EXPECT_EQ(ExtractStoredZip(c.zip, entries), c.ok) << c.name;
    EXPECT_EQ(Names(entries), c.names) << c.name;
  }
  std::vector<ZipEntry> entries;
  ExtractStoredZip(twoStored, entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].data, "MThd...");
  EXPECT_EQ(entries[1].data, "text");
}

TEST(ExtractStoredZip, EveryCutPointIsSafe) {
  std::string zip = MakeZip({{"P0001.MID", std::string(300, 'm')}, {"songs.csv", "id,title\n1,a\n"}});
  // The result is ignored because it depends on where the cut falls. What must hold at each cut,
  // from nothing to the whole archive, is that no entry holds more data than was given.
  for (size_t cut = 0; cut <= zip.size(); ++cut) {
    std::vector<ZipEntry> entries;
    ExtractStoredZip(std::string_view(zip).substr(0, cut), entries);  // under ASan: no read past the end
    for (const auto& e : entries) EXPECT_LE(e.data.size(), cut);
  }
}

// Names such as a//b and ./a would stay inside the folder but are refused too: empty parts, dot
// parts, colons and backslashes all rule a name out.
TEST(IsSafeEntryName, RefusesNamesThatLeaveTheFolder) {
  struct Case {
    const wchar_t* name;
    bool safe;
  } cases[] = {
      {L"P0012.MID", true}, {L"sub/P1.txt", true}, {L"../x.mid", false}, {L"..\\x.mid", false},
      {L"C:x.mid", false},  {L"/x", false},        {L"a/../../x", false}, {L"", false},
      {L"a//b", false},     {L"./a", false},       {L"a\\b", false},      {L"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << WideToUtf8(c.name);
}

TEST(Aes256CbcStream, AnyPiecesGiveWhatTheWholeGives) {
  const std::string plain = "PK\3\4 " + std::string(5000, 'q') + "한글 끝";
  const std::string whole = plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), plain);
  // In CBC a changed byte in one block flips the same bits in the next block's plaintext. The
  // plaintext here is 5015 bytes, so the padding length is 9, and 9 xor 0x5A gives 83.
  std::string badPadding = whole;
  badPadding[badPadding.size() - 17] ^= 0x5A;  // the block before the last: the padding length comes out over 16
  const struct {
    const char* what;
    plat::Aes256CbcStream::Mode mode;
    std::string input, want;
    bool ok;
  } cases[] = {
      {"encrypt", plat::Aes256CbcStream::Mode::kEncrypt, plain, whole, true},
      {"decrypt", plat::Aes256CbcStream::Mode::kDecrypt, whole, plain, true},
      {"bad padding", plat::Aes256CbcStream::Mode::kDecrypt, badPadding, "", false},
      {"length not a multiple of 16", plat::Aes256CbcStream::Mode::kDecrypt, whole.substr(0, whole.size() - 5), "", false},
      {"empty", plat::Aes256CbcStream::Mode::kDecrypt, "", "", false},
  };
  for (const auto& c : cases) {
    // 15, 16 and 17 fall just around the block size, and the last size passes the whole input in
    // one call. Empty input reaches Finish without any Update.
    for (size_t piece : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}, c.input.size() + 1}) {
      plat::Aes256CbcStream stream(c.mode, PackageKey(), PackageIv());
      std::string out;
      bool ok = true;
      // Update stands before "&& ok" so that the stream still gets each piece after an earlier
      // call has failed.
      for (size_t at = 0; at < c.input.size(); at += piece) ok = stream.Update(std::string_view(c.input).substr(at, piece), out) && ok;
      ok = stream.Finish(out) && ok;
      EXPECT_EQ(ok, c.ok) << c.what << " in pieces of " << piece;
      // Output is compared only on success; what a failing stream has appended by then is left
      // open.
      if (c.ok) {
        EXPECT_EQ(out, c.want) << c.what << " in pieces of " << piece;
      }
    }
  }
  plat::Aes256CbcStream badKey(plat::Aes256CbcStream::Mode::kDecrypt, "short", PackageIv());
  std::string out;
  EXPECT_FALSE(badKey.Update(whole, out));
  EXPECT_FALSE(badKey.Finish(out));
}

namespace {

// Records what a reader reports: every event in order.
class EventLog : public ZipEntrySink {
 public:
  void EntryBegin(const std::wstring& name, uint64_t size) override {
    // The first archive below starts with "begin P0012.MID 7;data;end;".
    events += "begin " + WideToUtf8(name) + " " + std::to_string(size) + ";";
  }
  void EntryData(std::string_view piece) override {
    // Runs of data events are logged as one, since their number depends on the piece size while
    // the log must not. The length check keeps the unsigned subtraction from wrapping on a short
    // log.
    if (events.size() < 5 || events.compare(events.size() - 5, 5, "data;") != 0) events += "data;";
    data.append(piece);
  }
  void EntryEnd() override { events += "end;"; }
  std::string events, data;
};

}  // namespace

TEST(StoredZipReader, ArchivesInAnyPiecesWalkAsWhole) {
  std::string twoStored = MakeZip({{"P0012.MID", "MThd..."}, {"sub/P0012.txt ", "text"}, {"empty.txt", ""}});
  std::string secondDeflated = MakeZip({{"a.mid", "1"}, {"b.mid", "2", 8}});
  std::string streamed;
  PutLe(streamed, 0x04034B50, 4);
  streamed += std::string(22, '\0');
  PutLe(streamed, 5, 2);
  PutLe(streamed, 0, 2);
  streamed += "x.midDATA!" + std::string(16, '\0');
  // Header, name and data only: the 37 bytes stop before the central directory, so the walk has to
  // cope with input that ends right after an entry.
  const std::string entryOnly = MakeZip({{"z.mid", "zz"}}).substr(0, 30 + 5 + 2);
  struct Case {
    const char* what;
    std::string zip;
  } cases[] = {
      {"two stored and an empty one", twoStored},
      {"second deflated", secondDeflated},
      {"streamed", streamed},
      {"an entry and nothing after it", entryOnly},
      {"an entry and two bytes", entryOnly + "PK"},
      {"not a zip", "hello world"},
      {"short", "PK"},
  };
  for (const auto& c : cases) {
    for (size_t cut = 0; cut <= c.zip.size(); ++cut) {
      const std::string_view zip = std::string_view(c.zip).substr(0, cut);
      // The walk over the uncut view sets the expected result, so no table of outcomes per cut is
      // needed.
      EventLog whole;
      const bool wholeOk = WalkStoredZip(zip, whole);
      std::vector<ZipEntry> entries;
      EXPECT_EQ(ExtractStoredZip(zip, entries), wholeOk) << c.what << " cut at " << cut;
      for (size_t piece : {size_t{1}, size_t{3}, size_t{31}}) {
        EventLog pieces;
        StoredZipReader reader(pieces);
        for (size_t at = 0; at < zip.size(); at += piece) reader.Feed(zip.substr(at, piece));
        // The reader's Finish does not stand for "found something", so the entry count is added to
        // match the rule of the whole walk.
        EXPECT_EQ(reader.Finish() && reader.entries() > 0, wholeOk) << c.what << " cut at " << cut << " piece " << piece;
        EXPECT_EQ(pieces.events, whole.events) << c.what << " cut at " << cut << " piece " << piece;
        EXPECT_EQ(pieces.data, whole.data) << c.what << " cut at " << cut << " piece " << piece;
        EXPECT_EQ(reader.entries(), entries.size()) << c.what << " cut at " << cut << " piece " << piece;
      }
    }
  }
}

TEST(PackageFile, OnlyAWholePackageChecksGood) {
  const fs::path dir = fs::temp_directory_path() / ("tavelo_pkg_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string zip = MakeZip({{"P0012.MID", std::string(70000, 'm')}, {"songs.csv", "id\n12\n"}});
  const std::string good = plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), zip);
  std::string lastBlockChanged = good;
  lastBlockChanged[lastBlockChanged.size() - 17] ^= 0x5A;  // the padding length comes out over 16
  const struct {
    const char* what;
    std::string bytes;
    bool decrypted, unpacked;
    uint64_t entries;
  } cases[] = {
      {"good", good, true, true, 2},
      {"padding broken", lastBlockChanged, false, false, 2},
      {"cut short", good.substr(0, good.size() - 16), false, false, 2},
      {"not encrypted", zip, false, false, 0},
      {"encrypted, not a zip", plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), "hello"), true, false, 0},
      {"empty", "", false, false, 0},
  };
  for (const auto& c : cases) {
    const fs::path file = dir / "package.part";
    plat::WriteFileAtomic(file, c.bytes);
    const PackageFileCheck check = CheckPackageFile(file);
    EXPECT_EQ(check.decrypted, c.decrypted) << c.what;
    EXPECT_EQ(check.unpacked, c.unpacked) << c.what;
    // The entry count and size are compared only where decryption succeeds; the 2 in the two
    // broken cases is never checked.
    if (c.decrypted) {
      EXPECT_EQ(check.entries, c.entries) << c.what;
      EXPECT_EQ(check.plainBytes, c.what == std::string("good") ? zip.size() : 5u) << c.what;
    }
  }
  EXPECT_FALSE(CheckPackageFile(dir / "missing").decrypted);
  fs::remove_all(dir);
}

TEST(ListZipFile, NamesTheCentralDirectorysEntriesAlsoInZip64FormAndNothingOfABrokenOne) {
  const fs::path dir = fs::temp_directory_path() / ("tavelo_zip_list_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string zip = MakeZip({{"pxr/DS1-P1.MID", "style"}, {"../evil", "x"}, {"sub/", ""}});
  // The same archive with its end record in ZIP64 form: the record, its locator, a marked end.
  const size_t end = zip.size() - 22;
  std::string zip64 = zip.substr(0, end);
  const uint64_t recordAt = zip64.size();
  PutLe(zip64, 0x06064B50, 4);
  // Counts the bytes after this field: 8 + 4 for versions and disk numbers, then four 8-byte
  // fields, 44 in all.
  PutLe(zip64, 44, 8);
  PutLe(zip64, 0, 8);
  PutLe(zip64, 0, 4);
  PutLe(zip64, 3, 8);
  PutLe(zip64, 3, 8);
  // The directory's size and offset, read from the old end record and widened from 4 bytes to 8.
  for (size_t field : {end + 12, end + 16}) {
    uint64_t value = 0;
    // Goes from the highest byte down because the fields are little-endian; the cast stops a byte
    // over 127 from being sign-extended.
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(zip[field + i]);
    PutLe(zip64, value, 8);
  }
  PutLe(zip64, 0x07064B50, 4);
  PutLe(zip64, 0, 4);
  PutLe(zip64, recordAt, 8);
  PutLe(zip64, 1, 4);
  PutLe(zip64, 0x06054B50, 4);
  zip64 += std::string(6, '\0');
  // All-ones fields tell a reader to take the real values from the ZIP64 record.
  PutLe(zip64, 0xFFFF, 2);
  PutLe(zip64, 0xFFFFFFFF, 4);
  PutLe(zip64, 0xFFFFFFFF, 4);
  PutLe(zip64, 0, 2);
  // With "trailing" added, the end record starts 30 bytes before the end instead of 22, so it has
  // to be searched for.
  for (const std::string& bytes : {zip, zip64, zip + "trailing"}) {
    plat::WriteFileReplacing(dir / "a.zip", bytes);
    const auto entries = ListZipFile(dir / "a.zip");
    ASSERT_TRUE(entries) << bytes.size();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "pxr/DS1-P1.MID");
    // The listing reports names as they stand and does not filter them.
    EXPECT_EQ((*entries)[1].name, "../evil");
    EXPECT_TRUE((*entries)[2].folder);
    EXPECT_FALSE((*entries)[0].link || (*entries)[0].folder);
  }
  // A Unix link entry as common tools write it.
  WritePythonZip(dir / "b.zip", {{"system/link", "->/etc/hostname"}, {"system/file", "x"}});
  const auto links = ListZipFile(dir / "b.zip");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 2u);
  EXPECT_TRUE((*links)[0].link);
  EXPECT_FALSE((*links)[1].link);
  // Cut anywhere in its central directory or end record, an archive lists nothing.
  for (size_t cut = zip.size() - 1; cut > zip.size() - 80; --cut) {
    plat::WriteFileReplacing(dir / "c.zip", zip.substr(0, cut));
    EXPECT_FALSE(ListZipFile(dir / "c.zip")) << cut;
  }
  EXPECT_FALSE(ListZipFile(dir / "missing.zip"));
  fs::remove_all(dir);
}
