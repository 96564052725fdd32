#pragma once
// Files handed to the pages as data (pictures, fonts): read and encoded on a worker so that the
// window thread stays free for the page, delivered on the window thread as calls whose arguments
// the pages parse as data, and refused with the operator told when they pass their limit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/data_urls.h"

// Runs `work` on a worker thread (here when no thread can be started); the work hands its result
// to the window thread with plat::PostWindowTask.
void RunOffWindowThread(std::function<void()> work);

// Window thread: calls the page function with the JSON arguments on the main page, then on the
// customer page; both frames share the one text.
void CallOnPages(std::string_view function, const std::shared_ptr<const std::string>& arguments);

// Builds a page call's arguments from a file on a worker (`build` puts them into its argument),
// then on the window thread: a file over `limit` is refused (SayFileTooLarge with `what` and
// `name`), and `done` gets the result with the arguments (empty unless the result is kOk).
using PageFileBuild = std::function<PageFileRead(std::string& json)>;
using PageFileDone = std::function<void(const PageFileRead& read, const std::shared_ptr<const std::string>& json)>;
void SendFileOffWindowThread(PageFileBuild build, std::wstring what, std::wstring name, uint64_t limit,
                             PageFileDone done);

// Window thread: a file refused for its size. The operator is told once per run and file (its
// name and size, in the badge and the log); a later refusal of the same file is only logged.
void SayFileTooLarge(std::wstring_view what, std::wstring_view name, uint64_t size, uint64_t limit);
