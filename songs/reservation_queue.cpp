// The reservation queue as the page last gave it.
#include "songs/reservation_queue.h"

#include <algorithm>
#include <optional>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"

// Text from the page is parsed into a local result first and only then moved into the held queue,
// so a refused text never touches the queue. The same entries are later written out as a script
// array for a page that loads again. Removing gone songs is the other way the queue changes: it
// splits the list under the mutex, then logs and calls the page with the lock released.
ReservationQueueState ReservationQueue;

namespace {

// A whole decimal number with an optional sign and at most nine digits (no blanks, nothing
// after it); nothing for anything else.
std::optional<int> WholeNumber(std::wstring_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  // A sign with nothing after it ends here too. Nine digits give at most 999999999, so the sum
  // below cannot overflow an int.
  if (i == text.size() || text.size() - i > 9) return std::nullopt;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    value = value * 10 + (text[i] - L'0');
  }
  return negative ? -value : value;
}

std::optional<ReservationEntry> ParseLine(std::wstring_view line) {
  const std::vector<std::wstring> f = SplitWide(line, L'\t');
  if (f.size() < 4) return std::nullopt;
  const std::optional<int> id = WholeNumber(f[0]), tempo = WholeNumber(f[1]), pitch = WholeNumber(f[2]),
                           keyMode = WholeNumber(f[3]);
  // Adjustments are tested for presence, not value: 0 is a valid tempo, pitch or key mode, while
  // an id of 0 drops the line.
  if (!id || *id <= 0 || !tempo || !pitch || !keyMode) return std::nullopt;
  ReservationEntry e;
  e.id = *id;
  // Tempo has no range limit here. Pitch moves to the nearest bound (15 becomes 12), but key mode
  // is a choice, not an amount, so 5 becomes -1 rather than 2.
  e.tempo = *tempo;
  e.pitch = std::clamp(*pitch, -12, 12);
  e.keyMode = *keyMode >= -1 && *keyMode <= 2 ? *keyMode : -1;
  if (f.size() > 4) e.title = f[4].substr(0, kMaxReservationTitle);
  return e;
}

}  // namespace

ReservationQueueText ParseReservationQueue(std::wstring_view text) {
  ReservationQueueText out;
  if (text.size() > kMaxReservationText) {
    out.refused = true;
    return out;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring_view::npos) end = text.size();
    std::wstring_view line = text.substr(start, end - start);
    // For the last line this passes the end and stops the loop, so a closing LF adds no extra
    // line. A blank line in the middle is still parsed and counts as unreadable.
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    std::optional<ReservationEntry> e = ParseLine(line);
    // Unreadable lines are counted first and use up no room: 1002 good lines and one bad one give
    // 1000 entries, beyondLimit 2 and unreadable 1.
    if (!e) ++out.unreadable;
    else if (out.entries.size() >= kMaxReservations) ++out.beyondLimit;
    else out.entries.push_back(std::move(*e));
  }
  return out;
}

bool SaveReservationQueue(std::wstring_view text) {
  ReservationQueueText parsed = ParseReservationQueue(text);
  if (parsed.refused) {
    DebugLog(L"[RESV] 화면이 보낸 예약 목록이 너무 커서 받지 않음 (" + std::to_wstring(text.size()) +
             L"자) - 전에 받은 목록을 그대로 둡니다");
    return false;
  }
  if (parsed.unreadable > 0)
    DebugLog(L"[RESV] 예약 목록에서 알아볼 수 없는 줄 " + std::to_wstring(parsed.unreadable) + L"개를 뺌");
  if (parsed.beyondLimit > 0)
    DebugLog(L"[RESV] 예약 목록이 " + std::to_wstring(kMaxReservations) + L"곡을 넘어 뒤의 " +
             std::to_wstring(parsed.beyondLimit) + L"곡은 보관하지 않음");
  std::lock_guard lock(ReservationQueue.mutex);
  // The old queue is replaced, not merged. An accepted text with no readable line therefore leaves
  // the queue empty.
  ReservationQueue.entries = std::move(parsed.entries);
  return true;
}

std::wstring BuildReservationQueuePayload() {
  std::lock_guard lock(ReservationQueue.mutex);
  std::wstring out = L"[";
  for (size_t i = 0; i < ReservationQueue.entries.size(); ++i) {
    const ReservationEntry& e = ReservationQueue.entries[i];
    if (i) out += L',';
    out += L"{id:" + std::to_wstring(e.id) + L",t:" + std::to_wstring(e.tempo) + L",p:" + std::to_wstring(e.pitch) +
           L",km:" + std::to_wstring(e.keyMode) + L",title:'";
    // The title is the only free text in the literal and sits between single quotes, so it goes
    // through the escaping; the numbers need none.
    AppendEscapedForScript(out, e.title);
    out += L"'}";
  }
  return out + L"]";
}

std::vector<ReservationEntry> DropGoneSongReservations(const std::unordered_set<int>& goneSongs) {
  std::vector<ReservationEntry> dropped;
  if (goneSongs.empty()) return dropped;
  {
    std::lock_guard lock(ReservationQueue.mutex);
    std::vector<ReservationEntry> kept;
    // Entries are visited head first, so both lists keep the queue's order. The moved-from
    // originals are discarded when kept replaces them.
    for (ReservationEntry& e : ReservationQueue.entries) (goneSongs.count(e.id) ? dropped : kept).push_back(std::move(e));
    ReservationQueue.entries = std::move(kept);
  }
  if (!dropped.empty()) {
    std::wstring names;
    for (const ReservationEntry& e : dropped) names += L" " + std::to_wstring(e.id);
    DebugLog(L"[RESV] 곡 목록에서 빠진 곡 " + std::to_wstring(dropped.size()) + L"개를 예약 목록에서 뺌:" + names);
  }
  // Every gone song goes to the pages: a page may hold a reservation it has not sent yet.
  std::vector<int> ids(goneSongs.begin(), goneSongs.end());
  // The set has no fixed order; sorting makes the script the same for the same songs, so 7 and 3
  // give [3,7].
  std::sort(ids.begin(), ids.end());
  std::wstring list = L"[";
  for (size_t i = 0; i < ids.size(); ++i) list += (i ? L"," : L"") + std::to_wstring(ids[i]);
  PostScriptToPage(PageCall(L"dropReservedSongs", ScriptLiteral{list + L"]"}));
  return dropped;
}
