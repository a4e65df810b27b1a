/*
 * Trims, upper-cases and splits protocol text into integers, working byte by byte on ASCII.
 */
#include "common/text.h"

#include <cerrno>
#include <cstdlib>

namespace varnix {
namespace {

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n'; }

}  // namespace

std::string trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_trimmed(text[begin])) ++begin;
  while (end > begin && is_trimmed(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

void upper_case_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::vector<std::int64_t> split_to_integers(std::string_view text, std::string_view delimiters) {
  std::vector<std::int64_t> values;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Delimiters are skipped before each token, so runs of them and leading or trailing ones give
    // no empty tokens: ",,5,,6," gives 5 and 6.
    pos = text.find_first_not_of(delimiters, pos);
    if (pos == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, pos);
    if (end == std::string_view::npos) end = text.size();
    std::string token(text.substr(pos, end - pos));
    char* stop = nullptr;
    errno = 0;
    // strtoll skips leading blanks and stops at the first non-digit, so "5x" gives 5. A value out
    // of range saturates to LLONG_MAX or LLONG_MIN.
    long long value = std::strtoll(token.c_str(), &stop, 10);
    // A token with no leading number ends the whole list, so "5,x,7" gives only 5.
    if (stop == token.c_str()) break;
    values.push_back(static_cast<std::int64_t>(value));
    pos = end;
  }
  return values;
}

}  // namespace varnix
