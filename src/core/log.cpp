/*
 * Keeps the log pane's and the status bar's text, each under its own mutex, and notifies observers
 * after releasing that mutex. Log lines get a time stamp, and both log and status text pass
 * through HideLoginCookies. HideLoginCookies reads each whole name that starts at a word boundary
 * and masks the value after "=" when the name, ignoring case, is one of the login cookies.
 * ReportWorkerFailure builds one message and puts it in both places.
 */
#include "core/log.h"

#include <algorithm>
#include <ctime>

#include "core/app_state.h"
#include "util/ascii.h"
#include "util/codepage.h"
#include "util/text.h"
#include "util/time.h"

namespace pansift {

void LogPane::append(const std::string& text, std::string exactUtf8) {
  {
    std::lock_guard lock(mutex_);
    text_ += text;
    // Only '\n' is counted, so the CR of CR LF does not add a line.
    lines_ += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    // Trimmed a tenth at a time, not at every line: the front of the text moves
    // once per thousand lines.
    if (lines_ > kLogPaneLines + kLogPaneLines / 10) {
      size_t cut = 0;
      // Each step moves cut past one more line feed until kLogPaneLines lines remain. At 11001
      // lines, the first 1001 are dropped. find always succeeds because lines_ counts line feeds
      // in text_.
      for (; lines_ > kLogPaneLines; --lines_) cut = text_.find('\n', cut) + 1;
      text_.erase(0, cut);
    }
  }
  // Observers are notified outside the non-recursive mutex, so an observer that calls text() does
  // not deadlock.
  notify(LogAppended{text, std::move(exactUtf8)});
}

std::string LogPane::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void StatusBar::set(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    text_ = text;
  }
  // Observers are notified after the mutex is released, as in append.
  notify(StatusChanged{text});
}

std::string StatusBar::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

namespace {

// The cookies that carry a login of the service.
constexpr std::string_view kLoginCookies[] = {"BDUSS",  "BDUSS_BFESS", "STOKEN",       "PTOKEN",
                                              "PANPSC", "BAIDUID",     "BAIDUID_BFESS"};

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsValueEnd(char c) {
  return c == ';' || c == ' ' || c == '"' || c == '\'' || c == '&' || c == ',' || c == '\r' ||
         c == '\n' || c == '\t' || c == '<' || c == '\\';
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only a is uppercased, so b must already be uppercase, as every name in kLoginCookies is.
    if (AsciiUpper(a[i]) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string HideLoginCookies(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    // A name begins only at a name character that follows a non-name character, so "XBDUSS=" is
    // read as the whole name XBDUSS, which is not masked.
    if (!IsNameChar(text[pos]) || (pos > 0 && IsNameChar(text[pos - 1]))) {
      out += text[pos++];
      continue;
    }
    size_t end = pos;
    while (end < text.size() && IsNameChar(text[end])) ++end;
    std::string_view name = text.substr(pos, end - pos);
    out.append(name);
    pos = end;
    // A name without "=" right after it is copied unchanged.
    if (pos >= text.size() || text[pos] != '=') continue;
    bool login = false;
    for (std::string_view cookie : kLoginCookies) login = login || SameIgnoringCase(name, cookie);
    if (!login) continue;
    out += '=';
    size_t valueEnd = pos + 1;
    while (valueEnd < text.size() && !IsValueEnd(text[valueEnd])) ++valueEnd;
    // An empty value stays empty rather than becoming "***".
    if (valueEnd > pos + 1) out += "***";
    pos = valueEnd;
  }
  return out;
}

void AppendLog(AppState& app, std::string_view message) {
  AppendLog(app, message, {});
}

void AppendLog(AppState& app, std::string_view message, std::string_view exactUtf8) {
  static const std::string kDeleteMarker = L8("文件删除");
  const std::string stamp =
      FormatLocalTime(std::time(nullptr), TimeStyle::kDashes, TimeParts::kTime) + ' ';
  // A delete's line is followed by an empty one.
  const std::string end = FindText(message, kDeleteMarker) > 0 ? "\r\n\r\n" : "\r\n";
  std::string line = stamp + HideLoginCookies(message) + end;
  std::string exact;
  // The stamp is converted to UTF-8 so the exact copy matches the local-text line, and the copy is
  // built only when one is given.
  if (!exactUtf8.empty()) exact = LocalToUtf8(stamp) + HideLoginCookies(exactUtf8) + end;
  // Holding logLock across the append keeps concurrent callers' lines in the same order as their
  // notifications.
  std::lock_guard lock(app.logLock);
  app.log.append(line, std::move(exact));
}

void SetStatus(AppState& app, std::string_view text) {
  std::string shown = HideLoginCookies(text);
  std::lock_guard lock(app.logLock);
  app.status.set(shown);
}

void ReportWorkerFailure(AppState& app, std::string_view name, std::string_view what) {
  // what() is the library's text, usually ASCII; UTF-8 is shown as such, anything else as it came.
  std::string reason = IsValidUtf8(what) ? Utf8ToLocal(what) : std::string(what);
  std::string text = L8("后台任务");
  if (!name.empty()) text += L8("“") + L8(name) + L8("”");
  text += L8("出错，已中止：") + reason;
  AppendLog(app, text);
  SetStatus(app, text);
}

}  // namespace pansift
