/*
 * Turns page messages of the medley panel into calls on the playback code and reports the outcome
 * to the operator. The handlers that list, edit, save, load or delete finish by posting the medley
 * script again, also after most failures, so the panel shows the list as it now stands. The medley
 * itself lives in the shared Medley object; nothing is kept here. The keep-adjust switch works on
 * the global Settings and the playback state instead.
 */
#include "ui/medley_commands.h"

#include <string_view>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "playback/medley.h"
#include "playback/services.h"
#include "playback/song_screen.h"

namespace {

// Cuts at the first colon only, so an argument may hold colons of its own: "MEDLEY_SET:2:k:5"
// gives "2:k:5". Without a colon the argument is empty.
std::wstring ArgOf(const std::wstring& m) {
  const size_t colon = m.find(L':');
  return colon == std::wstring::npos ? std::wstring() : m.substr(colon + 1);
}

std::wstring Count() { return std::to_wstring(Medley.MedleyList.size()); }

void PostMedley() { PostScriptToPage(BuildInitMedleyScript()); }

}  // namespace

void HandleMedleyList(const std::wstring&) { PostMedley(); }

void HandleMedleyMark(const std::wstring& m) { MarkMedleyBar(LeadingInt(ArgOf(m)) != 0); }

void HandleMedleyClear(const std::wstring&) {
  ClearMedley();
  PostMedley();
  ShowPageBadge(L"메들리 목록을 비웠습니다");
}

void HandleMedleyDelItem(const std::wstring& m) {
  DeleteMedleyItem(LeadingInt(ArgOf(m)));
  PostMedley();
}

void HandleMedleyMove(const std::wstring& m) {
  const std::wstring arg = ArgOf(m);
  const size_t colon = arg.find(L':');
  // For "3:1" the first number is read from the front of the argument and the second after its
  // colon; with no second number given, 0 is passed.
  MoveMedleyItem(LeadingInt(arg), colon == std::wstring::npos ? 0 : LeadingInt(std::wstring_view(arg).substr(colon + 1)));
  PostMedley();
}

// "MEDLEY_SET:" + index + ":" + field letter + ":" + value; without both colons nothing changes.
void HandleMedleySet(const std::wstring& m) {
  const std::wstring arg = ArgOf(m);
  const size_t first = arg.find(L':');
  const size_t second = first == std::wstring::npos ? first : arg.find(L':', first + 1);
  if (second != std::wstring::npos) {
    // An empty field, as in "2::5", is passed on as a zero character rather than taking the colon
    // for the letter.
    const wchar_t field = first + 1 < second ? arg[first + 1] : L'\0';
    SetMedleyItemField(LeadingInt(arg), field, LeadingInt(std::wstring_view(arg).substr(second + 1)));
  }
  PostMedley();
}

void HandleMedleySave(const std::wstring& m) {
  // An empty list is turned away before SaveMedleyFile, so it can't replace a saved medley.
  if (Medley.MedleyList.empty()) {
    ShowPageBadge(L"담긴 곡이 없습니다 - 재생 중 ALT+[ / ALT+] 로 먼저 찍어주세요");
    return;
  }
  if (SaveMedleyFile(ArgOf(m)))
    ShowPageBadge(L"메들리 저장: " + Medley.MedleyName + L" (" + Count() + L"곡)");
  else
    ShowPageBadge(L"저장하지 못했습니다 - 이름을 확인해 주세요");
  PostMedley();
}

void HandleMedleyLoad(const std::wstring& m) {
  std::wstring why;
  if (LoadMedleyFile(ArgOf(m), &why)) {
    ShowPageBadge(L"불러왔습니다: " + Medley.MedleyName);
  } else {
    // The list that was loaded stays; the operator hears which file and why.
    const std::wstring name = SanitizeMedleyName(ArgOf(m));
    DebugLog(L"[메들리] 불러오지 않음 - 목록은 그대로: " + name + L" - " + why);
    ShowPageBadge(L"불러오지 못했습니다 - " + name + L": " + why + L" 목록은 그대로입니다.");
  }
  PostMedley();
}

void HandleMedleyDelFile(const std::wstring& m) {
  const MedleyDeletion done = DeleteMedleyFile(ArgOf(m));
  switch (done.result) {
    case MedleyDeletion::Result::kDeleted:
      ShowPageBadge(L"삭제했습니다: " + done.name);
      break;
    case MedleyDeletion::Result::kNoSuchMedley:
      // The name may be empty here, and the message then leaves it out.
      ShowPageBadge(done.name.empty() ? std::wstring(L"삭제할 메들리가 없습니다")
                                      : L"삭제할 메들리가 없습니다: " + done.name);
      break;
    case MedleyDeletion::Result::kFailed:
      ShowPageNotice(L"메들리를 삭제하지 못했습니다: " + done.name + L" (" + SystemErrorText(done.error) + L")");
      break;
  }
  PostMedley();
}

void HandleMedleyStart(const std::wstring&) { StartMedley(); }

void HandleMedleyStopMode(const std::wstring&) {
  SongEndAnswered();
  StopMedleyMode();
}

void HandleSetKeepAdjust(const std::wstring& m) {
  const bool keep = LeadingInt(ArgOf(m)) != 0;
  Settings.keepAdjust = keep ? 1 : 0;
  // Switching off also clears the key carried so far.
  if (!keep) PlaybackState.SongBaseKey = 0;
  SaveAppSettings();
  ShowPageBadge(keep ? L"음정 조정값 유지 - 음정을 다음 곡에 이어 씁니다 (템포는 템포락일 때만 유지)"
                     : L"음정 조정값 초기화 - 곡마다 원래 음정으로 시작합니다");
  DebugLog(L"[조정] 조정값 유지 = " + std::to_wstring(keep ? 1 : 0));
}
