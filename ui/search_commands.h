#pragma once
// Program side of the commands the search panel, the reservation queue, the history and the
// favourites post. Window thread.
#include <string>

// "HISTORY_SAVE:" + text: the whole history.log content.
void HandleHistorySave(const std::wstring& message);
// "HISTORY_HOLDS:" + singing: the page's list holds the program's entries up to that singing.
void HandleHistoryHolds(const std::wstring& message);
// "HISTORY_TOOK_OUT:" + singing: the operator took out the entry of that singing.
void HandleHistoryTookOut(const std::wstring& message);
// "SINGING_NAME:" + singing + ":" + name: a performer name entered for the singing on screen, kept
// by the program for that singing's history entry. A bad command is logged and changes nothing.
void HandleSingingName(const std::wstring& message);
// "FAV_SAVE:" + text: the whole favorites.log content.
void HandleFavSave(const std::wstring& message);
// "RESV_SAVE:" + text: the whole reservation queue, kept for the next page load of the run.
void HandleReservationSave(const std::wstring& message);
// "DUMP_SONG:" + number: what the program knows of the song, to the debug log.
void HandleDumpSong(const std::wstring& message);
// "SWITCH_TO_KOREAN_IME": logged; the page composes Hangul itself.
void HandleSwitchToKoreanIme(const std::wstring& message);
