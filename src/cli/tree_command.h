// pansift-cli tree, and the way every command finds a folder: the operating
// account's root listed as a double-click on its row does, then the folders along
// a path opened as double-clicks on them do.
#pragma once

#include <optional>
#include <string>

#include "tree/folder_tree.h"

namespace pansift::cli {

class Session;

/// Makes the chosen account the operating one and lists its root, as a double-click
/// on its row does. kExitDone when the root folder is in the tree.
int OpenAccountRow(Session& s, int row);

/// OpenAccountRow for the account named `name` (the first saved one when empty).
int OpenAccount(Session& s, const std::string& name);

/// Opens the tree along `pathUtf8` from the account root, listing each folder on the
/// way as a double-click on it does.
int FindNode(Session& s, const std::string& pathUtf8, NodeId& found);

// What `tree` lists and how.
struct TreeOptions {
  std::string path = "/";
  bool json = false;
  bool recursive = false;
  std::optional<int> depth;  // with recursive: how many levels; 0 or none: all
};

/// Lists a folder of the operating account named `account` on stdout: a line an
/// entry, or one JSON document.
int Tree(Session& s, const std::string& account, const TreeOptions& options);

}  // namespace pansift::cli
