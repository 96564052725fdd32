// libFuzzer target: what a browser writes on its DevTools pipe, in pieces of any size, never
// crashes or hangs the inbox or the page's keeper, the inbox never holds more than its limit, and
// whatever the keeper answers is a command with a method.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/devtools_pipe.h"
#include "platform/page_keeper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  plat::DevToolsInbox inbox(4096);
  plat::PageKeeper keeper("http://127.0.0.1:1", "about:blank");
  std::vector<plat::BrowserPageReport> reports;
  keeper.Start();
  int64_t now = 0;
  // The first byte sets the size of the pieces the bytes arrive in.
  const size_t piece = size ? 1 + static_cast<unsigned char>(bytes[0]) % 64 : 1;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    inbox.Append(bytes.substr(at, piece));
    if (inbox.Waiting() > 4096 + 1) __builtin_trap();
    while (auto message = inbox.Next()) {
      for (const auto& command : keeper.OnMessage(*message, now += 7000, reports))
        if (!command.contains("method") || !command["method"].is_string()) __builtin_trap();
    }
  }
  for (const auto& command : keeper.FocusPage())
    if (command["method"] != "Page.bringToFront") __builtin_trap();
  return 0;
}
