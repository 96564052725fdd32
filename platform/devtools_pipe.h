#pragma once
// The browser's DevTools protocol over --remote-debugging-pipe: the browser reads commands on its
// descriptor 3 and writes answers and events on its descriptor 4, each message one JSON object
// ended by a NUL byte. Here: splitting what the browser writes into messages, and writing one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plat {

class DevToolsInbox {
 public:
  // A message longer than this is dropped whole: no answer or event the program waits for comes
  // near it, and a browser that writes without end must not fill the memory.
  static constexpr size_t kMaxMessageBytes = 8u << 20;

  explicit DevToolsInbox(size_t maxMessageBytes = kMaxMessageBytes) : max_(maxMessageBytes) {}

  void Append(std::string_view bytes);
  // The next whole message that is a JSON object; what is not (cut, not JSON, an array) is skipped
  // and counted. Nothing while no whole message waits.
  std::optional<nlohmann::json> Next();

  uint64_t Dropped() const { return dropped_; }  // too long, or not a JSON object
  size_t Waiting() const { return text_.size(); }  // bytes of the unfinished message

 private:
  size_t max_;
  std::string text_;      // bytes of messages not yet taken
  bool skipping_ = false;  // the message in progress is over the limit: dropped up to its NUL
  uint64_t dropped_ = 0;
};

// Writes one message, whole, to the browser's command descriptor (EINTR and short writes taken);
// false when the browser has gone.
bool WriteDevToolsMessage(int fd, const nlohmann::json& message);

}  // namespace plat
