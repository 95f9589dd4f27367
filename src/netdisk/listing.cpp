/*
 * Builds the /api/list queries for the Netdisk and reads their replies into NetdiskEntry values.
 * Every listing request goes through GetListing, with the caller's cookies and a 5 s timeout.
 * ListFolderPage retries until the success marker appears and writes an error line when it never
 * does. The tree path uses ListTreeRoot and ListTreeNodePage, whose replies Classify maps to
 * outcomes. ListTreeFolder walks a folder's pages until one comes back short, handing each page's
 * entries to the caller.
 */
#include "netdisk/listing.h"

#include "core/app_state.h"
#include "core/platform.h"
#include "json/json_doc.h"
#include "net/http.h"
#include "netdisk/conventions.h"
#include "util/codepage.h"
#include "util/escapes.h"
#include "util/text.h"

namespace pansift {
namespace {

constexpr int kListingTimeoutSeconds = 5;
constexpr int kFolderPageAttempts = 10;
constexpr std::chrono::milliseconds kFolderPageWait{500};

const char kSuccessMarker[] = "{\"errno\":0,";

HttpResponse GetListing(AppState& app, const std::string& cookies,
                        const std::string& pathAndQuery) {
  HttpRequest request;
  request.url = NetdiskUrl(app, pathAndQuery);
  request.cookies = cookies;
  request.timeoutSeconds = kListingTimeoutSeconds;
  return SendRequest(request);
}

// The tests run in this order. The cookie error -6 is looked for only when cookiesCanBeInvalid is
// set, then -9 as a vanished folder, then the success marker. The transfer error text is kept
// whatever the outcome.
TreeListing Classify(HttpResponse response, bool cookiesCanBeInvalid) {
  std::string reply = std::move(response.body);
  TreeListing listing;
  listing.error = std::move(response.error);
  if (cookiesCanBeInvalid && FindText(reply, "{\"errno\":-6,") > 0) {
    listing.outcome = ListingOutcome::kCookiesInvalid;
  } else if (FindText(reply, "{\"errno\":-9,") > 0) {
    listing.outcome = ListingOutcome::kFolderGone;
  } else if (FindText(reply, kSuccessMarker) < 0) {
    listing.outcome = ListingOutcome::kFailed;
  } else {
    listing.outcome = ListingOutcome::kSuccess;
  }
  listing.reply = std::move(reply);
  return listing;
}

}  // namespace

std::vector<NetdiskEntry> ReadEntries(std::string_view reply) {
  std::vector<NetdiskEntry> entries;
  JsonDoc doc;
  // A reply that does not parse gives no entries, just as an empty list does.
  if (!doc.parse(reply)) return entries;
  int count = doc.count("list");
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string prefix = "list[" + std::to_string(i) + "].";
    NetdiskEntry entry;
    // Names in the form whose escapes decode to exactly the service's characters.
    entry.serverFilename = UnicodeToEscapedLocal(doc.getUnicode(prefix + "server_filename"));
    // isdir is true only for the text "1". size, fs_id and server_mtime are kept as the reply's
    // text, with no conversion.
    entry.isdir = doc.getText(prefix + "isdir") == "1";
    entry.path = UnicodeToEscapedLocal(doc.getUnicode(prefix + "path"));
    entry.size = doc.getText(prefix + "size");
    entry.fsId = doc.getText(prefix + "fs_id");
    entry.serverMtime = doc.getText(prefix + "server_mtime");
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string FolderPathToDir(std::string_view storedPath) {
  std::string decoded = DecodeEntities(storedPath);
  return UrlEncodeBytes(UnicodeToUtf8(DecodeUnicodeEscapes(decoded)), true);
}

// Each name gets a "%2F" before it: {u"a", u"b"} gives "%2Fa%2Fb". An empty list gives "", not the
// root's "%2F".
std::string TreeNamesToDir(const std::vector<std::u16string>& namesTopDown) {
  std::string dir;
  for (const std::u16string& name : namesTopDown) {
    dir += "%2F";
    dir += UrlEncodeBytes(UnicodeToUtf8(name), true);
  }
  return dir;
}

namespace {

// The part every form shares, up to the dir value.
std::string ListHead(const ListingOrder& order, int page, int pageSize, std::string_view dir) {
  // order and desc go in as given, and dir must already be percent-encoded; nothing here encodes
  // any of them.
  return "/api/list?order=" + order.order + "&desc=" + order.desc +
         "&showempty=0&web=1&page=" + std::to_string(page) + "&num=" + std::to_string(pageSize) +
         "&dir=" + std::string(dir);
}

}  // namespace

std::string ListFolderPageUrl(const ListingOrder& order, int page, std::string_view dir) {
  return ListHead(order, page, kFolderPageSize, dir) + kListTailTime;
}

std::string ListTreeRootUrl(const ListingOrder& order) {
  return ListHead(order, 1, kTreeRootPageSize, "%2F") + kListTailRoot;
}

std::string ListTreeNodePageUrl(const ListingOrder& order, std::string_view dir, int page) {
  // Only the order "name" takes the name tail; every other order uses the time tail.
  return ListHead(order, page, kFolderPageSize, dir) +
         (order.order == "name" ? kListTailName : kListTailTime);
}

std::string ListFolderPage(AppState& app, const Credentials& account, const ListingOrder& order,
                           std::string_view storedPath, int page, std::string_view depthText) {
  const std::string dir = FolderPathToDir(storedPath);
  // Pages below 1 are asked for as page 1.
  if (page < 1) page = 1;
  HttpResponse response;
  // Up to 10 attempts, each of at most 5 s followed by a 500 ms wait, so a folder that never
  // answers holds the caller for about 55 s.
  for (int attempt = 0; attempt < kFolderPageAttempts; ++attempt) {
    response = GetListing(app, account.cookies, ListFolderPageUrl(order, page, dir));
    if (FindText(response.body, kSuccessMarker) > 0) return response.body;
    ProcessEvents(app.platform);
    WaitPumping(app.platform, kFolderPageWait);
  }
  // Without a reply, the line says why none came.
  const std::string last =
      response.failure == TransferFailure::kNone ? response.body : Utf8ToLocal(response.error);
  // The error line is the stored path, the depth text and the last reply or error, joined by
  // "----". The empty return tells the caller that the page failed.
  AppendErrorLine(app, std::string(storedPath) + "----" + std::string(depthText) + "----" + last);
  return {};
}

TreeListing ListTreeRoot(AppState& app, const std::string& cookies, const ListingOrder& order) {
  // The root listing is the only one whose -6 reply is reported as invalid cookies.
  return Classify(GetListing(app, cookies, ListTreeRootUrl(order)), true);
}

TreeListing ListTreeNodePage(AppState& app, const std::string& cookies, const ListingOrder& order,
                             std::string_view dir, int page) {
  const std::string url = ListTreeNodePageUrl(order, dir, page);
  HttpResponse response = GetListing(app, cookies, url);
  // A node page is asked for a second time only when the first body is empty. Any non-empty reply,
  // failure or not, goes straight to Classify.
  if (response.body.empty()) response = GetListing(app, cookies, url);
  return Classify(std::move(response), false);
}

TreeListing ListTreeFolder(
    AppState& app, const std::string& cookies, const ListingOrder& order, std::string_view dir,
    const std::function<void(int page)>& beforePage,
    const std::function<void(std::vector<NetdiskEntry>& entries)>& takePage) {
  for (int page = 1;; ++page) {
    // beforePage runs with the 1-based page number before that page's request.
    if (beforePage) beforePage(page);
    TreeListing listing = ListTreeNodePage(app, cookies, order, dir, page);
    // A page that is not a success ends the walk with that page's listing. The pages already
    // handed to takePage stay with the caller.
    if (listing.outcome != ListingOutcome::kSuccess) return listing;
    std::vector<NetdiskEntry> entries = ReadEntries(listing.reply);
    // Fullness is measured before takePage, which gets the entries by reference and may move them
    // out.
    const bool full = entries.size() >= static_cast<size_t>(kFolderPageSize);
    takePage(entries);
    // A full page may be followed by another.
    if (!full) return listing;
  }
}

}  // namespace pansift
