#include "ui/page_files.h"

#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "platform/message_loop.h"
#include "ui/data_urls.h"
#include "ui/page_host.h"

void RunOffWindowThread(std::function<void()> work) {
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    work();  // no thread to be had: here, as before
  }
}

void SendFileOffWindowThread(PageFileBuild build, std::wstring what, std::wstring name, uint64_t limit,
                             PageFileDone done) {
  RunOffWindowThread([build = std::move(build), what = std::move(what), name = std::move(name), limit,
                      done = std::move(done)] {
    std::string json;
    const PageFileRead read = build(json);
    auto arguments = std::make_shared<const std::string>(std::move(json));
    plat::PostWindowTask([what, name, limit, done, read, arguments] {
      if (read.result == PageFileResult::kTooLarge) SayFileTooLarge(what, name, read.size, limit);
      done(read, arguments);
    });
  });
}

void CallOnPages(std::string_view function, const std::shared_ptr<const std::string>& arguments) {
  for (PageView* view : {PageHost.MainPageView.get(), PageHost.CustomerPageView.get()})
    if (view) view->CallWithArguments(function, arguments);
}

void SayFileTooLarge(std::wstring_view what, std::wstring_view name, uint64_t size, uint64_t limit) {
  static std::set<std::pair<std::wstring, uint64_t>> told;  // window thread
  const std::wstring text = TooLargeForPageText(what, name, size, limit);
  if (told.emplace(std::wstring(name), size).second) ShowPageNotice(text);
  else DebugLog(text);
}
