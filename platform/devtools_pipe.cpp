/*
 * Splits a byte stream into NUL-ended JSON messages and writes messages in the same form. Append
 * collects pieces of any size in text_, and Next takes whole messages from its front, oldest
 * first.
 */
#include "platform/devtools_pipe.h"

#include <cerrno>
#include <unistd.h>

namespace plat {

void DevToolsInbox::Append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (skipping_) {
      const size_t nul = bytes.find('\0');
      if (nul == std::string_view::npos) return;
      skipping_ = false;
      bytes.remove_prefix(nul + 1);
      continue;
    }
    // The unfinished message at the end may grow only up to the limit.
    const size_t lastNul = text_.rfind('\0');
    // Bytes after the last NUL: with {} NUL {"a held, the last NUL is at 2 and open is 6 - 3 = 3.
    const size_t open = text_.size() - (lastNul == std::string::npos ? 0 : lastNul + 1);
    const size_t nul = bytes.find('\0');
    const size_t add = nul == std::string_view::npos ? bytes.size() : nul;
    if (open + add > max_) {
      // Cuts only the unfinished message; whole ones before it stay for Next. The next turn then
      // skips the rest.
      text_.resize(lastNul == std::string::npos ? 0 : lastNul + 1);
      ++dropped_;
      skipping_ = true;
      continue;
    }
    text_.append(bytes.substr(0, nul == std::string_view::npos ? add : nul + 1));
    if (nul == std::string_view::npos) return;
    bytes.remove_prefix(nul + 1);
  }
}

std::optional<nlohmann::json> DevToolsInbox::Next() {
  size_t from = 0;
  std::optional<nlohmann::json> found;
  while (!found) {
    const size_t nul = text_.find('\0', from);
    if (nul == std::string::npos) break;
    // The false turns exceptions off, so bad JSON comes back as a discarded value.
    nlohmann::json message = nlohmann::json::parse(std::string_view(text_).substr(from, nul - from), nullptr, false);
    if (!message.is_discarded() && message.is_object()) {
      found = std::move(message);
    } else {
      ++dropped_;
    }
    from = nul + 1;
  }
  // Removes the message taken and those skipped before it in one go.
  text_.erase(0, from);
  return found;
}

bool WriteDevToolsMessage(int fd, const nlohmann::json& message) {
  // Invalid UTF-8 in a string is replaced, where the default handler would throw.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace plat
