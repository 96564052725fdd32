/*
 * Turns the remote-support protocol into bytes and back, and makes the connections it runs on. A
 * frame is a 4-byte little-endian payload length, a type byte and the payload; ReadRsFrame takes
 * one from any read function, and SendRsFrame writes one under the connection's sendLock. The
 * parsers check the size before they touch a field and return nothing for a short payload. A
 * connection starts with an address from BuildConnectCandidates, through the relay if need be,
 * followed by ReadRsChallenge, the hello with ComputeRsAuth's answer, and WaitForRsAccept.
 */
#include "online/rs_wire.h"

#include <algorithm>
#include <cstring>

#include "base/debug_log.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/sockets.h"

RsTimeouts RsTimeoutValues;

namespace {

std::atomic<RsLogFn> logFn{nullptr};

// Goes through uint8_t because char may be signed, and a byte such as 0x80 would otherwise spread
// its sign over the upper bits. The bytes 34 12 give 0x1234.
uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
uint32_t Le32(const char* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Writes the lowest `bytes` bytes of v, lowest first; higher ones are dropped, so the caller must
// know that the value fits.
void PutLe(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Fills the whole buffer, looping over partial reads.
bool ReadExact(const RsReadFn& read, char* data, size_t length) {
  while (length > 0) {
    long n = read(data, length);
    // Zero means the peer closed. A count above the request would make the unsigned length wrap
    // around.
    if (n <= 0 || static_cast<size_t>(n) > length) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SendAll(int socket, const char* data, size_t length) {
  while (length > 0) {
    long n = plat::SocketSend(socket, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

std::wstring WithoutLineBreaks(const std::wstring& value) {
  std::wstring out;
  for (wchar_t c : value)
    if (c != L'\r' && c != L'\n') out.push_back(c);
  return out;
}

// The decimal field of an agent line: -1 when there are no digits.
int DecimalField(const std::wstring& field) {
  // The digit test comes before the conversion so that an empty or wordy field gives -1 and not a
  // number.
  std::wstring t = TrimBlanks(field);
  size_t i = (!t.empty() && (t[0] == L'+' || t[0] == L'-')) ? 1 : 0;
  if (i >= t.size() || t[i] < L'0' || t[i] > L'9') return -1;
  return LeadingInt(t, true);
}

// Ordered by preference: local network, direct, relay. The local address has a short time-out of
// 2.5 seconds, since the others still have to be tried after it.
template <typename T>
std::vector<ConnectCandidate> Candidates(const T& t) {
  std::vector<ConnectCandidate> out;
  if (!t.lan.empty() && t.lan != t.host) out.push_back({L"같은 네트워크", t.lan, t.port, 2500, false});
  if (t.direct && !t.host.empty()) out.push_back({L"인터넷 직접", t.host, t.port, 12000, false});
  if (!t.relayHost.empty() && t.relayPort > 0 && !t.slot.empty())
    out.push_back({L"중계 서버", t.relayHost, t.relayPort, 12000, true});
  // A host not marked direct is still tried when nothing else is usable, for example when lan
  // equals host and no relay is given.
  if (out.empty() && !t.host.empty()) out.push_back({L"인터넷 직접", t.host, t.port, 12000, false});
  return out;
}

}  // namespace

void SetRsLog(RsLogFn log) { logFn.store(log); }

void RsLog(std::wstring_view line) {
  // Loaded once, so the pointer that is tested is also the one that is called, even if SetRsLog
  // runs meanwhile.
  RsLogFn f = logFn.load();
  if (f)
    f(line);
  else
    DebugLog(line);
}

// Gives nothing when the length is over the limit or the stream ends inside the frame. The
// position in the stream is then unknown, so the caller cannot go on reading from it.
std::optional<RsFrame> ReadRsFrame(const RsReadFn& read) {
  char head[4];
  if (!ReadExact(read, head, 4)) return std::nullopt;
  uint32_t length = Le32(head);
  if (length > kRsMaxFrameLength) return std::nullopt;
  RsFrame frame;
  char type = 0;
  if (!ReadExact(read, &type, 1)) return std::nullopt;
  frame.type = static_cast<uint8_t>(type);
  // The payload grows with what arrives, so a bare header cannot make us reserve 16 MiB.
  constexpr size_t kStep = 1 << 16;
  // A payload of 150000 bytes arrives in pieces of 65536, 65536 and 18928. A length of 0 skips the
  // loop and gives an empty payload.
  while (frame.payload.size() < length) {
    size_t have = frame.payload.size();
    size_t piece = std::min<size_t>(kStep, length - have);
    frame.payload.resize(have + piece);
    if (!ReadExact(read, frame.payload.data() + have, piece)) return std::nullopt;
  }
  return frame;
}

std::optional<RsFrame> RecvFrame(int socket) {
  return ReadRsFrame([socket](void* data, size_t length) { return plat::SocketReceive(socket, data, length); });
}

// The length does not count the type byte: the payload "abc" gives 03 00 00 00, the type, then
// three bytes, eight in all.
std::string EncodeRsFrame(uint8_t type, std::string_view payload) {
  std::string out;
  PutLe(out, payload.size(), 4);
  out.push_back(static_cast<char>(type));
  out.append(payload);
  return out;
}

// The lock spans header and payload, so frames from different threads cannot mix. After a failed
// send part of a frame may already be out, and the connection is no longer usable. A null payload
// is fine with length 0.
bool SendRsFrame(RsConnection& connection, RsMessageType type, const void* payload, size_t length) {
  if (length > kRsMaxFrameLength) return false;
  std::string head;
  PutLe(head, length, 4);
  head.push_back(static_cast<char>(type));
  std::lock_guard<std::mutex> lock(connection.sendLock);
  // Tested under the lock, because CloseSessionSocket invalidates the number under the same lock.
  if (connection.socket < 0) return false;
  if (!SendAll(connection.socket, head.data(), 4)) return false;
  if (!SendAll(connection.socket, head.data() + 4, 1)) return false;
  return length == 0 || SendAll(connection.socket, static_cast<const char*>(payload), length);
}

// Two unsigned 16-bit values, one byte, then a signed 16-bit value at the odd offset 5: the bytes
// 88 ff there give -120.
std::optional<RemoteMouseEvent> ParseRemoteMouseEvent(std::string_view p) {
  if (p.size() < 7) return std::nullopt;
  return RemoteMouseEvent{Le16(p.data()), Le16(p.data() + 2), static_cast<uint8_t>(p[4]),
                          static_cast<int16_t>(Le16(p.data() + 5))};
}

// The low 16 bits are a number, and the two bytes above them are flags that count as set for any
// value but 0. The bytes 41 00 01 00 give 0x41, true, false.
std::optional<RemoteKeyEvent> ParseRemoteKeyEvent(std::string_view p) {
  if (p.size() < 4) return std::nullopt;
  uint32_t v = Le32(p.data());
  return RemoteKeyEvent{static_cast<uint16_t>(v & 0xffff), ((v >> 16) & 0xff) != 0, ((v >> 24) & 0xff) != 0};
}

std::optional<RsSettingsMessage> ParseRsSettings(std::string_view p) {
  if (p.size() < 3) return std::nullopt;
  return RsSettingsMessage{static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1])};
}

// Layout: 8 bytes of size, 2 of name length, then the name in UTF-8. The name length counts bytes,
// not characters, and bytes after the name are ignored.
std::optional<FileBeginMessage> ParseFileBegin(std::string_view p) {
  if (p.size() < 10) return std::nullopt;
  uint64_t size = Le64(p.data());
  uint16_t nameLength = Le16(p.data() + 8);
  if (size > kRsMaxFileSize || nameLength == 0 || p.size() < 10u + nameLength) return std::nullopt;
  std::wstring name = Utf8ToWide(p.substr(10, nameLength));
  if (name.empty()) return std::nullopt;  // the name was NUL bytes
  return FileBeginMessage{size, std::move(name)};
}

// A 12-byte header, the position, size and image length, goes before the image bytes.
std::string BuildScreenRectPayload(uint16_t x, uint16_t y, uint16_t width, uint16_t height, std::string_view image) {
  std::string out;
  PutLe(out, x, 2);
  PutLe(out, y, 2);
  PutLe(out, width, 2);
  PutLe(out, height, 2);
  PutLe(out, image.size(), 4);
  out.append(image);
  return out;
}

std::string BuildFileAckPayload(uint8_t status, uint64_t received) {
  std::string out(1, static_cast<char>(status));
  PutLe(out, received, 8);
  return out;
}

// HMAC-SHA256 of the nonce under the key as 64 lowercase hex digits, or empty when the digest
// could not be made. The byte a7 becomes "a" from its upper four bits and "7" from its lower four.
std::wstring ComputeRsAuth(std::string_view nonce, std::string_view key) {
  std::string mac = plat::HmacSha256(key, nonce);
  if (mac.size() != 32) return {};
  static const wchar_t digits[] = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char c : mac) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string BuildSupportHello(const SupportHelloValues& v) {
  const std::pair<const wchar_t*, const std::wstring*> lines[] = {
      {L"auth", &v.auth},     {L"name", &v.name},   {L"id", &v.id}, {L"lock", &v.lock},
      {L"expiry", &v.expiry}, {L"ver", &v.ver},     {L"songs", &v.songs}, {L"w", &v.w},
      {L"h", &v.h},           {L"resume", &v.resume}, {L"pc", &v.pc}};
  std::wstring text;
  // Line breaks are taken out of the values because a line feed ends a field: the name "A\nid=9"
  // would otherwise add a second id line, and is sent as "Aid=9".
  for (const auto& [key, value] : lines) text += std::wstring(key) + L"=" + WithoutLineBreaks(*value) + L"\n";
  return WideToUtf8(text);
}

std::vector<ConnectCandidate> BuildConnectCandidates(const SupportTarget& target) { return Candidates(target); }
std::vector<ConnectCandidate> BuildConnectCandidates(const SupportAgent& agent) { return Candidates(agent); }

std::wstring ConnectErrorText(int code) {
  switch (code) {
    case 10051: return L"네트워크에 닿지 않음";
    case 10060: return L"응답 없음(포트가 안 열려 있거나 방화벽이 막음)";
    case 10061: return L"연결 거부됨(그 PC 에 프로그램이 안 켜져 있음)";
    case 10065: return L"그 PC 에 닿지 않음";
    case -1: return L"주소를 찾을 수 없음(DNS/인터넷 확인)";
    default: return L"오류 " + std::to_wstring(code);
  }
}

// The body is a first line starting with "ok", then one agent per line with fields parted by tabs.
// On false the list is empty, and the first line tells the caller why.
bool ParseSupportAgentList(std::wstring_view body, std::vector<SupportAgent>* agents, std::wstring* rejectedFirstLine) {
  agents->clear();
  std::vector<std::wstring> lines = SplitWide(body, L'\n');
  for (auto& line : lines)
    while (!line.empty() && (line.back() == L'\r' || line.back() == L' ')) line.pop_back();
  if (lines[0].size() < 2 || lines[0].compare(0, 2, L"ok") != 0) {
    if (rejectedFirstLine) *rejectedFirstLine = lines[0];
    return false;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    std::vector<std::wstring> f = SplitWide(lines[i], L'\t');
    if (f.size() > 8) f.resize(8);
    // Fewer than four fields or an empty host makes the line useless, and it is skipped without
    // failing the list.
    if (f.size() < 4 || f[2].empty()) continue;
    SupportAgent a;
    a.slot = f[0];
    a.name = f[1];
    a.host = f[2];
    int port = DecimalField(f[3]);
    a.port = (port >= 1 && port <= 65535) ? port : 7777;
    if (f.size() > 4) a.lan = f[4];
    // A line too short to have this field counts as direct.
    a.direct = f.size() < 6 || f[5] == L"1";
    if (f.size() > 6) a.relayHost = f[6];
    // An unreadable port becomes 0, which keeps the relay out of the candidates.
    if (f.size() > 7) a.relayPort = std::max(0, DecimalField(f[7]));
    agents->push_back(std::move(a));
  }
  return true;
}

int ConnectWithTimeout(const std::wstring& host, int port, int timeoutMs, int* error) {
  return plat::ConnectTcp(WideToUtf8(host), port, timeoutMs, error);
}

// Returns a socket on which the relay has answered OK, so that the session can start as on a
// direct connection. On failure the socket is closed and `error` holds a code for
// ConnectErrorText.
int ConnectViaRelay(const std::wstring& relayHost, int relayPort, const std::wstring& slot, int* error) {
  int s = ConnectWithTimeout(relayHost, relayPort, RsTimeoutValues.relayConnectMs.load(), error);
  if (s < 0) return s;
  std::string ask = "RSRELAY1 CONN " + WideToUtf8(slot) + "\n";
  if (!SendAll(s, ask.data(), ask.size())) {
    plat::CloseSocket(s);
    if (error) *error = 10054;
    return plat::kInvalidSocket;
  }
  plat::SetSocketReceiveTimeout(s, RsTimeoutValues.relayAnswerMs.load());
  std::string answer;
  for (int i = 0; i < 128; ++i) {
    char c = 0;
    // One byte at a time, because the session's own bytes may follow the line feed at once and
    // must stay in the socket for RecvFrame. The loop limit bounds an answer that never ends its
    // line.
    if (plat::SocketReceive(s, &c, 1) != 1) {
      answer.clear();
      break;
    }
    if (c == '\n') break;
    if (c != '\r') answer.push_back(c);
  }
  plat::SetSocketReceiveTimeout(s, 0);
  if (answer == "OK") {
    if (error) *error = 0;
    return s;
  }
  RsLog(L"[RS] 중계 응답: " + (answer.empty() ? std::wstring(L"(없음)") : Utf8ToWide(answer)));
  plat::CloseSocket(s);
  // "ERR nowait" gets the refused code, whose text says that the program is not running on the
  // other computer.
  if (error) *error = answer == "ERR nowait" ? 10061 : 10054;
  return plat::kInvalidSocket;
}

std::optional<std::string> ReadRsChallenge(int socket) {
  plat::SetSocketReceiveTimeout(socket, RsTimeoutValues.challengeMs.load());
  std::optional<RsFrame> f = RecvFrame(socket);
  // Back to waiting without limit, so that the challenge's time-out does not cut later reads.
  plat::SetSocketReceiveTimeout(socket, 0);
  if (!f || f->type != static_cast<uint8_t>(RsMessageType::Challenge) || f->payload.empty()) return std::nullopt;
  return std::move(f->payload);
}

RsWaitResult WaitForRsAccept(RsConnection& connection, int timeoutMs, const std::atomic<uint8_t>& stop,
                             bool answerPing) {
  plat::SetSocketReceiveTimeout(connection.socket, timeoutMs);
  // Stays Broken when no frame can be read, be it a time-out, a closed connection or a bad length.
  RsWaitResult result = RsWaitResult::Broken;
  for (;;) {
    if (stop.load()) {
      result = RsWaitResult::Stopped;
      break;
    }
    std::optional<RsFrame> f = RecvFrame(connection.socket);
    if (!f) break;
    if (f->type == static_cast<uint8_t>(RsMessageType::Accept)) {
      result = RsWaitResult::Accepted;
      break;
    }
    if (f->type == static_cast<uint8_t>(RsMessageType::End)) {
      result = RsWaitResult::Ended;
      break;
    }
    // Other frame types are passed over, and so is a Ping when answerPing is false.
    if (answerPing && f->type == static_cast<uint8_t>(RsMessageType::Ping))
      SendRsFrame(connection, RsMessageType::Pong, nullptr, 0);
  }
  plat::SetSocketReceiveTimeout(connection.socket, 0);
  return result;
}
