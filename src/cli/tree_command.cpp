/*
 * Opens an account and walks to a folder as double-clicks in the window do, and implements the
 * tree command. OpenAccount turns a name into a row, and OpenAccountRow makes that row the
 * operating account and refreshes its root. FindNode then lists each folder along the path in the
 * window's tree, matching child names exactly. Tree lists the folder it finds through the paged
 * listing, recursing into subfolders as far as the depth allows, and writes lines or one JSON
 * document. The exit code is usage for a missing folder, no-account for rejected cookies, and
 * service for other failures.
 */
#include "cli/tree_command.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <vector>

#include "accounts/account_actions.h"
#include "cli/json_out.h"
#include "cli/session.h"
#include "netdisk/conventions.h"
#include "netdisk/listing.h"
#include "tree/tree_operations.h"
#include "util/codepage.h"
#include "util/escapes.h"

namespace pansift::cli {
namespace {

// Whether a node's text names `name`: the tree shows names exactly as the service
// lists them.
bool NodeNamed(const TreeNode& node, const std::u16string& name) {
  // The comparison is exact: no case folding and no escape decoding.
  return node.text == name;
}

// Lists a folder node that has not been listed yet.
int ListNode(Session& s, NodeId id) {
  FolderTree& tree = s.window().tree();
  std::optional<TreeNode> node = tree.node(id);
  // A missing node, a file, or a folder that already has children or is expanded is left as it is,
  // so walking the same path again does not list it again.
  if (!node || node->value == kNodeFile || !node->children.empty() || node->expanded)
    return kExitDone;
  // kCookiesInvalid and kFailed fall through to the generic failure below.
  switch (ListOrFoldNode(s.app(), s.form(), tree, id)) {
    case ListingOutcome::kSuccess:
      return kExitDone;
    case ListingOutcome::kFolderGone:
      Complain(s.console(), "the folder " + UnicodeToUtf8(tree.netdiskPath(id)) + " is gone");
      return kExitUsage;
    case ListingOutcome::kCookiesInvalid:
    case ListingOutcome::kFailed:
      break;
  }
  Complain(s.console(), "listing " + UnicodeToUtf8(tree.netdiskPath(id)) + " failed");
  return kExitService;
}

// The dir value of a Netdisk folder path, as the tree's node listing sends it.
std::string DirOf(const std::u16string& path) {
  std::vector<std::u16string> names;
  // Running to start == size visits the part after the last slash, and the slash position is
  // clamped to size when find returns npos. Empty parts are dropped, e.g. "/a//b/" gives {a, b},
  // and "/" gives the encoded root "%2F".
  for (size_t start = 0; start <= path.size();) {
    size_t slash = std::min(path.find(u'/', start), path.size());
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return names.empty() ? std::string("%2F") : TreeNamesToDir(names);
}

// Every entry of the folder at `path`, page by page, as the tree's node listing asks
// for them (the window's sort order); their size, time and fs_id come with them.
int ListEntries(Session& s, const std::u16string& path, std::vector<NetdiskEntry>& entries) {
  // The cookies are read once, so every page of this listing goes out as the same account.
  const std::string cookies = s.app().operatingAccount.get().cookies;
  const ListingOrder order = ReadSortOrder(s.form());
  const std::string dir = DirOf(path);
  // The vector is cleared so it holds only this folder's entries, whatever the caller passed in.
  entries.clear();
  TreeListing listing = ListTreeFolder(
      s.app(), cookies, order, dir, nullptr, [&entries](std::vector<NetdiskEntry>& more) {
        entries.insert(entries.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
      });
  if (listing.outcome == ListingOutcome::kFolderGone) {
    Complain(s.console(), "the folder " + UnicodeToUtf8(path) + " is gone");
    return kExitUsage;
  }
  if (listing.outcome != ListingOutcome::kSuccess) {
    // The service's reply, converted from local text, is preferred, and the transfer error is used
    // when there is no reply.
    const std::string why = listing.reply.empty() ? listing.error : LocalToUtf8(listing.reply);
    Complain(s.console(), "listing " + UnicodeToUtf8(path) + " failed: " + why);
    return kExitService;
  }
  return kExitDone;
}

long long NumberOf(const std::string& digits) {
  // Text that is empty or not a number gives 0.
  return std::strtoll(digits.c_str(), nullptr, 10);
}

// Lists the folder at `path` and, while `levels` allows (0: no limit), the folders
// below it, each folder's entries right after it. `shown` is the folder's path as
// the text output names it, relative to the listed folder ("" for that one).
int ListTree(Session& s, const std::u16string& path, const std::string& shown, int levels,
             bool json, JsonArray& out) {
  std::vector<NetdiskEntry> entries;
  if (int code = ListEntries(s, path, entries); code != kExitDone) return code;
  for (const NetdiskEntry& entry : entries) {
    const std::string name = DecodeUnicodeEscapesUtf8(entry.serverFilename);
    const std::u16string entryPath = DecodeUnicodeEscapes(entry.path);
    // For example, shown "docs/" and name "a.txt" give "docs/a.txt".
    const std::string relative = shown + name;
    if (json) {
      JsonObject object;
      object.add("name", name);
      object.add("folder", entry.isdir);
      object.add("fs_id", entry.fsId);
      object.add("path", UnicodeToUtf8(entryPath));
      object.add("size", NumberOf(entry.size));
      object.add("mtime", NumberOf(entry.serverMtime));
      object.add("isdir", entry.isdir);
      out.add(object);
    } else {
      s.io().out << TerminalText(relative) << (entry.isdir ? "/" : "") << '\n';
    }
    // levels 1 stops here, 0 means no limit and stays 0, and higher values count down: 3 lists
    // this folder and two levels below it.
    if (entry.isdir && levels != 1) {
      // The first failure ends the whole listing, and lines already written stay on stdout.
      if (int code = ListTree(s, entryPath, relative + "/", levels > 1 ? levels - 1 : 0, json, out);
          code != kExitDone)
        return code;
    }
  }
  return kExitDone;
}

}  // namespace

int OpenAccountRow(Session& s, int row) {
  // The row is selected first, as a click does, and then the switch is made.
  s.accounts().setSelectedRow(row);
  if (!SwitchOperatingAccount(s.app(), s.accounts())) return kExitNoAccount;
  // kNoAccount and kInvalid are both reported as rejected cookies, and kFailed and kSuperseded
  // fall through to the generic service failure.
  switch (RefreshRootTree(s.app(), s.form(), s.accounts(), s.window().tree())) {
    case RefreshOutcome::kListed:
      return kExitDone;
    case RefreshOutcome::kNoAccount:
    case RefreshOutcome::kInvalid:
      Complain(s.console(), "the service does not accept the cookies of " +
                                DecodeUnicodeEscapesUtf8(s.app().operatingAccount.get().userName));
      return kExitNoAccount;
    case RefreshOutcome::kUnreachable:
      Complain(s.console(), Unreachable(s));
      return kExitService;
    case RefreshOutcome::kFailed:
    case RefreshOutcome::kSuperseded:
      break;
  }
  Complain(s.console(), "the netdisk service failed (" + s.app().origins.netdisk + ")");
  return kExitService;
}

int OpenAccount(Session& s, const std::string& name) {
  const int row = s.accountRow(name);
  // A negative row means accountRow has already said why, so only its exit code is returned.
  return row < 0 ? ExitOfAccountRow(row) : OpenAccountRow(s, row);
}

int FindNode(Session& s, const std::string& pathUtf8, NodeId& found) {
  FolderTree& tree = s.window().tree();
  NodeId id = tree.root();
  // Split by bytes: "/" never occurs inside a UTF-8 character.
  for (size_t start = 0; start <= pathUtf8.size();) {
    size_t slash = std::min(pathUtf8.find('/', start), pathUtf8.size());
    std::string part = pathUtf8.substr(start, slash - start);
    start = slash + 1;
    // Empty parts are skipped, so "", "/" and "//" all end at the root.
    if (part.empty()) continue;
    // The current folder is listed before its children are searched. A file is not listed, has no
    // children, and so ends as "no such folder".
    if (int code = ListNode(s, id); code != kExitDone) return code;
    std::u16string name = Utf8ToUnicode(part);
    NodeId next = kNoNode;
    // The first child with a matching name wins.
    for (NodeId child : tree.children(id)) {
      std::optional<TreeNode> node = tree.node(child);
      if (node && NodeNamed(*node, name)) {
        next = child;
        break;
      }
    }
    if (next == kNoNode) {
      Complain(s.console(), "no such folder: " + pathUtf8);
      return kExitUsage;
    }
    id = next;
  }
  // found is set only on success.
  found = id;
  return kExitDone;
}

int Tree(Session& s, const std::string& account, const TreeOptions& options) {
  if (int code = OpenAccount(s, account); code != kExitDone) return code;
  NodeId id = kNoNode;
  if (int code = FindNode(s, options.path, id); code != kExitDone) return code;
  FolderTree& tree = s.window().tree();
  std::optional<TreeNode> node = tree.node(id);
  // The last part of the path may match a file, so a file is refused here.
  if (node && node->value == kNodeFile) {
    Complain(s.console(), "not a folder: " + options.path);
    return kExitUsage;
  }
  // The folder is listed again by its Netdisk path, not read from the tree's children, so that
  // size, time and fs_id come with each entry.
  const std::u16string folder = tree.netdiskPath(id);
  // A plain tree lists one level. --recursive without a depth, or with depth 0, gives 0, which
  // means no limit.
  const int levels = options.recursive ? options.depth.value_or(0) : 1;
  JsonArray entries;
  if (int code = ListTree(s, folder, "", levels, options.json, entries); code != kExitDone)
    return code;
  if (options.json) {
    JsonObject result;
    result.add("folder", UnicodeToUtf8(folder));
    // addRaw inserts the array's already serialized text.
    result.addRaw("entries", entries.text());
    s.io().out << result.text() << '\n';
  }
  return kExitDone;
}

}  // namespace pansift::cli
