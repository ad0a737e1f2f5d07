/*
 * Turns a system error into one line of text. The raw reason first loses its closing marks, then
 * any insert such as "%1" is filled, with a path or with "the file"; a reason without an insert
 * gets the path appended, or stays as it is when there is no subject.
 */
#include "os/error_text.hpp"

#include "base/paths.hpp"

namespace carrowind {

std::string without_closing_marks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

namespace {

// The length of FormatMessage's insert at `at` ("%1" to "%99", with an optional "!format!"), or 0.
std::size_t insert_length(const std::string& text, std::size_t at) {
  std::size_t end = at + 1;
  // At most two digits count, so "%123" is the insert "%12" followed by "3".
  while (end < text.size() && end < at + 3 && text[end] >= '0' && text[end] <= '9') {
    ++end;
  }
  if (end == at + 1 || text[at + 1] == '0') {
    return 0;
  }
  // In "%1!s!" the format runs to the second mark, giving a length of 5; without a closing mark
  // only "%1" counts.
  if (end < text.size() && text[end] == '!') {
    const std::size_t closing = text.find('!', end + 1);
    if (closing != std::string::npos) {
      end = closing + 1;
    }
  }
  return end - at;
}

std::string with_inserts(const std::string& text, const std::string& subject, bool& replaced) {
  std::string result;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = text[at] == '%' ? insert_length(text, at) : 0;
    if (length == 0) {
      result += text[at++];
      continue;
    }
    // The subject goes straight to the result and is not scanned again, so a path containing "%1"
    // stays intact.
    result += subject;
    replaced = true;
    at += length;
  }
  return result;
}

}  // namespace

std::string reason_about(const std::string& reason, const std::string& subject) {
  bool replaced = false;
  std::string text = with_inserts(reason, subject, replaced);
  return replaced ? text : reason + ": " + subject;
}

std::string reason_without_subject(const std::string& reason) {
  bool replaced = false;
  std::string text = with_inserts(reason, "the file", replaced);
  // Capitalised only where the insert itself opened the sentence.
  if (replaced && text.starts_with("the file") && !reason.starts_with("the file")) {
    text[0] = 'T';
  }
  return text;
}

std::string error_text(const std::error_code& error) {
  return reason_without_subject(without_closing_marks(system_reason(error)));
}

std::string os_error_text(const std::error_code& error, const std::filesystem::path& path) {
  return reason_about(without_closing_marks(system_reason(error)), native_path_text(path));
}

}  // namespace carrowind
